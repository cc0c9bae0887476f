#pragma once
// Which routers' alerts are held back now: mutes set from the window, and
// the routers' maintenance windows.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "alerts/silence.h"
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

/// The local weekday and minute of `at`, by the system's time zone.
LocalTime LocalTimeOf(WallClock::time_point at);

/// When "until tomorrow" ends for a mute set at `now`: 08:00 local time on
/// the next day.
WallClock::time_point TomorrowMorning(WallClock::time_point now);

/// The file name of the mutes in the state directory.
inline constexpr const char* kMutesFile = "mutes.json";
/// A mutes file larger than this is not read: as large as routers.json may
/// be, so it holds a mute for every router a list can have.
inline constexpr int64_t kMaxMutesFileBytes = config::kMaxConfigFileBytes;

/// Holds the mutes, kept across restarts in a file of the state directory
/// (mutes.json, owner-only), and each router's maintenance windows (from the
/// router list in force). A silenced router is checked, recorded and shown as
/// usual; only its own alerts (down, back, health, flapping) are not raised.
/// Routers are named by config::Router::Key. Any thread: mu_ guards the
/// mutes and windows and is never held while the file is written; saveMu_
/// is held through one change and its write, so writes land in the order of
/// the changes.
///
/// The file, written in full on every change with expired mutes left out:
/// {"mutes": [{"router": "<key>", "until": "2026-12-19T07:00:00Z"}, ...]},
/// "until" in RFC 3339 UTC, or null for a mute until unmuted.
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

  /// Reads the mutes file, leaving out expired mutes: a missing one holds no
  /// mutes; one that cannot be read or is not a mutes file is logged once,
  /// "mutes: read <path>: <reason>; ..." or "mutes: <path>: <reason>; no
  /// router is muted, and the file is replaced at the next mute", and the
  /// next Mute writes over it.
  explicit Silences(Options options);

  /// Mutes the routers `keys` until `until` (none: until unmuted), over
  /// earlier mutes, and writes the file once (creating its directory,
  /// owner-only). Error: the write's, "mutes: <reason>", also logged; the
  /// mutes hold in memory regardless.
  base::Error Mute(const std::vector<std::string>& keys,
                   std::optional<WallClock::time_point> until);
  /// Ends the mutes of `keys` (none muted: nothing changes) and writes the
  /// file once.
  base::Error Unmute(const std::vector<std::string>& keys);
  /// The mute of `key` in force now; an expired one is none.
  std::optional<alerts::Mute> MuteOf(const std::string& key) const;

  /// The routers in force, for their maintenance windows. Mutes of routers
  /// not in the list are forgotten (a removed or renamed router's); the file
  /// loses them at its next write.
  void SetRouters(const std::vector<config::Router>& routers);
  /// What holds `key`'s alerts back now, and until when: its mute when it
  /// has one, else the maintenance windows of its own that it is in, until
  /// the last of them ends in local time (windows that follow on without a
  /// gap hold as one); none when neither holds.
  Silence SilenceOf(const std::string& key) const;
  /// Whether `key`'s alerts are held back now (SilenceOf is not none).
  bool Silenced(const std::string& key) const;

 private:
  WallClock::time_point now() const;
  LocalTime local(WallClock::time_point at) const;
  /// The latest end of the windows among `windows` that hold at `at`; none
  /// when none holds.
  std::optional<WallClock::time_point> endOfHold(
      const std::vector<config::MaintenanceWindow>& windows, WallClock::time_point at) const;
  void load();
  /// The mute of `key` in force at `at`; null when none.
  const alerts::Mute* muteAt(const std::string& key, WallClock::time_point at) const REQUIRES(mu_);
  /// The file's text for the mutes in force at `at`; drops expired ones.
  std::string encode(WallClock::time_point at) REQUIRES(mu_);
  base::Error write(const std::string& text) REQUIRES(saveMu_);

  const Options opts_;
  base::Mutex saveMu_;
  mutable base::Mutex mu_ ACQUIRED_AFTER(saveMu_);
  std::unordered_map<std::string, alerts::Mute> mutes_ GUARDED_BY(mu_);
  std::unordered_map<std::string, std::vector<config::MaintenanceWindow>> windows_ GUARDED_BY(mu_);
};

}  // namespace korbo::alerts
