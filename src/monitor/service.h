#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/token.h"
#include "config/config.h"
#include "mikrotik/mikrotik.h"
#include "monitor/round.h"
#include "net/stream.h"

namespace korbo::monitor {

/// The monitoring status of one router.
struct Status {
  config::Router Router;
  bool Online = false;
  bool Checking = false;
  mikrotik::DeviceInfo Info;
  std::chrono::system_clock::time_point CheckedAt{};  // zero: never checked
  /// When a check last found the router online; zero: never (since the
  /// router was added or its address changed).
  std::chrono::system_clock::time_point LastSuccessAt{};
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

/// Which state of the statuses a copy of them holds (Service::Update).
struct Versions {
  /// The router list's; 0: unknown, as in a copy made otherwise.
  uint64_t List = 0;
  /// One per status, changed whenever that status is (the Checking mark
  /// aside).
  std::vector<uint64_t> Each;
};

/// Checks every configured router in rounds and tells subscribers after every
/// change. Every operation may be called from any thread, in any state.
class Service {
 public:
  /// `New`: not started. interval/timeout <= 0 take 30 s / 5 s; an empty
  /// fetcher means mikrotik::Fetch with the time-out and dial function in
  /// force when the check starts. Every check is one coroutine on the
  /// program's I/O context (net::ProgramIo), kept on one I/O thread; the
  /// fetcher must not block that thread. A fetch that throws fails its
  /// router's check with "check failed: <what>".
  ///
  /// A round starts at most MaxInFlight() checks at once, in list order;
  /// routers waiting for a slot show Checking, and each check's time-out
  /// counts from its own start.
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
  /// How many checks a round runs at once: `n`, or with 0 (the default) as
  /// many as the open-file limit leaves room for (MaxInFlightFor).
  void SetMaxInFlight(size_t n);
  size_t MaxInFlight() const;
  std::vector<Status> Snapshot() const;
  /// Brings a copy of the statuses up to date, copying only the statuses
  /// that changed since `versions` (all of them when the list was replaced
  /// or the copy is new): a reader that looks often, a scrape say, neither
  /// copies every status nor holds up the round that long.
  void Update(std::vector<Status>& statuses, Versions& versions) const;
  /// How long the last round that ran to its end took, from its start to
  /// its last check's end; none before the first such round.
  std::optional<std::chrono::nanoseconds> LastRoundDuration() const;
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
  /// an I/O thread. The function returned cancels the check; once it has
  /// returned, `done` is not running and will not be called. Checks still
  /// under way when the service goes are cancelled and waited for.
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

/// Checks a round may run at once under an open-file limit of `fileLimit`
/// (0: none) with `ioThreads` I/O threads: the limit less a reserve for the
/// program itself (the window, D-Bus, the history database, saves: an
/// eighth of the limit, at least 64 descriptors), and at most 8192 per I/O
/// thread. At least 1.
size_t MaxInFlightFor(uint64_t fileLimit, size_t ioThreads);

}  // namespace korbo::monitor
