#pragma once
// Holds the desktop's alert notifications back during the quiet hours, and
// sums up what was held once they are over.

#include <functional>
#include <optional>
#include <string>

#include "base/mutex.h"
#include "config/config.h"

namespace korbo::app {

/// Decides, notification by notification, whether an alert reaches the
/// desktop now. Only the desktop: webhooks and e-mail are not asked. Any
/// thread.
class NotificationGate {
 public:
  /// `minuteOfDay` gives the local time now, in minutes after midnight
  /// (0..1439); empty: the system's local clock.
  explicit NotificationGate(std::function<int()> minuteOfDay = {});

  /// True when an alert raised now goes to the desktop; false when `quiet`
  /// holds it back (it is counted for the summary).
  bool Pass(const std::optional<config::QuietHours>& quiet);

  /// Outside `quiet` (or with none), once alerts have been held: the
  /// summary's title, "3 alerts held during quiet hours" ("1 alert ..."),
  /// and the count starts again. Otherwise empty.
  std::string TakeSummary(const std::optional<config::QuietHours>& quiet);

 private:
  bool quietNow(const std::optional<config::QuietHours>& quiet) const;

  const std::function<int()> minuteOfDay_;
  base::Mutex mu_;
  int held_ GUARDED_BY(mu_) = 0;
};

}  // namespace korbo::app
