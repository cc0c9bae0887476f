/*
 * Counts the alerts that quiet hours keep from the desktop, and later reports them as one line.
 * Both public methods take the quiet hours anew, so a changed setting counts from the next call.
 */
#include "app/notification_gate.h"

#include <fmt/format.h>

#include <utility>

#include "alerts/silences.h"

namespace korbo::app {

NotificationGate::NotificationGate(std::function<int()> minuteOfDay)
    : minuteOfDay_(minuteOfDay ? std::move(minuteOfDay) : [] {
        return alerts::LocalTimeOf(alerts::WallClock::now()).Minute;
      }) {}

bool NotificationGate::quietNow(const std::optional<config::QuietHours>& quiet) const {
  return quiet && quiet->Contains(minuteOfDay_());
}

bool NotificationGate::Pass(const std::optional<config::QuietHours>& quiet) {
  if (!quietNow(quiet)) return true;
  base::MutexLock lock(mu_);
  ++held_;
  return false;
}

std::string NotificationGate::TakeSummary(const std::optional<config::QuietHours>& quiet) {
  if (quietNow(quiet)) return {};
  int held = 0;
  {
    base::MutexLock lock(mu_);
    // Reading and zeroing under one lock keeps two callers from reporting the same alerts.
    held = std::exchange(held_, 0);
  }
  if (held == 0) return {};
  return fmt::format("{} {} held during quiet hours", held, held == 1 ? "alert" : "alerts");
}

}  // namespace korbo::app
