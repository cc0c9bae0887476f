/*
 * Checks mutes, their file and the maintenance windows with a clock and a calendar that the tests
 * supply. The file tests go through Fixture, whose Make builds a new Silences over the same path,
 * so a second Make stands for a restart. The window tests give no path and so stay in memory; they
 * replace the local calendar, either with a fixed value or with Zone, which can change its offset
 * at a given moment. TomorrowMorning alone is checked against the machine's own time zone, so its
 * expected day is worked out with the same C library calls.
 */
#include "alerts/silences.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>

#include "base/mutex.h"
#include "tests/support/testing.h"

namespace korbo::alerts {
namespace {

namespace fs = std::filesystem;
using korbo::testing::ReadFile;
using korbo::testing::TempDir;
using korbo::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kDec18 = 1797555926;  // 2026-12-18T01:05:26Z

WallClock::time_point at(int64_t unixSeconds) {
  return WallClock::time_point(std::chrono::seconds(unixSeconds));
}

config::Router router(std::string name) {
  return config::Router{.Name = std::move(name), .Address = "10.0.0.1"};
}

// Silences over one file, with a clock the test moves and the log kept.
class Fixture {
 public:
  // Nothing is created here: a test can write the file first, or leave even its directory missing.
  explicit Fixture(fs::path path) : path_(std::move(path)) {}

  // The callbacks capture this fixture, so it must outlive each Silences it makes. Every call
  // reads the file afresh, while the log and the clock carry over from one to the next.
  std::unique_ptr<Silences> Make() {
    return std::make_unique<Silences>(Silences::Options{
        .Path = path_.string(),
        .Log =
            [this](std::string_view line) {
              base::MutexLock lock(mu_);
              log_.emplace_back(line);
            },
        .Now = [this] { return at(clock.load()); },
    });
  }
  std::vector<std::string> Log() {
    base::MutexLock lock(mu_);
    return log_;
  }

  // Read anew at each call of Now, so setting it moves time for a Silences that already exists.
  std::atomic<int64_t> clock = kDec18;

 private:
  fs::path path_;
  base::Mutex mu_;
  std::vector<std::string> log_ GUARDED_BY(mu_);
};

TEST(Silences, MutesEndWhenDueAndSurviveARestartInTheFile) {
  TempDir dir;
  const fs::path path = dir.path() / "state" / "mutes.json";
  Fixture f(path);
  auto s = f.Make();
  const std::string a = router("A").Key(), b = router("B").Key(), c = router("C").Key();
  EXPECT_FALSE(s->Silenced(a));
  // The directory "state" does not exist yet, so this first write has to create it.
  ASSERT_FALSE(s->Mute({a}, at(kDec18 + 3600)));
  ASSERT_FALSE(s->Mute({b}, std::nullopt));
  ASSERT_FALSE(s->Mute({c}, at(kDec18 + 60)));
  EXPECT_EQ(s->MuteOf(a), (Mute{at(kDec18 + 3600)}));
  // A Mute without Until equals one until unmuted, which differs from nullopt, no mute at all.
  EXPECT_EQ(s->MuteOf(b), Mute{});
  EXPECT_TRUE(s->Silenced(a) && s->Silenced(b) && s->Silenced(c));

  // C's mute ends at its time; the next write leaves it out.
  f.clock = kDec18 + 60;
  EXPECT_EQ(s->MuteOf(c), std::nullopt);
  EXPECT_FALSE(s->Silenced(c));
  // Nobody by that key is muted, so this succeeds without a write.
  ASSERT_FALSE(s->Unmute({router("nobody").Key()}));
  // C is muted again and then released, so the last write happens after its first mute ran out and
  // must hold A and B alone.
  ASSERT_FALSE(s->Mute({c}, std::nullopt));
  ASSERT_FALSE(s->Unmute({c}));
  // A's end is 01:05:26 plus 3600 seconds, 02:05:26. The text is compared whole, so the order of
  // routers and of fields, the indent and the last line break count too.
  EXPECT_EQ(ReadFile(path), R"({
  "mutes": [
    {
      "router": "A@10.0.0.1:8728",
      "until": "2026-12-18T02:05:26Z"
    },
    {
      "router": "B@10.0.0.1:8728",
      "until": null
    }
  ]
}
)");

  // A new start reads them back, leaving out what has ended since.
  s.reset();
  // Exactly A's end, which already counts as over when the file is loaded.
  f.clock = kDec18 + 3600;
  s = f.Make();
  EXPECT_EQ(s->MuteOf(a), std::nullopt);
  EXPECT_EQ(s->MuteOf(b), Mute{});
  ASSERT_FALSE(s->Unmute({b}));
  s = f.Make();
  EXPECT_FALSE(s->Silenced(b));
  // A was left out when the file was loaded, so the write caused by releasing B leaves an empty
  // list, not a missing file.
  EXPECT_EQ(ReadFile(path), "{\n  \"mutes\": []\n}\n");
  EXPECT_THAT(f.Log(), IsEmpty());
}

// Each case is refused as a whole: in the one with a 5 in the list, the valid entry before it
// mutes nothing either. Entries are counted from 1 in the reasons, so the 5 is "mute 2".
TEST(Silences, ABrokenFileIsLoggedOnceAndReplacedByTheNextChange) {
  const std::string key = router("A").Key();
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"{\"mutes\": [", "not JSON"},
      {"[]", "expected an object"},
      {R"({"mutes": {}})", "mutes: expected an array"},
      {R"({"mutes": [{"router": "A@10.0.0.1:8728"}, 5]})", "mute 2: expected an object"},
      {R"({"mutes": [{"router": ""}]})", "mute 1: router: expected a router's key"},
      {R"({"mutes": [{"router": "A@10.0.0.1:8728", "until": "tomorrow"}]})",
       "mute 1: until: expected a time as 2026-12-18T08:00:00Z, or null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    const fs::path path = dir.path() / "mutes.json";
    WriteFile(path, c.text);
    Fixture f(path);
    auto s = f.Make();
    EXPECT_FALSE(s->Silenced(key));
    EXPECT_THAT(f.Log(),
                ElementsAre("mutes: " + path.string() + ": " + c.reason +
                            "; no router is muted, and the file is replaced at the next mute"));
    ASSERT_FALSE(s->Mute({key}, std::nullopt));
    // A fresh Silences reads the file, which proves that the broken text was replaced and not just
    // overruled in memory.
    EXPECT_EQ(f.Make()->MuteOf(key), Mute{});
  }
}

TEST(Silences, AFileThatCannotBeReadIsLoggedAndTheWriteFails) {
  TempDir dir;
  const fs::path path = dir.path() / "mutes.json";
  // A directory in the file's place makes the read fail in a way that is not "missing", and the
  // later write fail as well.
  fs::create_directory(path);
  Fixture f(path);
  auto s = f.Make();
  const std::string read = "mutes: read " + path.string() + ": is a directory";
  EXPECT_THAT(f.Log(), ElementsAre(read + "; no router is muted, and the file is replaced at the "
                                          "next mute"));
  base::Error err = s->Mute({router("A").Key()}, std::nullopt);
  ASSERT_TRUE(err);
  // rfind with position 0 tests for a prefix; what follows it is the reason for the failure, which
  // is not pinned here.
  EXPECT_EQ(err.Text().rfind("mutes: write " + path.string() + ": ", 0), 0u) << err.Text();
  EXPECT_TRUE(s->Silenced(router("A").Key())) << "the mute holds for this run";
  // One line from loading and one from the failed write.
  EXPECT_EQ(f.Log().size(), 2u);
  EXPECT_EQ(f.Log().back(), err.Text() + "; the mutes hold until Korbo stops");
}

TEST(Silences, MaintenanceWindowsInLocalTimeAndMutesOfRoutersListed) {
  LocalTime local{.Weekday = 5, .Minute = 2 * 60};  // Saturday 02:00
  // The calendar gives the same local time for whatever moment it is asked about. Computed ends
  // therefore mean nothing here, and SilenceOf's search finds a hold at each end it tries until
  // its bound stops it. So this test asks whether a router is held, not until when.
  Silences s({.Local = [&](WallClock::time_point) { return local; }});
  config::Router a = router("A"), b = router("B"), c = router("C");
  // Bit 5 is Saturday, as Monday is bit 0; From and To are minutes of the day, here 01:00 to
  // 03:00.
  a.Maintenance = {{.Days = 1 << 5, .From = 60, .To = 3 * 60}};
  // Neither holds on Saturday at 02:00: the first is Friday's, the second begins on Saturday at
  // 23:00.
  b.Maintenance = {{.Days = 1 << 4, .From = 60, .To = 3 * 60},
                   {.Days = 1 << 5, .From = 23 * 60, .To = 60}};
  ASSERT_FALSE(s.Mute({c.Key()}, std::nullopt));
  s.SetRouters({a, b, c});
  EXPECT_TRUE(s.Silenced(a.Key()));
  EXPECT_FALSE(s.Silenced(b.Key()));
  EXPECT_TRUE(s.Silenced(c.Key()));
  EXPECT_EQ(s.MuteOf(a.Key()), std::nullopt) << "a window is not a mute";
  // 03:00 is the window's To, which no longer belongs to it.
  local.Minute = 3 * 60;
  EXPECT_FALSE(s.Silenced(a.Key()));
  // A list without C (removed, or renamed) ends its mute; one without A's
  // windows ends them.
  a.Maintenance.clear();
  local.Minute = 2 * 60;
  s.SetRouters({a, b});
  EXPECT_FALSE(s.Silenced(a.Key()));
  // Listing C again does not bring its mute back: the list without it erased the mute for good.
  s.SetRouters({a, b, c});
  EXPECT_FALSE(s.Silenced(c.Key()));
}

// A local calendar `Offset` minutes ahead of UTC, `After` minutes from
// `Change` on (the clocks changed).
struct Zone {
  // Both offsets are minutes ahead of UTC. Without Change, After is not used and Offset holds
  // throughout.
  int Offset = 0;
  std::optional<WallClock::time_point> Change;
  int After = 0;

  LocalTime operator()(WallClock::time_point t) const {
    using std::chrono::minutes;
    // The moment of the change already has the new offset. With 60 before and 120 after a change
    // at 01:00 UTC, 00:59 is 01:59 local and 01:00 is 03:00.
    const auto local = t + minutes(Change && t >= *Change ? After : Offset);
    const auto day = std::chrono::floor<std::chrono::days>(local);
    // 1970-01-01 was a Thursday.
    const auto weekday = (day.time_since_epoch().count() + 3) % 7;
    // Day 0 gives (0 + 3) % 7 = 3, Thursday with Monday as 0. Seconds are cut off by the division,
    // so 01:00:59 is still minute 60.
    return {.Weekday = static_cast<int>(weekday),
            .Minute = static_cast<int>((local - day) / minutes(1))};
  }
};

// 2026-12-`day` at hour:minute UTC; 2026-12-16 is a Wednesday.
WallClock::time_point utc(int day, int hour, int minute) {
  constexpr int64_t kDec16 = 1797379200;  // 2026-12-16T00:00:00Z
  // Days before the 16th work too: the difference is negative, and utc(15, 23, 30) is half an hour
  // before kDec16.
  return at(kDec16 + (day - 16) * 86400 + hour * 3600 + minute * 60);
}

// What holds a router's alerts back, and until when: the answer that both
// the alerts and the window's marks go by.
TEST(Silences, SilenceOfGivesTheMuteOrTheWindowsHoldingNowAndTheirEnd) {
  constexpr uint8_t kWed = 1 << 2;
  const Mute mute{.Until = utc(16, 18, 30)};
  // Days is left at its default, which has to take in Wednesday for the cases that use this
  // window.
  const config::MaintenanceWindow oneToFour{.From = 60, .To = 240};
  struct Case {
    const char* what;
    WallClock::time_point now;
    std::vector<config::MaintenanceWindow> windows;
    std::optional<Mute> mute;
    Silence want;
    // Left out, the zone is UTC, so utc() times read as local times in those cases.
    Zone zone = {};
  };
  // Both changes of the clocks start at 01:30 local, 150 minutes before 04:00. Going forward, 150
  // minutes lead to 03:00 UTC, which is 05:00 local, so the end moves back to 02:00 UTC. Going
  // back, they lead to 02:00 UTC, which is 03:00 local, so the end moves on to 03:00 UTC.
  const Case cases[] = {
      {"nothing", utc(16, 2, 0), {}, {}, {}},
      {"a mute wins over a window",
       utc(16, 2, 0),
       {{.From = 60, .To = 180}},
       mute,
       {Silence::kMuted, mute.Until}},
      {"a mute until unmuted", utc(16, 2, 0), {}, Mute{}, {Silence::kMuted, {}}},
      {"in a window",
       utc(16, 2, 0),
       {{.Days = kWed, .From = 60, .To = 180}},
       {},
       {Silence::kMaintenance, utc(16, 3, 0)}},
      {"within a minute, at its first",
       utc(16, 1, 0) + std::chrono::seconds(59),
       {{.Days = kWed, .From = 60, .To = 180}},
       {},
       {Silence::kMaintenance, utc(16, 3, 0)}},
      {"at its end", utc(16, 3, 0), {{.Days = kWed, .From = 60, .To = 180}}, {}, {}},
      {"another weekday", utc(17, 2, 0), {{.Days = kWed, .From = 60, .To = 180}}, {}, {}},
      {"past midnight, before it",
       utc(16, 23, 45),
       {{.Days = kWed, .From = 23 * 60 + 30, .To = 30}},
       {},
       {Silence::kMaintenance, utc(17, 0, 30)}},
      {"past midnight, on the next day",
       utc(17, 0, 15),
       {{.Days = kWed, .From = 23 * 60 + 30, .To = 30}},
       {},
       {Silence::kMaintenance, utc(17, 0, 30)}},
      {"past midnight, begun on a day not chosen",
       utc(16, 0, 15),
       {{.Days = kWed, .From = 23 * 60 + 30, .To = 30}},
       {},
       {}},
      {"windows that follow on hold as one",
       utc(16, 1, 30),
       {{.Days = kWed, .From = 60, .To = 120}, {.From = 120, .To = 240}},
       {},
       {Silence::kMaintenance, utc(16, 4, 0)}},
      {"a minute between them is a gap",
       utc(16, 1, 30),
       {{.Days = kWed, .From = 60, .To = 120}, {.From = 121, .To = 240}},
       {},
       {Silence::kMaintenance, utc(16, 2, 0)}},
      {"the later end of two overlapping",
       utc(16, 2, 15),
       {{.From = 60, .To = 180}, {.From = 120, .To = 150}},
       {},
       {Silence::kMaintenance, utc(16, 3, 0)}},
      {"in local time",
       utc(16, 0, 30),  // 01:30 an hour ahead of UTC
       {oneToFour},
       {},
       {Silence::kMaintenance, utc(16, 3, 0)},
       {.Offset = 60}},
      // 02:00 local becomes 03:00: 04:00 local comes an hour sooner.
      {"the clocks go forward in the window",
       utc(16, 0, 30),
       {oneToFour},
       {},
       {Silence::kMaintenance, utc(16, 2, 0)},
       {.Offset = 60, .Change = utc(16, 1, 0), .After = 120}},
      // 03:00 local becomes 02:00: 04:00 local comes an hour later.
      {"the clocks go back in the window",
       utc(15, 23, 30),
       {oneToFour},
       {},
       {Silence::kMaintenance, utc(16, 3, 0)},
       {.Offset = 120, .Change = utc(16, 1, 0), .After = 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No Path, so Mute below succeeds without a file.
    Silences s({.Now = [&] { return c.now; }, .Local = c.zone});
    config::Router r = router("r");
    r.Maintenance = c.windows;
    s.SetRouters({r});
    if (c.mute) {
      ASSERT_FALSE(s.Mute({r.Key()}, c.mute->Until));
    }
    // Compares the reason and the end together; an end that is off by a minute fails.
    EXPECT_EQ(s.SilenceOf(r.Key()), c.want);
    EXPECT_EQ(s.Silenced(r.Key()), c.want.Why != Silence::kNone);
  }
}

// "Until tomorrow" ends at 08:00 on the next calendar day, whatever the hour
// it was set at, the last minute of a day and the first included.
TEST(TomorrowMorning, EightOClockOnTheNextDay) {
  auto local = [](WallClock::time_point t) {
    const std::time_t tt = WallClock::to_time_t(t);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &tt);
#else
    localtime_r(&tt, &tm);
#endif
    return tm;
  };
  const auto start = WallClock::from_time_t(kDec18);
  // These are added to kDec18, so the local hour each one falls on depends on the machine's time
  // zone.
  for (int minutes : {0, 1, 7 * 60 + 59, 8 * 60, 12 * 60, 23 * 60 + 59, 24 * 60, 36 * 60}) {
    SCOPED_TRACE(minutes);
    const auto now = start + std::chrono::minutes(minutes);
    const std::tm from = local(now), to = local(TomorrowMorning(now));
    EXPECT_EQ(to.tm_hour, 8);
    EXPECT_EQ(to.tm_min, 0);
    EXPECT_EQ(to.tm_sec, 0);
    std::tm next = from;
    next.tm_mday += 1;
    next.tm_hour = 12;  // clear of any change of clocks
    next.tm_isdst = -1;
    // mktime brings a day past the end of the month into the next one, so the expected date is
    // right there as well.
    const std::time_t nextDay = std::mktime(&next);
    const std::tm want = local(WallClock::from_time_t(nextDay));
    // Day of the year and year together fix the date, also when tomorrow is in another month or
    // year.
    EXPECT_EQ(to.tm_yday, want.tm_yday);
    EXPECT_EQ(to.tm_year, want.tm_year);
  }
}

}  // namespace
}  // namespace korbo::alerts
