#include "history/tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korbo::history {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Change change(std::string name, State from, State to, Millis downFor = 0) {
  return Change{name + "@10.0.0.1:8728", name, Event{1000, from, to, "refused"}, "Nobody answers.",
                downFor};
}

TEST(AlertsFor, OneNotificationPerDirectionAndRound) {
  const State on = State::Online, off = State::Offline;
  struct Case {
    const char* what;
    std::vector<Change> changes;
    std::vector<Alert> want;
  };
  const Case cases[] = {
      {"one down, with its reason", {change("A", on, off)}, {{"Router down: A", "Nobody answers."}}},
      {"one back, with how long it was down",
       {change("A", off, on, 7'500'000)},
       {{"Router back: A", "Down for 2 h 5 min."}}},
      {"two", {change("A", on, off), change("B", on, off)}, {{"2 routers went offline: A and B", ""}}},
      {"three",
       {change("A", on, off), change("B", on, off), change("C", on, off)},
       {{"3 routers went offline: A, B and C", ""}}},
      {"many",
       {change("A", on, off), change("B", on, off), change("C", on, off), change("D", on, off),
        change("E", on, off)},
       {{"5 routers went offline: A, B, C and 2 more", ""}}},
      {"both ways at once",
       {change("A", on, off), change("B", off, on, 60'000), change("C", off, on, 1)},
       {{"Router down: A", "Nobody answers."}, {"2 routers came back: B and C", ""}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlertsFor(c.changes), c.want) << c.what;
  }
  // A first status is no news, and neither are many of them.
  Change first = change("A", on, off);
  first.What.From.reset();
  EXPECT_THAT(AlertsFor({first, first}), IsEmpty());
}

TEST(Duration, ReadsAsAPersonWouldSayIt) {
  EXPECT_EQ(Duration(-5), "0 s");
  EXPECT_EQ(Duration(45'999), "45 s");
  EXPECT_EQ(Duration(300'000), "5 min");
  EXPECT_EQ(Duration(3'600'000), "1 h");
  EXPECT_EQ(Duration(3 * 86'400'000 + 4 * 3'600'000 + 59'000), "3 d 4 h");
  EXPECT_EQ(Duration(86'400'000), "1 d");
}

TEST(Tracker, AChangeDatesFromItsFirstCheckAndCountsTheDowntime) {
  Tracker t;
  t.Seed({{"a", Known{State::Offline, 1000, 500}}});
  auto check = [&](bool up, Millis at) {
    return t.Observe(Check{"a", "A", up, at, 10, up ? "" : "refused", ""});
  };
  EXPECT_FALSE(check(true, 5000));
  auto c = check(true, 6000);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->What, (Event{5000, State::Offline, State::Online, ""}));
  EXPECT_EQ(c->DownFor, 4000);
  EXPECT_EQ(*t.Find("a"), (Known{State::Online, 5000, 6000}));
  // Disagreeing checks that do not follow each other confirm nothing.
  EXPECT_FALSE(check(false, 7000));
  EXPECT_FALSE(check(true, 8000));
  EXPECT_FALSE(check(false, 9000));
  EXPECT_FALSE(check(true, 10000));
  EXPECT_EQ(t.Find("a")->Status, State::Online);
}

}  // namespace
}  // namespace korbo::history
