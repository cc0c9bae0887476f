#include "alerts/silences.h"

#include <ctime>
#include <utility>

namespace korbo::alerts {

namespace {

LocalTime localTimeOf(WallClock::time_point at) {
  const std::time_t t = WallClock::to_time_t(at);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return {.Weekday = (tm.tm_wday + 6) % 7, .Minute = tm.tm_hour * 60 + tm.tm_min};
}

}  // namespace

WallClock::time_point TomorrowMorning(WallClock::time_point now) {
  const std::time_t t = WallClock::to_time_t(now);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  tm.tm_mday += 1;
  tm.tm_hour = 8;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;  // whatever holds tomorrow
  return WallClock::from_time_t(std::mktime(&tm));
}

Silences::Silences(Options options) : opts_(std::move(options)) {}

WallClock::time_point Silences::now() const { return opts_.Now ? opts_.Now() : WallClock::now(); }

base::Error Silences::Mute(const std::string& key, std::optional<WallClock::time_point> until) {
  base::MutexLock lock(mu_);
  mutes_[key] = alerts::Mute{until};
  return save();
}

base::Error Silences::Unmute(const std::string& key) {
  base::MutexLock lock(mu_);
  if (mutes_.erase(key) == 0) return {};
  return save();
}

std::optional<Mute> Silences::MuteOf(const std::string& key) const {
  const auto at = now();
  base::MutexLock lock(mu_);
  auto it = mutes_.find(key);
  if (it == mutes_.end() || (it->second.Until && *it->second.Until <= at)) return std::nullopt;
  return it->second;
}

void Silences::SetRouters(const std::vector<config::Router>& routers) {
  std::unordered_map<std::string, std::vector<config::MaintenanceWindow>> windows;
  for (const auto& r : routers) {
    if (!r.Maintenance.empty()) windows[r.Key()] = r.Maintenance;
  }
  base::MutexLock lock(mu_);
  windows_ = std::move(windows);
}

bool Silences::Silenced(const std::string& key) const {
  if (MuteOf(key)) return true;
  const auto at = now();
  base::MutexLock lock(mu_);
  auto it = windows_.find(key);
  if (it == windows_.end()) return false;
  const LocalTime local = opts_.Local ? opts_.Local(at) : localTimeOf(at);
  for (const auto& w : it->second) {
    if (w.Contains(local.Weekday, local.Minute)) return true;
  }
  return false;
}

// Kept in memory only for now; the file comes with the mutes' persistence.
base::Error Silences::save() { return {}; }

}  // namespace korbo::alerts
