#pragma once

// Delivery of alerts to the channels beyond the desktop (webhooks, e-mail)
// on a thread of its own, with a time-out per attempt and retries with
// back-off, so that no caller ever waits for a receiver.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "alerts/alert.h"
#include "alerts/transfer.h"
#include "base/log.h"
#include "base/mutex.h"
#include "config/config.h"

namespace korbo::alerts {

/// How one delivery (one alert to one channel) ended, or one channel's test.
struct Outcome {
  /// "webhook 1 (ntfy.example.net)", "e-mail (smtp.example.net)": never the
  /// webhook's path or query, which may carry a token.
  std::string Channel;
  /// The alert's title.
  std::string Title;
  bool Ok = false;
  /// Attempts made; 0 when the delivery was dropped before any.
  int Attempts = 0;
  /// The server's last answer or the last error (Attempt::Answer), or
  /// "dropped: too many alerts waiting".
  std::string Answer;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

/// Sends alerts to the configured webhooks and e-mail on one worker thread
/// ("korbo-alerts"), one attempt at a time, in the order they fall due.
/// Thread-safe: every public call may come from any thread, and none waits
/// for the network. Callbacks run on the worker thread, with no lock held;
/// they must not block for long, and must not destroy the Dispatcher.
class Dispatcher {
 public:
  struct Options {
    /// The wait before each attempt; its size is the number of attempts
    /// (empty: one, at once). Default: three, at once, after 5 s and after
    /// 30 s.
    std::vector<std::chrono::milliseconds> Backoff{std::chrono::seconds(0), std::chrono::seconds(5),
                                                   std::chrono::seconds(30)};
    /// Bounds each attempt (Transfer::Options).
    Transfer::Options Attempt;
    /// At most this many deliveries wait (retries already begun aside);
    /// past it the oldest waiting one is dropped.
    size_t QueueLimit = 100;
    /// Where failures and drops are logged, from the worker and from Send's
    /// caller; never with a password or a webhook's address past its host.
    base::LogFunc Log = base::ProgramLog();
    /// Every delivery's end, delivered or not, for the window to show.
    std::function<void(const Outcome&)> OnOutcome;
  };

  /// Starts the worker thread.
  explicit Dispatcher(Options options);
  /// Stop().
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  /// The channels later alerts go to: `alerts`' webhooks and, when enabled,
  /// its e-mail. Deliveries already queued keep the channels they had.
  void SetChannels(const config::Alerts& alerts);

  /// Queues `alert` for every channel set; returns at once. Nothing is sent
  /// when no channel is set, nor after Stop.
  void Send(const Alert& alert);

  /// Tries every channel of `alerts` once with a test alert, ahead of the
  /// deliveries waiting, and hands `done` one Outcome per channel (none when
  /// there is no channel) on the worker thread. Returns at once. `done` is
  /// not called when the Dispatcher stops first.
  void SendTest(const config::Alerts& alerts, std::function<void(std::vector<Outcome>)> done);

  /// Cancels the attempt under way, drops what waits (no outcomes) and
  /// joins the worker; returns promptly whatever the receivers do. A second
  /// call does nothing. Not from a callback.
  void Stop();

 private:
  struct Channel {
    std::string Label;
    std::variant<config::Webhook, config::Email> Target;
  };
  struct Delivery {
    std::shared_ptr<const Alert> alert;
    std::shared_ptr<const Channel> channel;
    uint64_t seq = 0;
    int attempts = 0;
    std::chrono::steady_clock::time_point due;
    std::string mail;  // the message, made at the first attempt and kept for retries
  };
  struct Test {
    std::vector<std::shared_ptr<const Channel>> channels;
    std::function<void(std::vector<Outcome>)> done;
  };

  static std::vector<std::shared_ptr<const Channel>> channelsOf(const config::Alerts& alerts);
  void run();
  Attempt attempt(const Channel& channel, const Alert& alert, std::string* mail);
  void log(const std::string& line) const;
  void report(const Outcome& outcome) const;

  const Options options_;
  Transfer transfer_;

  base::Mutex mu_;
  base::CondVar wake_;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::vector<std::shared_ptr<const Channel>> channels_ GUARDED_BY(mu_);
  std::deque<Delivery> queue_ GUARDED_BY(mu_);
  size_t fresh_ GUARDED_BY(mu_) = 0;  // deliveries in queue_ not yet tried
  std::vector<Outcome> dropped_ GUARDED_BY(mu_);
  std::deque<Test> tests_ GUARDED_BY(mu_);
  uint64_t nextSeq_ GUARDED_BY(mu_) = 0;

  std::once_flag stopped_;
  std::thread worker_;  // started last, joined by Stop
};

}  // namespace korbo::alerts
