/*
 * Checks the value arithmetic of the history: how single checks gather into a sample, how two
 * parts of a bucket merge, how a time maps to its bucket, and how samples and events become an
 * availability share or CSV text. Samples are built either check by check through Add, or as a
 * brace list that relies on the order of Sample's first six fields: bucket, checks, failures,
 * minimum, sum, maximum. Reordering those integer fields would still compile but change what the
 * tests mean. No test leaves anything behind for another, so they run in any order.
 */
#include "history/history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "history/printers_test.h"

namespace korbo::history {
namespace {

// 2026-12-16T13:50:00Z
constexpr Millis kT0 = 1797429000000;
// The header every export starts with, even an empty one. The quoting test spells it out again in
// full, so its expected text reads as a complete file.
constexpr const char* kHeader =
    "time,router,from,to,reason,cpu_percent,memory_percent,temperature_celsius\r\n";

TEST(Sample, FirstCheckSetsMinimumAndMaximum) {
  Sample s;
  s.Add(true, 500);
  s.Add(false, 900);
  s.Add(true, 700);
  // The failed check's 900 counts in the times as well: 500 + 900 + 700 = 2100, over 3 checks
  // gives the mean of 700. Equality covers the remaining fields too, so no figure may have become
  // known and nothing may count as skipped.
  EXPECT_EQ(s, (Sample{0, 3, 1, 500, 2100, 900}));
  EXPECT_EQ(s.MeanMicros(), 700);
}

TEST(Sample, MergeKeepsTheExtremesOfBoth) {
  Sample a{kBucket, 2, 0, 300, 800, 500};
  a.Merge(Sample{kBucket, 3, 2, 100, 600, 400});
  EXPECT_EQ(a, (Sample{kBucket, 5, 2, 100, 1400, 500}));

  // An empty side counts nothing, and its zero minimum is not a check time.
  Sample empty;
  empty.Merge(a);
  // The whole sample is compared, so the empty side must also have taken over the other's bucket:
  // it started with bucket 0 and ends with kBucket.
  EXPECT_EQ(empty, a);
  a.Merge(Sample{});
  EXPECT_EQ(a, (Sample{kBucket, 5, 2, 100, 1400, 500}));
}

// Each figure counts the checks that read it: a check without it neither
// drags the mean towards 0 nor makes the figure known.
TEST(Sample, FiguresCountOnlyTheChecksThatReadThem) {
  const std::optional<double> none;
  const struct {
    const char* name;
    std::vector<Figures> checks;
    std::optional<double> cpu, memory, hottest;
  } cases[] = {
      {"no figures at all", {{}, {}}, none, none, none},
      {"mean of those with it", {{10.0, 40.0, 50.0}, {}, {20.0, none, none}}, 15.0, 40.0, 50.0},
      {"zero is a reading", {{0.0, 0.0, 0.0}, {}}, 0.0, 0.0, 0.0},
      {"the hottest, not the mean",
       {{none, none, 40.0}, {none, none, 71.5}, {none, none, 55.0}},
       none,
       none,
       71.5},
      {"below zero stays below zero", {{none, none, -12.0}, {none, none, -3.0}}, none, none, -3.0},
      {"not finite is not a reading",
       {{std::nan(""), std::numeric_limits<double>::infinity(), std::nan("")}, {5.0, none, none}},
       5.0,
       none,
       none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s;
    for (const Figures& f : c.checks) s.Add(true, 100, f);
    // Every check counts here, whether or not it read a figure. In the mean case there are 3
    // checks but only 2 CPU readings, hence (10 + 20) / 2 = 15.
    EXPECT_EQ(s.Checks, static_cast<int64_t>(c.checks.size()));
    // Compared exactly although the sample keeps floats: the inputs and means in the table are
    // values a float holds without rounding. A case such as 0.1 would not compare equal.
    EXPECT_EQ(s.CPU(), c.cpu);
    EXPECT_EQ(s.Memory(), c.memory);
    EXPECT_EQ(s.Temperature(), c.hottest);
  }
}

TEST(Sample, MergeWeighsMeansByTheirChecksAndKeepsTheHottest) {
  Sample a;
  a.Add(true, 100, {.CPU = 10.0, .Temperature = 60.0});
  a.Add(true, 100, {.CPU = 20.0, .Temperature = 40.0});
  Sample b;
  b.Add(true, 100, {.CPU = 60.0, .Memory = 30.0, .Temperature = 50.0});
  Sample ab = a;
  ab.Merge(b);
  EXPECT_EQ(ab.CPU(), 30.0);  // (10 + 20 + 60) / 3, not (15 + 60) / 2
  // Only b read memory, so its single reading is divided by 1 and not by the 3 checks of the
  // merged sample.
  EXPECT_EQ(ab.Memory(), 30.0);
  EXPECT_EQ(ab.Temperature(), 60.0);

  // A side without figures leaves the other's as they were.
  Sample plain;
  plain.Add(false, 100);
  // Merged both ways round, as the side without figures may be the one merged into or the one
  // merged from.
  Sample merged = plain;
  merged.Merge(a);
  EXPECT_EQ(merged.CPU(), 15.0);
  EXPECT_EQ(merged.Memory(), std::nullopt);
  EXPECT_EQ(merged.Temperature(), 60.0);
  a.Merge(plain);
  EXPECT_EQ(a.CPU(), 15.0);
  EXPECT_EQ(a.Temperature(), 60.0);
  // The failed check raises the count from 2 to 3, while the CPU mean above stays 30 / 2.
  EXPECT_EQ(a.Checks, 3);
}

// Times before 1970 must round down as well: -1 belongs to the bucket starting at -kBucket, where
// plain integer division would give 0. The kT0 case works because kT0 is itself a multiple of
// kBucket.
TEST(BucketOf, FloorsToTheBucketStart) {
  const struct {
    Millis t, want;
  } cases[] = {
      {0, 0},
      {1, 0},
      {kBucket - 1, 0},
      {kBucket, kBucket},
      {kT0 + 59'999, kT0},
      {-1, -kBucket},
      {-kBucket, -kBucket},
      {-kBucket - 1, -2 * kBucket},
  };
  for (const auto& c : cases) EXPECT_EQ(BucketOf(c.t), c.want) << c.t;
}

TEST(Availability, CountsChecksOfBucketsInTheHalfOpenRange) {
  const std::vector<Sample> samples = {
      {0, 10, 0, 0, 0, 0},
      {kBucket, 10, 5, 0, 0, 0},
      {2 * kBucket, 20, 20, 0, 0, 0},
  };
  // Expected shares are written as quotients, successes over checks, because the result is
  // compared exactly. The whole range gives 10 + 5 + 0 of 40. A `to` one millisecond past a
  // bucket's start takes in that whole bucket: 5 + 0 of 30.
  const struct {
    Millis from, to;
    std::optional<double> want;
  } cases[] = {
      {0, 3 * kBucket, 15.0 / 40},
      // The bucket starting at `to` is left out, the one at `from` counts.
      {0, kBucket, 1.0},
      {kBucket, 2 * kBucket + 1, 5.0 / 30},
      {2 * kBucket, 3 * kBucket, 0.0},
      {3 * kBucket, 10 * kBucket, std::nullopt},
      {kBucket, kBucket, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Availability(samples, c.from, c.to), c.want) << c.from << ".." << c.to;
  }
  // A bucket without checks gives no share, rather than a division by zero or a share of 0.
  EXPECT_EQ(Availability({{0, 0, 0, 0, 0, 0}}, 0, kBucket), std::nullopt);
  // Checks that could not tell are left out: 4 of the 6 that told succeeded,
  // and a bucket of nothing but skipped checks tells nothing.
  Sample skipped{0, 10, 2, 0, 0, 0};
  skipped.Skipped = 4;
  EXPECT_EQ(Availability({skipped}, 0, kBucket), 4.0 / 6);
  skipped.Failures = 0;
  skipped.Skipped = 10;
  EXPECT_EQ(Availability({skipped}, 0, kBucket), std::nullopt);
}

TEST(HistoryCsv, QuotesAndDefusesFieldsFromOutside) {
  const std::vector<Event> events = {
      {kT0 + 999, State::Online, State::Offline, "dial tcp 10.0.0.1:8728: connection refused"},
      {kT0 - 60'000, std::nullopt, State::Online, ""},
      {kT0, State::Offline, State::Offline, "trap: \"bad\", retry\r\nlater"},
      {kT0, State::Online, State::Offline, "=HYPERLINK(\"http://x\")"},
      {0, State::Online, State::Offline, "-1"},
  };
  // The events are deliberately not in time order: without samples the lines come out in the order
  // given. The first one's 999 ms are dropped, a missing From is an empty field, and each event
  // ends in three empty figure fields. The apostrophe goes inside the quotes, and "-1" gets one
  // without needing quotes.
  EXPECT_EQ(HistoryCsv("core, \"north\"", events),
            "time,router,from,to,reason,cpu_percent,memory_percent,temperature_celsius\r\n"
            "2026-12-16T13:50:00Z,\"core, \"\"north\"\"\",online,offline,"
            "dial tcp 10.0.0.1:8728: connection refused,,,\r\n"
            "2026-12-16T13:49:00Z,\"core, \"\"north\"\"\",,online,,,,\r\n"
            "2026-12-16T13:50:00Z,\"core, \"\"north\"\"\",offline,offline,"
            "\"trap: \"\"bad\"\", retry\r\nlater\",,,\r\n"
            "2026-12-16T13:50:00Z,\"core, \"\"north\"\"\",online,offline,"
            "\"'=HYPERLINK(\"\"http://x\"\")\",,,\r\n"
            "1970-01-01T00:00:00Z,\"core, \"\"north\"\"\",online,offline,'-1,,,\r\n");

  // Only the first character decides on the apostrophe, so "a=b" stays as it is. A carriage return
  // also forces quotes, a tab does not.
  const struct {
    const char* router;
    const char* field;
  } routers[] = {
      {"=1+2", "'=1+2"},   {"+cmd", "'+cmd"}, {"@SUM(A1)", "'@SUM(A1)"}, {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""}, {"a=b", "a=b"},    {"plain", "plain"},        {"", ""},
  };
  for (const auto& r : routers) {
    EXPECT_EQ(HistoryCsv(r.router, {{0, std::nullopt, State::Online, ""}}),
              std::string(kHeader) + "1970-01-01T00:00:00Z," + r.field + ",,online,,,,\r\n")
        << r.router;
  }
  EXPECT_EQ(HistoryCsv("r", {}), kHeader);
}

// Samples go between the events in time order, each with the figures it
// knows; a sample without any figure makes no line.
TEST(HistoryCsv, SamplesWithFiguresJoinTheEventsInTimeOrder) {
  // Add is not told when a check was made, so the bucket has to be set by hand.
  auto withFigures = [](Millis bucket, std::vector<Figures> checks) {
    Sample s;
    s.Bucket = bucket;
    for (const Figures& f : checks) s.Add(true, 1000, f);
    return s;
  };
  // The first event shares its time with the second sample and must precede it. The second lies 1
  // ms after the fourth sample's bucket start, so it follows that sample although both print as
  // 14:05:00.
  const std::vector<Event> events = {
      {kT0 + kBucket, std::nullopt, State::Online, ""},
      {kT0 + 3 * kBucket + 1, State::Online, State::Offline, "timeout"},
  };
  const std::vector<Sample> samples = {
      withFigures(kT0, {{.CPU = 12.0, .Memory = 33.333, .Temperature = 41.0}}),
      withFigures(kT0 + kBucket, {{.CPU = 5.0}, {.CPU = 6.0}}),
      withFigures(kT0 + 2 * kBucket, {{}, {}}),  // no figures: no line
      withFigures(kT0 + 3 * kBucket, {{.Memory = 0.0, .Temperature = -3.5}}),
      withFigures(kT0 + 4 * kBucket, {{.Temperature = -0.01}}),
  };
  // Figures drop a trailing ".0" and round to one decimal: 33.333 becomes 33.3, and (5 + 6) / 2
  // gives 5.5. A memory reading of 0 prints as 0, not as an empty field, and -0.01 rounds to 0
  // without a minus sign. The bucket at 14:00 has no line.
  EXPECT_EQ(HistoryCsv("edge", events, samples),
            std::string(kHeader) +
                "2026-12-16T13:50:00Z,edge,,,,12,33.3,41\r\n"
                "2026-12-16T13:55:00Z,edge,,online,,,,\r\n"
                "2026-12-16T13:55:00Z,edge,,,,5.5,,\r\n"
                "2026-12-16T14:05:00Z,edge,,,,,0,-3.5\r\n"
                "2026-12-16T14:05:00Z,edge,online,offline,timeout,,,\r\n"
                "2026-12-16T14:10:00Z,edge,,,,,,0\r\n");
}

}  // namespace
}  // namespace korbo::history
