/*
 * Checks which mark a router's silence gets and when it ends, from a table of moments, maintenance
 * windows and mutes. The moments are built in local time, as SilenceOf reads them, so the expected
 * ends do not depend on the machine's time zone. Each case puts its windows into a fresh router
 * and compares the whole mark.
 */
#include "app/silence_marks.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <chrono>

namespace korbo::app {
namespace {

using std::chrono::system_clock;

// 2026-12-16 is a Wednesday; times are local.
system_clock::time_point at(int day, int hour, int minute) {
  const QDateTime t(QDate(2026, 12, day), QTime(hour, minute));
  return system_clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

// Weekdays count from 0 for Monday, so Wednesday is 2 and its bit is 4.
constexpr uint8_t kWed = 1 << 2;

TEST(SilenceOf, AMuteOrTheMaintenanceWindowsHoldingNow) {
  const alerts::Mute mute{.Until = at(16, 18, 30)};
  struct Case {
    const char* what;
    system_clock::time_point now;
    // From and To are minutes after midnight: 60 to 180 is 01:00 to 03:00. A To below From ends on
    // the next day: at 23:45, minute 1425, a To of 30 gives 00:30 on the 17th.
    std::vector<config::MaintenanceWindow> windows;
    std::optional<alerts::Mute> mute;
    rows::Silence want;
  };
  // In the case of windows that follow on, 01:30 first gives 02:00; the second window holds at
  // that minute and moves the end to 04:00, where none holds. Starting it at 121 leaves 02:00
  // uncovered, so the end stays there.
  const Case cases[] = {
      {"nothing", at(16, 2, 0), {}, {}, {}},
      {"a mute wins over a window",
       at(16, 2, 0),
       {{.From = 60, .To = 180}},
       mute,
       {rows::Silence::kMuted, mute.Until}},
      {"a mute until unmuted", at(16, 2, 0), {}, alerts::Mute{}, {rows::Silence::kMuted, {}}},
      {"in a window",
       at(16, 2, 0),
       {{.Days = kWed, .From = 60, .To = 180}},
       {},
       {rows::Silence::kMaintenance, at(16, 3, 0)}},
      {"at its first minute",
       at(16, 1, 0),
       {{.Days = kWed, .From = 60, .To = 180}},
       {},
       {rows::Silence::kMaintenance, at(16, 3, 0)}},
      {"at its end", at(16, 3, 0), {{.Days = kWed, .From = 60, .To = 180}}, {}, {}},
      {"another weekday", at(17, 2, 0), {{.Days = kWed, .From = 60, .To = 180}}, {}, {}},
      {"past midnight, before it",
       at(16, 23, 45),
       {{.Days = kWed, .From = 23 * 60 + 30, .To = 30}},
       {},
       {rows::Silence::kMaintenance, at(17, 0, 30)}},
      {"past midnight, on the next day",
       at(17, 0, 15),
       {{.Days = kWed, .From = 23 * 60 + 30, .To = 30}},
       {},
       {rows::Silence::kMaintenance, at(17, 0, 30)}},
      {"past midnight, begun on a day not chosen",
       at(16, 0, 15),
       {{.Days = kWed, .From = 23 * 60 + 30, .To = 30}},
       {},
       {}},
      {"windows that follow on hold as one",
       at(16, 1, 30),
       {{.Days = kWed, .From = 60, .To = 120}, {.From = 120, .To = 240}},
       {},
       {rows::Silence::kMaintenance, at(16, 4, 0)}},
      {"a minute between them is a gap",
       at(16, 1, 30),
       {{.Days = kWed, .From = 60, .To = 120}, {.From = 121, .To = 240}},
       {},
       {rows::Silence::kMaintenance, at(16, 2, 0)}},
      {"the later end of two overlapping",
       at(16, 2, 15),
       {{.From = 60, .To = 180}, {.From = 120, .To = 150}},
       {},
       {rows::Silence::kMaintenance, at(16, 3, 0)}},
  };
  for (const Case& c : cases) {
    config::Router r{.Name = "r", .Address = "10.0.0.1"};
    r.Maintenance = c.windows;
    EXPECT_EQ(SilenceOf(r, c.mute, c.now), c.want) << c.what;
  }
}

}  // namespace
}  // namespace korbo::app
