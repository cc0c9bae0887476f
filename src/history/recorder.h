#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/result.h"
#include "history/history.h"
#include "history/tracker.h"
#include "monitor/service.h"

namespace korbo::history {

struct RecorderOptions {
  /// The database file; empty: keep no history, only confirm changes.
  std::string Path;
  /// A round's notifications. Recorder thread.
  std::function<void(std::vector<Alert>)> OnAlerts;
  /// A router (its config::Router::Key) started flapping (true) or is
  /// stable again (false), at the end of the round that showed it, before
  /// that round's alerts. Recorder thread.
  std::function<void(const std::string& key, bool flapping)> OnFlapping;
  /// History stopped being kept, and why (the error carries StoreFailure);
  /// called once until it works again, then with no error. Recorder thread.
  std::function<void(const base::Error&)> OnTrouble;
  /// Whether a router's (config::Router::Key) own alerts are held back now
  /// (muted, or in maintenance): its changes are recorded as usual but raise
  /// no down, back, health or flapping alert (OnFlapping is still called).
  /// A router that went down while silenced and is still down when the
  /// silence ends raises its down alert then. Asked at the end of a round
  /// for the routers with news, no lock of the recorder held. Recorder
  /// thread; empty: none is.
  std::function<bool(const std::string& key)> Silenced;
  base::LogFunc Logf;
  /// The thresholds of the health alerts at start; SetThresholds changes them.
  config::Alerts Thresholds;
  /// The clock (tests): Unix milliseconds.
  std::function<Millis()> Now;
  /// At most this many samples, and as many events, wait for the database
  /// while it is slow, stuck or failing; the oldest go first, with a log
  /// line "history: dropping N unwritten samples" (or "events"). 0: 200000.
  size_t MaxHeld = 0;
};

/// What the writing thread has done, for benchmarks.
struct RecorderStats {
  int64_t Rounds = 0;                // batches written
  int64_t Rows = 0;                  // rows in them
  std::chrono::nanoseconds Busy{0};  // spent writing them
  std::chrono::nanoseconds Slowest{0};
  int64_t Held = 0;      // rows waiting for the database now, or being written
  int64_t MostHeld = 0;  // the most there ever were
  int64_t Dropped = 0;   // samples and events dropped to stay within MaxHeld
};

/// Keeps the history of every router: confirms status changes and health
/// conditions (Tracker) from the service's checks, raises a round's alerts and writes the round in
/// one transaction on a thread of its own. Observe never waits for the disk: a slow or failing
/// database delays the history, never the checks, and what waits for it is bounded
/// (RecorderOptions::MaxHeld). Samples gather in memory for their five minutes and are written
/// once. A router that a whole list no longer names is forgotten from memory; its rows in the
/// database age out as every router's do.
class Recorder {
 public:
  explicit Recorder(RecorderOptions opts);
  /// Writes what is still in memory and ends the thread.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  /// Takes a notification of the service's: confirms changes and counts
  /// samples at once. Any thread; quick (never waits for the disk).
  void Observe(const monitor::Changes& changes);
  /// The health alerts' thresholds from the next check observed on. Any
  /// thread; quick.
  void SetThresholds(const config::Alerts& thresholds);
  /// One router's history, handed to `done` on the recorder thread. Fails
  /// while no database is open.
  void Query(std::string key, std::function<void(base::Result<RouterHistory>)> done);
  /// Every event of a router, oldest first, for export.
  void AllEvents(std::string key, std::function<void(base::Result<std::vector<Event>>)> done);
  /// Every kept event and sample of a router, oldest first, those not yet
  /// written included, for export. Fails while no database is open.
  void Export(std::string key, std::function<void(base::Result<Kept>)> done);
  /// Moves an unreadable database aside and starts a fresh one; `done` gets
  /// the moved file's path or the error.
  void MoveAsideAndReopen(std::function<void(base::Result<std::string>)> done);
  /// Calls `done` once everything observed before has been written.
  void Flush(std::function<void()> done);
  /// Flush, waiting for it (tests and benchmarks; never the event thread).
  void FlushAndWait();
  RecorderStats Stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korbo::history
