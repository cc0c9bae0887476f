/*
 * Drives Tracker, FlapAlerts, AlertsFor and Duration with hand-written checks and times, so no
 * router, network or clock takes part. The tracker tests pass a check to Observe first and then
 * the same check to ObserveFlapping or ObserveHealth, and boil down what came back to short
 * strings that a reader can hold against the checks. The tracker carries its state from check to
 * check: table cases start with a fresh one, while tests that go on with the same one must also
 * let the time go on. The alert tests compare whole lists of Alert, so wording, router order and
 * the order of the notifications are all pinned.
 */
#include "history/tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace korbo::history {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds an unsilenced change whose key differs from its name, so a text that showed the key would
// fail. The reason is filled in for a router coming back too; the expected texts show that only a
// down alert uses it.
Change change(std::string name, State from, State to, Millis downFor = 0) {
  return Change{name + "@10.0.0.1:8728", name, Event{1000, from, to, "refused"}, "Nobody answers.",
                downFor};
}

// Pins how the changes of one round are merged: down and back are kept apart, and down comes
// first. One router puts its name in the title and its reason alone in the text; several put a
// count in the title and one line per router in the text.
TEST(AlertsFor, OneNotificationPerDirectionAndRound) {
  const State on = State::Online, off = State::Offline;
  struct Case {
    const char* what;
    std::vector<Change> changes;
    std::vector<Alert> want;
  };
  // Worked figures: 7'500'000 ms is 125 minutes, hence "2 h 5 min", and 1 ms rounds down to "0 s".
  // Titles name at most three routers, so five become "A, B, C and 2 more", while the text and
  // Routers still hold all five.
  const Case cases[] = {
      {"one down, with its reason",
       {change("A", on, off)},
       {{"Router down: A", "Nobody answers.", "down", {"A"}}}},
      {"one back, with how long it was down",
       {change("A", off, on, 7'500'000)},
       {{"Router back: A", "Down for 2 h 5 min.", "up", {"A"}}}},
      {"two",
       {change("A", on, off), change("B", on, off)},
       {{"2 routers went offline: A and B",
         "A: Nobody answers.\nB: Nobody answers.",
         "down",
         {"A", "B"}}}},
      {"three",
       {change("A", on, off), change("B", on, off), change("C", on, off)},
       {{"3 routers went offline: A, B and C",
         "A: Nobody answers.\nB: Nobody answers.\nC: Nobody answers.",
         "down",
         {"A", "B", "C"}}}},
      {"many",
       {change("A", on, off), change("B", on, off), change("C", on, off), change("D", on, off),
        change("E", on, off)},
       {{"5 routers went offline: A, B, C and 2 more",
         "A: Nobody answers.\nB: Nobody answers.\nC: Nobody answers.\nD: Nobody answers.\nE: "
         "Nobody answers.",
         "down",
         {"A", "B", "C", "D", "E"}}}},
      {"both ways at once",
       {change("A", on, off), change("B", off, on, 60'000), change("C", off, on, 1)},
       {{"Router down: A", "Nobody answers.", "down", {"A"}},
        {"2 routers came back: B and C", "B: down for 1 min\nC: down for 0 s", "up", {"B", "C"}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlertsFor(c.changes), c.want) << c.what;
  }
  // Past ten routers the text says how many more; the list names them all.
  std::vector<Change> twelve;
  // Makes A to L, two more than the ten routers the text has room for.
  for (char n = 'A'; n < 'A' + 12; ++n) twelve.push_back(change(std::string(1, n), on, off));
  const auto many = AlertsFor(twelve);
  // Stops the test here if the count is off, since the lines below index many[0].
  ASSERT_EQ(many.size(), 1u);
  EXPECT_EQ(many[0].Text.substr(many[0].Text.rfind('\n') + 1), "and 2 more");
  // Ten router lines and the closing "and 2 more" make eleven lines, thus ten line breaks and none
  // at the end.
  EXPECT_EQ(std::count(many[0].Text.begin(), many[0].Text.end(), '\n'), 10);
  EXPECT_EQ(many[0].Routers.size(), 12u);
  // A first status is no news, and neither are many of them.
  Change first = change("A", on, off);
  // An empty From is what marks a router's first status; the change is otherwise the same as one
  // that would raise an alert.
  first.What.From.reset();
  EXPECT_THAT(AlertsFor({first, first}), IsEmpty());
}

// Durations are cut, not rounded, and show at most the two largest units, leaving out a zero one.
// 45'999 ms gives 45 s, a full hour has no "0 min", and 3 days 4 hours 59 s loses its seconds. A
// negative span, as from a clock set back, reads as zero.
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
  // Seeds a router that has been down since 1000, as if read from the history at start-up. The
  // seed makes the first success below a disagreement to be confirmed rather than a first status.
  t.Seed({{"a", Known{State::Offline, 1000, 500}}});
  auto check = [&](bool up, Millis at) {
    return t.Observe(Check{"a", "A", up, at, 10, up ? "" : "refused", ""});
  };
  // One success against a known offline status is only remembered as pending, so nothing is
  // reported yet.
  EXPECT_FALSE(check(true, 5000));
  auto c = check(true, 6000);
  ASSERT_TRUE(c);
  // The event takes the time of the first success, 5000, not that of the confirming one, 6000. The
  // downtime follows from it: 5000 - 1000 = 4000.
  EXPECT_EQ(c->What, (Event{5000, State::Offline, State::Online, ""}));
  EXPECT_EQ(c->DownFor, 4000);
  EXPECT_EQ(*t.Find("a"), (Known{State::Online, 5000, 6000}));
  // Disagreeing checks that do not follow each other confirm nothing.
  EXPECT_FALSE(check(false, 7000));
  // Agrees with the confirmed status and so drops the pending failure. The failure at 9000 then
  // counts as the first of a new run, not as the second of the old one.
  EXPECT_FALSE(check(true, 8000));
  EXPECT_FALSE(check(false, 9000));
  EXPECT_FALSE(check(true, 10000));
  EXPECT_EQ(t.Find("a")->Status, State::Online);
}

// Shows that the setting governs only the way down: whatever its value, coming back takes two
// successes. With 3, "+--+---++" loses its first two failures to the success in fourth place, so
// the seventh check confirms down and the ninth confirms up. With 1, a single failure is enough.
TEST(Tracker, ConfirmChecksFailedChecksInARowConfirmARouterDown) {
  // Checks written short: '+' succeeded, '-' failed.
  struct Case {
    int64_t confirm;
    const char* checks;
    const char* want;  // per check: '.' nothing, 'd' confirmed down, 'u' confirmed up
  };
  const Case cases[] = {
      {2, "+-+--++", "....d.u"}, {1, "+-++", ".d.u"}, {3, "+--+---++", "......d.u"},
      {3, "+----", "...d."},     {0, "+--", "..d"},  // below the least: the default, 2
  };
  for (const Case& c : cases) {
    Tracker t;
    config::Alerts a;
    a.ConfirmChecks = c.confirm;
    t.SetThresholds(a);
    std::string got;
    Millis at = 0;
    for (const char* p = c.checks; *p != 0; ++p) {
      at += 1000;
      auto change = t.Observe(Check{"a", "A", *p == '+', at, 10, *p == '+' ? "" : "refused", ""});
      // The first check of a case does yield a change, but one with an empty From; without that
      // test it would be written as 'u'.
      got += !change || !change->What.From ? '.' : change->What.To == State::Offline ? 'd' : 'u';
    }
    EXPECT_EQ(got, c.want) << "confirm_checks " << c.confirm << ", checks " << c.checks;
  }
}

// Follows one router through a full flapping spell and back to normal alerts, one check a minute.
// Changes take two checks to confirm, so "--++" is two changes in four minutes.
TEST(Tracker, AFlappingRouterIsMarkedOnceAndQuietUntilStableForAnHour) {
  Tracker t;
  Millis at = 0;
  // Each check written as what it confirmed: 'd' down, 'u' up, 's' a
  // silent change, 'F' flapping from here, 'S' stable again, '.' nothing.
  auto run = [&](const std::string& checks) {
    std::string out;
    for (char c : checks) {
      // The time is kept outside the lambda, so each call goes on where the last one ended; the
      // one-hour window depends on that.
      at += 60'000;
      const bool up = c == '+';
      const Check check{"a", "A", up, at, 10, up ? "" : "refused", ""};
      std::string got;
      if (auto change = t.Observe(check); change && change->What.From) {
        got += change->Silent ? 's' : up ? 'u' : 'd';
      }
      // Needs the same check that Observe has just taken, as the change it may have confirmed is
      // what tips the router into flapping. A check can therefore write two letters, as in "sF".
      if (auto flap = t.ObserveFlapping(check)) {
        got += flap->Started ? 'F' : 'S';
        // Flapping starts past the limit, not at it: with kFlapLimit at 5, the sixth change within
        // the window reports 6. A stable notice carries no count.
        EXPECT_EQ(flap->Changes, flap->Started ? kFlapLimit + 1 : 0);
        EXPECT_EQ(flap->Now, State::Online);
      }
      out += got.empty() ? "." : got;
    }
    return out;
  };
  EXPECT_EQ(run("+"), ".");
  // The sixth change within the hour makes it flap; later ones are silent.
  EXPECT_EQ(run("--++--++--++"), ".d.u.d.u.d.sF");
  // The six changes are confirmed in minutes 3, 5, 7, 9, 11 and 13. The one that starts the
  // flapping is already silent, so the flapping notice stands in for its alert.
  EXPECT_TRUE(t.Flapping("a"));
  EXPECT_EQ(run("--++"), ".s.s");
  // Stable for an hour after its last change: one notice, then alerts again.
  EXPECT_EQ(run(std::string(59, '+')), std::string(59, '.'));
  // The last silent change was confirmed in minute 17. The 59 quiet checks reach minute 76; this
  // one is minute 77, exactly kFlapWindow later. The hour thus runs from the confirming check, not
  // from the first check that showed the change in minute 16.
  EXPECT_EQ(run("+"), "S");
  EXPECT_FALSE(t.Flapping("a"));
  EXPECT_EQ(run("--"), ".d");
  // Changes an hour apart do not add up: five, then one more after an hour.
  EXPECT_EQ(run("++--++--"), ".u.d.u.d");
  // The five changes fall in minutes 79 to 87, the first of them in the call before last. This
  // sixth is confirmed in minute 150, when all five have left the window, so it is a plain 'u' and
  // not a silent one.
  EXPECT_EQ(run(std::string(61, '-') + "++"), std::string(62, '.') + "u");
}

// Pins that started and stable routers get separate notifications, started first. A single
// router's text gives its count or its present status; the text for several gives neither. Routers
// are named in order of name, not of input: {b, a} gives "A and B".
TEST(FlapAlerts, OnePerDirectionAndRound) {
  const Flap a{"a", "A", true, 6, State::Online}, b{"b", "B", true, 7, State::Offline};
  const Flap c{"c", "C", false, 0, State::Offline};
  EXPECT_EQ(FlapAlerts({b, c}),
            (std::vector<Alert>{
                {"Router flapping: B",
                 "Changed state 7 times within an hour; no up or down alerts "
                 "until it has been stable for an hour.",
                 "flapping",
                 {"B"}},
                {"Router stable: C", "No change for an hour; now offline.", "flapping", {"C"}}}));
  EXPECT_EQ(FlapAlerts({b, a}),
            (std::vector<Alert>{{"2 routers are flapping: A and B",
                                 "No up or down alerts from them until they have been stable "
                                 "for an hour.",
                                 "flapping",
                                 {"A", "B"}}}));
  // A flapping router's changes raise no down or back alert.
  Change silent = change("A", State::Online, State::Offline);
  // The same change without this flag would raise "Router down: A".
  silent.Silent = true;
  EXPECT_THAT(AlertsFor({silent}), IsEmpty());
}

// One router's checks, one a minute, each online with `Health` unless
// `Offline`; what each one confirms, written short: "+cpu CPU load 97 %
// (threshold 90 %)", "-cpu 40 % after 120000".
struct Step {
  HealthSeen Health;
  bool Offline = false;
};

// The switch has no default, so a compiler that warns of unhandled enumerators will point here
// when a Condition is added. The last return covers a value outside the enum.
std::string conditionName(Condition c) {
  switch (c) {
    case Condition::kPowerSupply:
      return "psu";
    case Condition::kCPU:
      return "cpu";
    case Condition::kTemperature:
      return "temp";
    case Condition::kRouterOSUpdate:
      return "routeros";
    case Condition::kFirmwareUpdate:
      return "firmware";
  }
  return "?";
}

// Returns one list per step, empty where nothing was confirmed, so an expected table also pins
// which check brought the news. The first check falls a minute after `start`; a second call on the
// same tracker passes the time of the last check, such as 120'000 after two steps, to keep the
// minutes unbroken.
std::vector<std::vector<std::string>> run(Tracker& t, const std::vector<Step>& steps,
                                          Millis start = 0) {
  std::vector<std::vector<std::string>> out;
  Millis at = start;
  for (const Step& s : steps) {
    at += 60'000;
    Check c{"A@10.0.0.1:8728", "A", !s.Offline, at, 1000, s.Offline ? "refused" : "", "", s.Health};
    // The result is dropped but the call is needed: ObserveHealth relies on the status it settles,
    // for instance to drop raised conditions once a router is confirmed offline.
    t.Observe(c);
    std::vector<std::string> seen;
    for (const HealthChange& h : t.ObserveHealth(c)) {
      EXPECT_EQ(h.Key, c.Key);
      EXPECT_EQ(h.Name, "A");
      // A cleared condition with an empty Detail leaves two spaces in a row, as in "-psu  after
      // 120000".
      seen.push_back((h.Raised ? "+" : "-") + conditionName(h.What) + " " + h.Detail +
                     (h.Raised ? "" : " after " + std::to_string(h.For)));
    }
    out.push_back(seen);
  }
  return out;
}

// These builders fill in one figure and leave the others unset, which means unknown rather than
// normal. A step for one condition therefore also breaks any pending run of the others.
Step cpu(int64_t load) { return {HealthSeen{.CPULoad = load}}; }
Step hot(double celsius) { return {HealthSeen{.Temperature = celsius}}; }
// An empty list is still a known figure, all supplies ok, and so can clear a failure; an unset one
// cannot.
Step psu(std::vector<std::string> failed) { return {HealthSeen{.FailedSupplies = failed}}; }
Step os(std::string installed, std::string offered) {
  return {HealthSeen{.RouterOS = UpdateSeen{std::move(installed), std::move(offered)}}};
}
Step firmware(std::string current, std::string upgrade) {
  return {HealthSeen{.Firmware = UpdateSeen{std::move(current), std::move(upgrade)}}};
}
// Online, but with no figure known: it breaks a run without counting as a normal reading.
const Step kUnknown{};
const Step kOffline{{}, true};

// Walks each kind of condition through raising, clearing and broken runs, at the default
// thresholds of 90 % and 70 °C.
TEST(TrackerHealth, EachConditionTakesTwoChecksInARow) {
  using V = std::vector<std::vector<std::string>>;
  const std::string high = "+cpu CPU load 97 % (threshold 90 %)";
  struct Case {
    const char* what;
    std::vector<Step> steps;
    V want;
  };
  // The held time is the same between the first checks of both runs as between the confirming
  // ones: high in minutes 1 and 2 and low in 4 and 5 gives 180000 either way. Details come from
  // the confirming check, hence 71 °C and not 70.5. Supply failures may differ between the two
  // checks and still count as one run, but an update must offer the same version twice, so 7.16.1
  // followed by 7.16.2 starts over.
  const Case cases[] = {
      {"a single spike raises nothing", {cpu(97), cpu(40), cpu(97), cpu(40)}, {{}, {}, {}, {}}},
      {"two in a row raise, two below clear with how long it held",
       {cpu(97), cpu(97), cpu(99), cpu(40), cpu(40)},
       {{}, {high}, {}, {}, {"-cpu 40 % after 180000"}}},
      {"at the threshold counts, just below does not",
       {cpu(90), cpu(90), cpu(89), cpu(89)},
       {{}, {"+cpu CPU load 90 % (threshold 90 %)"}, {}, {"-cpu 89 % after 120000"}}},
      {"a dip within a high spell changes nothing",
       {cpu(97), cpu(97), cpu(40), cpu(97), cpu(97)},
       {{}, {high}, {}, {}, {}}},
      {"an unknown figure breaks the run",
       {cpu(97), kUnknown, cpu(97), cpu(97)},
       {{}, {}, {}, {high}}},
      {"an offline check breaks the run",
       {cpu(97), kOffline, cpu(97), cpu(97)},
       {{}, {}, {}, {high}}},
      {"confirmed offline drops it without news; back and high is news again",
       {cpu(97), cpu(97), kOffline, kOffline, cpu(40), cpu(40), cpu(97), cpu(97)},
       {{}, {high}, {}, {}, {}, {}, {}, {high}}},
      {"one offline check keeps it raised",
       {cpu(97), cpu(97), kOffline, cpu(40), cpu(40)},
       {{}, {high}, {}, {}, {"-cpu 40 % after 180000"}}},
      {"the hottest sensor, negative readings as they are",
       {hot(70.5), hot(71), hot(-3), hot(-3.5)},
       {{}, {"+temp Temperature 71 °C (threshold 70 °C)"}, {}, {"-temp -3.5 °C after 120000"}}},
      {"a failed power supply, then all ok",
       {psu({"psu2-state: fail"}), psu({"psu1-state: fail", "psu2-state: fail"}), psu({}), psu({})},
       {{}, {"+psu psu1-state: fail, psu2-state: fail"}, {}, {"-psu  after 120000"}}},
      {"an update once per version, never cleared",
       {os("7.15.3", "7.16.2"), os("7.15.3", "7.16.2"), os("7.15.3", "7.16.2"), os("7.16.2", ""),
        os("7.16.2", ""), os("7.16.2", "7.17"), os("7.16.2", "7.17")},
       {{},
        {"+routeros RouterOS 7.15.3 → 7.16.2"},
        {},
        {},
        {},
        {},
        {"+routeros RouterOS 7.16.2 → 7.17"}}},
      {"two checks must offer the same version",
       {os("7.15.3", "7.16.1"), os("7.15.3", "7.16.2"), os("7.15.3", "7.16.2")},
       {{}, {}, {"+routeros RouterOS 7.15.3 → 7.16.2"}}},
      {"firmware apart from RouterOS",
       {firmware("7.15", "7.16"), firmware("7.15", "7.16"), firmware("7.15", "7.16")},
       {{}, {"+firmware firmware 7.15 → 7.16"}, {}}},
  };
  for (const Case& c : cases) {
    // The helper has checks of its own, and this puts the case's name on their failures too.
    SCOPED_TRACE(c.what);
    Tracker t;
    EXPECT_EQ(run(t, c.steps), c.want);
  }
}

// One check can confirm all five conditions at once, and they come in the order of the enum,
// whatever the order of the figures.
TEST(TrackerHealth, SeveralConditionsOfOneCheckComeInOrder) {
  Tracker t;
  HealthSeen bad{.CPULoad = 100,
                 .Temperature = 80,
                 .FailedSupplies = std::vector<std::string>{"psu1-state: fail"},
                 .RouterOS = UpdateSeen{"7.15.3", "7.16.2"},
                 .Firmware = UpdateSeen{"7.15", "7.16"}};
  EXPECT_EQ(run(t, {{bad}, {bad}}),
            (std::vector<std::vector<std::string>>{
                {},
                {"+psu psu1-state: fail", "+cpu CPU load 100 % (threshold 90 %)",
                 "+temp Temperature 80 °C (threshold 70 °C)", "+routeros RouterOS 7.15.3 → 7.16.2",
                 "+firmware firmware 7.15 → 7.16"}}));
  // Raising an update also records its version, RouterOS first and then firmware. This record is
  // what keeps the same offer from being raised again.
  EXPECT_EQ(*t.Announced("A@10.0.0.1:8728"), (AnnouncedUpdates{"7.16.2", "7.16"}));
}

// RouterOS 7.16.2 is already in the seeded record, so two checks offering it stay quiet. The
// record is kept per kind of update: firmware 7.16 is not in it and is raised by its second check.
TEST(TrackerHealth, AnUpdateAnnouncedBeforeARestartIsNotAnnouncedAgain) {
  Tracker t;
  t.SeedAnnounced({{"A@10.0.0.1:8728", {"7.16.2", ""}}});
  EXPECT_EQ(
      run(t, {os("7.15.3", "7.16.2"), os("7.15.3", "7.16.2"), firmware("7.15", "7.16"),
              firmware("7.15", "7.16")}),
      (std::vector<std::vector<std::string>>{{}, {}, {}, {"+firmware firmware 7.15 → 7.16"}}));
}

// A new threshold does not clear or raise anything by itself; the next two checks do. 95 % is
// raised against 90 and, unchanged, cleared against 99.
TEST(TrackerHealth, ANewThresholdMeasuresTheNextChecks) {
  Tracker t;
  EXPECT_EQ(run(t, {cpu(95), cpu(95)}),
            (std::vector<std::vector<std::string>>{{}, {"+cpu CPU load 95 % (threshold 90 %)"}}));
  t.SetThresholds({.CPUPercent = 99, .TemperatureCelsius = 70});
  EXPECT_EQ(run(t, {cpu(95), cpu(95)}, 120'000),
            (std::vector<std::vector<std::string>>{{}, {"-cpu 95 % after 120000"}}));
  t.SetThresholds({.CPUPercent = 50, .TemperatureCelsius = 40});
  EXPECT_EQ(run(t,
                {{HealthSeen{.CPULoad = 60, .Temperature = 45}},
                 {HealthSeen{.CPULoad = 60, .Temperature = 45}}},
                240'000),
            (std::vector<std::vector<std::string>>{{},
                                                   {"+cpu CPU load 60 % (threshold 50 %)",
                                                    "+temp Temperature 45 °C (threshold 40 °C)"}}));
  // Out of bounds is brought in as the settings are.
  t.SetThresholds({.CPUPercent = 0, .TemperatureCelsius = 1000});
  // A CPU threshold of 0 taken as it stands would keep 60 % raised for good. That it clears shows
  // the value was replaced by one above 60.
  EXPECT_EQ(run(t,
                {{HealthSeen{.CPULoad = 60, .Temperature = 45}},
                 {HealthSeen{.CPULoad = 60, .Temperature = 45}}},
                360'000),
            (std::vector<std::vector<std::string>>{
                {}, {"-cpu 60 % after 120000", "-temp 45 °C after 120000"}}));
}

// Builds a confirmed health change with a key made as in change() above. `held` matters only for a
// cleared condition, as a raised one has no duration to tell.
HealthChange health(std::string name, Condition what, bool raised, std::string detail,
                    Millis held = 0) {
  return {name + "@10.0.0.1:8728", name, what, raised, std::move(detail), held};
}

// Pins how health news is merged per kind and in which order the kinds come: failures, updates,
// then recoveries, all after the status changes. The input order has no say, as the cases that
// give routers or kinds out of order show.
TEST(AlertsFor, OneNotificationPerKindOfHealthNewsAndRound) {
  const Condition psu = Condition::kPowerSupply, cpu = Condition::kCPU,
                  temp = Condition::kTemperature, os = Condition::kRouterOSUpdate,
                  fw = Condition::kFirmwareUpdate;
  const std::string high = "CPU load 97 % (threshold 90 %)";
  struct Case {
    const char* what;
    std::vector<Change> changes;
    std::vector<HealthChange> health;
    std::vector<Alert> want;
  };
  // RouterOS and firmware updates share one notification: two for the same router join with a
  // comma, and those of different routers get a line each. An empty detail leaves just the
  // router's name on its line. For recoveries the text is built from the held time and the figure
  // now: 720'000 ms and "40 %" give "High for 12 min; now 40 %.", while a power supply has no
  // figure to add.
  const Case cases[] = {
      {"CPU",
       {},
       {health("Core-1", cpu, true, high)},
       {{"CPU high: Core-1", high, "health", {"Core-1"}}}},
      {"temperature",
       {},
       {health("Core-1", temp, true, "Temperature 58 °C (threshold 50 °C)")},
       {{"Temperature high: Core-1", "Temperature 58 °C (threshold 50 °C)", "health", {"Core-1"}}}},
      {"power supply",
       {},
       {health("Core-1", psu, true, "psu2-state: fail")},
       {{"Power supply failed: Core-1", "psu2-state: fail", "health", {"Core-1"}}}},
      {"both updates of one router in one text",
       {},
       {health("Core-1", os, true, "RouterOS 7.15.3 → 7.16.2"),
        health("Core-1", fw, true, "firmware 7.15 → 7.16")},
       {{"Update available: Core-1",
         "RouterOS 7.15.3 → 7.16.2, firmware 7.15 → 7.16",
         "health",
         {"Core-1"}}}},
      {"updates of two routers",
       {},
       {health("B", fw, true, "firmware 7.15 → 7.16"), health("A", os, true, "RouterOS 7 → 7.1")},
       {{"2 routers have updates available: A and B",
         "A: RouterOS 7 → 7.1\nB: firmware 7.15 → 7.16",
         "health",
         {"A", "B"}}}},
      {"several routers, named in order",
       {},
       {health("C", cpu, true, high), health("A", cpu, true, high), health("B", cpu, true, high)},
       {{"3 routers have high CPU: A, B and C",
         "A: " + high + "\nB: " + high + "\nC: " + high,
         "health",
         {"A", "B", "C"}}}},
      {"many routers",
       {},
       {health("A", temp, true, ""), health("B", temp, true, ""), health("C", temp, true, ""),
        health("D", temp, true, ""), health("E", psu, true, ""), health("F", psu, true, "")},
       {{"2 routers have a failed power supply: E and F", "E\nF", "health", {"E", "F"}},
        {"4 routers have a high temperature: A, B, C and 1 more",
         "A\nB\nC\nD",
         "health",
         {"A", "B", "C", "D"}}}},
      {"recoveries say how long it held",
       {},
       {health("A", cpu, false, "40 %", 720'000), health("A", psu, false, "", 300'000),
        health("A", temp, false, "45 °C", 60'000)},
       {{"Power supply back: A", "Failed for 5 min.", "health", {"A"}},
        {"CPU back to normal: A", "High for 12 min; now 40 %.", "health", {"A"}},
        {"Temperature back to normal: A", "High for 1 min; now 45 °C.", "health", {"A"}}}},
      {"several recoveries",
       {},
       {health("A", cpu, false, "40 %"), health("B", cpu, false, "2 %"),
        health("B", psu, false, ""), health("C", psu, false, "")},
       {{"2 routers have their power supply back: B and C",
         "B: Failed for 0 s.\nC: Failed for 0 s.",
         "health",
         {"B", "C"}},
        {"2 routers have CPU back to normal: A and B",
         "A: High for 0 s; now 40 %.\nB: High for 0 s; now 2 %.",
         "health",
         {"A", "B"}}}},
      {"after the status changes",
       {change("X", State::Online, State::Offline)},
       {health("A", cpu, true, high), health("B", temp, false, "60 °C", 1000)},
       {{"Router down: X", "Nobody answers.", "down", {"X"}},
        {"CPU high: A", high, "health", {"A"}},
        {"Temperature back to normal: B", "High for 1 s; now 60 °C.", "health", {"B"}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlertsFor(c.changes, c.health), c.want) << c.what;
  }
}

}  // namespace
}  // namespace korbo::history
