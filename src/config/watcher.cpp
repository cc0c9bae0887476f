/*
 * Detects edits by comparing snapshots of file modification times, and reloads the configuration
 * when they differ. Watch records a first snapshot, then at each tick takes a new one, passes it
 * to Changed and, on a difference, stores it before loading and calling back. All of this shares
 * lastSeen_ without a lock, on the thread that runs Watch.
 */
#include "config/watcher.h"

#include <system_error>
#include <utility>

#include "config/hostport.h"

namespace korbo::config {

Watcher::Watcher(std::string dir, std::chrono::nanoseconds interval)
    : dir_(std::move(dir)), interval_(interval) {}

Watcher NewWatcher(std::string dir, std::chrono::nanoseconds interval) {
  return Watcher(std::move(dir), interval);
}

std::string Watcher::FilePath(const std::string& name) const { return JoinPath(dir_, name); }

Watcher::Snapshot Watcher::TakeSnapshot() const {
  Snapshot s;
  for (const char* name : {kSettingsFile, kRoutersFile}) {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(FilePath(name), ec);
    // A file whose time cannot be read is left out, so a deletion shows as a smaller snapshot.
    if (!ec) s.emplace(name, t);
  }
  return s;
}

bool Watcher::Changed(const Snapshot& s) const {
  if (s.size() != lastSeen_.size()) return true;
  // With equal counts, looking one way is enough: a renamed entry must miss here.
  for (const auto& [name, t] : s) {
    auto it = lastSeen_.find(name);
    if (it == lastSeen_.end() || it->second != t) return true;
  }
  return false;
}

void Watcher::Watch(const base::Token& token, const Callback& callback) {
  using base::Clock;
  // A non-positive period would spin; treat it as the smallest sensible one.
  const auto period = interval_ > std::chrono::nanoseconds::zero()
                          ? interval_
                          : std::chrono::nanoseconds(std::chrono::milliseconds(1));
  auto next = Clock::now() + period;
  lastSeen_ = TakeSnapshot();
  for (;;) {
    if (token.WaitUntil(next)) return;
    Snapshot s = TakeSnapshot();
    if (Changed(s)) {
      // Recorded before loading, so a load that fails is reported once.
      lastSeen_ = std::move(s);
      // Files the load itself writes get times newer than the record, so the next poll loads once
      // more.
      auto loaded = LoadFrom(dir_);
      if (loaded.err) {
        callback(std::nullopt, loaded.err);
      } else {
        callback(std::move(loaded.value), base::Error());
      }
    }
    // Ticks missed while loading are not made up.
    next += period;
    auto now = Clock::now();
    // Skips to the first tick after now, keeping the rhythm: with a period of 3, next 10 and now
    // 17 give 10 + (7 / 3 + 1) * 3 = 19.
    if (next <= now) next += ((now - next) / period + 1) * period;
  }
}

}  // namespace korbo::config
