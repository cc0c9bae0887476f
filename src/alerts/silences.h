#pragma once
// Which routers' alerts are held back now: mutes set from the window, and
// the routers' maintenance windows.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/mutex.h"
#include "config/config.h"

namespace korbo::alerts {

using WallClock = std::chrono::system_clock;

/// A router's alerts held back by hand.
struct Mute {
  /// When the mute ends; none: when the user unmutes.
  std::optional<WallClock::time_point> Until;

  friend bool operator==(const Mute&, const Mute&) = default;
};

/// The local weekday (0 Monday .. 6 Sunday) and minute of the day (0..1439)
/// of a moment.
struct LocalTime {
  int Weekday = 0;
  int Minute = 0;
};

/// When "until tomorrow" ends for a mute set at `now`: 08:00 local time on
/// the next day.
WallClock::time_point TomorrowMorning(WallClock::time_point now);

/// Holds the mutes, kept across restarts in a file of the state directory
/// (mutes.json, owner-only), and each router's maintenance windows (from the
/// router list in force). A silenced router is checked, recorded and shown as
/// usual; only its own alerts (down, back, health, flapping) are not raised.
/// Routers are named by config::Router::Key. Any thread.
class Silences {
 public:
  struct Options {
    /// The mutes file; empty: mutes are kept in memory only.
    std::string Path;
    base::LogFunc Log;
    /// The clock and the local calendar (tests); empty: the system's.
    std::function<WallClock::time_point()> Now;
    std::function<LocalTime(WallClock::time_point)> Local;
  };

  /// Reads the mutes file: a missing one holds no mutes; one that does not
  /// parse is logged and replaced by the next change.
  explicit Silences(Options options);

  /// Mutes the router `key` until `until` (none: until unmuted), over an
  /// earlier mute, and writes the file. Error: the write's, "mutes: <reason>";
  /// the mute holds in memory regardless.
  base::Error Mute(const std::string& key, std::optional<WallClock::time_point> until);
  /// Ends the mute of `key` (none: nothing changes) and writes the file.
  base::Error Unmute(const std::string& key);
  /// The mute of `key` in force now; an expired one is none.
  std::optional<alerts::Mute> MuteOf(const std::string& key) const;

  /// The routers in force, for their maintenance windows.
  void SetRouters(const std::vector<config::Router>& routers);
  /// Whether `key`'s alerts are held back now: muted, or in a maintenance
  /// window of its own.
  bool Silenced(const std::string& key) const;

 private:
  WallClock::time_point now() const;
  base::Error save() REQUIRES(mu_);

  const Options opts_;
  mutable base::Mutex mu_;
  std::unordered_map<std::string, alerts::Mute> mutes_ GUARDED_BY(mu_);
  std::unordered_map<std::string, std::vector<config::MaintenanceWindow>> windows_ GUARDED_BY(mu_);
};

}  // namespace korbo::alerts
