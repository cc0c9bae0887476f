#include "app/silence_marks.h"

#include <QDateTime>
#include <QTimeZone>
#include <chrono>

namespace korbo::app {
namespace {

using std::chrono::milliseconds;

QDateTime localOf(alerts::WallClock::time_point t) {
  const auto ms = std::chrono::duration_cast<milliseconds>(t.time_since_epoch());
  return QDateTime::fromMSecsSinceEpoch(ms.count(), QTimeZone::systemTimeZone());
}

alerts::WallClock::time_point wallOf(const QDateTime& t) {
  return alerts::WallClock::time_point(milliseconds(t.toMSecsSinceEpoch()));
}

// The end of the windows of `windows` that hold at `at`, the latest of them;
// none when none holds. A window holds from the minute it starts to the
// minute it ends, both in local time.
std::optional<QDateTime> endOfHold(const std::vector<config::MaintenanceWindow>& windows,
                                   const QDateTime& at) {
  const int weekday = at.date().dayOfWeek() - 1;  // 0 Monday
  const int minute = at.time().hour() * 60 + at.time().minute();
  std::optional<QDateTime> end;
  for (const config::MaintenanceWindow& w : windows) {
    if (!w.Contains(weekday, minute)) continue;
    // A window is shorter than a day: it ends at the next To after `at`.
    const QDate day = w.To > minute ? at.date() : at.date().addDays(1);
    const QDateTime ends(day, QTime(w.To / 60, w.To % 60), at.timeZone());
    if (!end || ends > *end) end = ends;
  }
  return end;
}

}  // namespace

rows::Silence SilenceOf(const config::Router& router, const std::optional<alerts::Mute>& mute,
                        alerts::WallClock::time_point now) {
  if (mute) return {.Why = rows::Silence::kMuted, .Until = mute->Until};
  if (router.Maintenance.empty()) return {};
  std::optional<QDateTime> end = endOfHold(router.Maintenance, localOf(now));
  if (!end) return {};
  // Windows that follow on hold as one; a week of them is as far as it goes.
  for (int i = 0; i < 7 * 24; ++i) {
    std::optional<QDateTime> next = endOfHold(router.Maintenance, *end);
    if (!next || *next <= *end) break;
    end = next;
  }
  return {.Why = rows::Silence::kMaintenance, .Until = wallOf(*end)};
}

std::optional<alerts::WallClock::time_point> MuteEnd(ui::MuteFor duration,
                                                     alerts::WallClock::time_point now) {
  switch (duration) {
    case ui::MuteFor::kOneHour:
      return now + std::chrono::hours(1);
    case ui::MuteFor::kEightHours:
      return now + std::chrono::hours(8);
    case ui::MuteFor::kUntilTomorrow:
      return alerts::TomorrowMorning(now);
    case ui::MuteFor::kUntilUnmuted:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace korbo::app
