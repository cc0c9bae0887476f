#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/token.h"
#include "config/config.h"
#include "mikrotik/mikrotik.h"
#include "net/stream.h"

namespace korbo::monitor {

/// The fetch operation of the service: check one router under `token`.
using Fetcher = std::function<base::Result<mikrotik::DeviceInfo>(const base::Token& token,
                                                                 const config::Router& router)>;

/// The monitoring status of one router.
struct Status {
  config::Router Router;
  bool Online = false;
  bool Checking = false;
  mikrotik::DeviceInfo Info;
  std::chrono::system_clock::time_point CheckedAt{};  // zero: never checked
  std::chrono::nanoseconds Latency{0};
  std::string Error;
  base::Error Err;  // the error whose text is Error, for its kind (Is/As)
};

/// What one notification changed: `Statuses` holds the routers whose status
/// changed, by index into a list of `Count`. When the list itself was
/// replaced, every status is given.
struct Changes {
  size_t Count = 0;
  std::vector<std::pair<size_t, Status>> Statuses;
  /// The last notification of a round: every check of it has ended (it may
  /// carry no statuses when the list was replaced under the round).
  bool RoundDone = false;
};

/// Checks every configured router in rounds and tells subscribers after every
/// change. Every operation may be called from any thread, in any state.
class Service {
 public:
  /// `New`: not started. interval/timeout <= 0 take 30 s / 5 s; an empty
  /// fetcher means mikrotik::Fetch with the current timeout and dial function,
  /// run as one coroutine per router on the program's I/O context
  /// (net::ProgramIo), each kept on one I/O thread. A fetcher of the caller's
  /// may block and gets a thread per check. A fetch that throws fails its
  /// router's check with "check failed: <what>".
  static std::unique_ptr<Service> New(std::vector<config::Router> routers,
                                      std::chrono::nanoseconds interval,
                                      std::chrono::nanoseconds timeout, Fetcher fetcher,
                                      net::DialFunc dial, base::LogFunc logFn);
  ~Service();

  void SetRouters(std::vector<config::Router> routers);
  void SetInterval(std::chrono::nanoseconds interval);
  std::chrono::nanoseconds Interval() const;
  /// The time-out of each check from the next one started; <= 0 takes 5 s.
  void SetTimeout(std::chrono::nanoseconds timeout);
  void SetDial(net::DialFunc dial);
  std::vector<Status> Snapshot() const;
  /// Registers `fn` (called on the monitoring thread with a list of its own);
  /// returns the unsubscribe function. Once that has returned, `fn` is
  /// neither running nor called again, unless unsubscribe was called from
  /// inside `fn` (then it returns at once).
  std::function<void()> Subscribe(std::function<void(std::vector<Status>)> fn);
  /// As Subscribe, but `fn` gets only what changed: a large round then
  /// copies each status once rather than the whole list per batch.
  std::function<void()> SubscribeChanges(std::function<void(const Changes&)> fn);

  /// Checks `router` once, outside the rounds, as a round would: the same
  /// fetcher, dial function (proxy) and time-out. `done` gets the status on
  /// another thread. The function returned cancels the check; once it has
  /// returned, `done` is not running and will not be called.
  base::CancelFunc CheckOne(config::Router router, std::function<void(Status)> done);

  void Start(const base::Token& token);
  /// Cancels a round under way and returns when the loop task has ended;
  /// safe to call more than once.
  void Stop();
  /// Requests an immediate round; never waits.
  void Refresh();

 private:
  Service();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korbo::monitor
