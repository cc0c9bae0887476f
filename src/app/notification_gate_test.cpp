#include "app/notification_gate.h"

#include <gtest/gtest.h>

namespace korbo::app {
namespace {

constexpr int hm(int h, int m) { return h * 60 + m; }

// One day's notifications against quiet hours from 22:00 to 07:00: what
// passes, what is held, and the one summary once the hours are over.
TEST(NotificationGate, HoldsDuringQuietHoursAndSumsUpAfter) {
  const std::optional<config::QuietHours> night = config::QuietHours{.From = hm(22, 0), .To = hm(7, 0)};
  int now = 0;
  NotificationGate gate([&] { return now; });
  struct Step {
    int minute;
    bool pass;            // an alert raised at `minute` reaches the desktop
    const char* summary;  // TakeSummary just after
  };
  const Step steps[] = {
      {hm(21, 59), true, ""},
      {hm(22, 0), false, ""},
      {hm(23, 59), false, ""},
      {hm(0, 0), false, ""},  // past midnight, still quiet
      {hm(6, 59), false, ""},
      {hm(7, 0), true, "4 alerts held during quiet hours"},
      {hm(12, 0), true, ""},  // told once
      {hm(22, 30), false, ""},
      {hm(7, 1), true, "1 alert held during quiet hours"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.minute);
    now = s.minute;
    EXPECT_EQ(gate.Pass(night), s.pass);
    EXPECT_EQ(gate.TakeSummary(night), s.summary);
  }
}

TEST(NotificationGate, QuietHoursTurnedOffReleaseTheSummary) {
  int now = hm(23, 0);
  NotificationGate gate([&] { return now; });
  const std::optional<config::QuietHours> night = config::QuietHours{.From = hm(22, 0), .To = hm(7, 0)};
  EXPECT_FALSE(gate.Pass(night));
  EXPECT_EQ(gate.TakeSummary(night), "");
  EXPECT_TRUE(gate.Pass(std::nullopt));
  EXPECT_EQ(gate.TakeSummary(std::nullopt), "1 alert held during quiet hours");
}

}  // namespace
}  // namespace korbo::app
