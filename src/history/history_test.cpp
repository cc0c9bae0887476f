#include "history/history.h"

#include <gtest/gtest.h>

#include "history/printers_test.h"

namespace korbo::history {
namespace {

// 2026-12-16T13:50:00Z
constexpr Millis kT0 = 1797429000000;

TEST(Sample, FirstCheckSetsMinimumAndMaximum) {
  Sample s;
  s.Add(true, 500);
  s.Add(false, 900);
  s.Add(true, 700);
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
  EXPECT_EQ(empty, a);
  a.Merge(Sample{});
  EXPECT_EQ(a, (Sample{kBucket, 5, 2, 100, 1400, 500}));
}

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
  EXPECT_EQ(Availability({{0, 0, 0, 0, 0, 0}}, 0, kBucket), std::nullopt);
}

TEST(EventsCsv, QuotesAndDefusesFieldsFromOutside) {
  const std::vector<Event> events = {
      {kT0 + 999, State::Online, State::Offline, "dial tcp 10.0.0.1:8728: connection refused"},
      {kT0 - 60'000, std::nullopt, State::Online, ""},
      {kT0, State::Offline, State::Offline, "trap: \"bad\", retry\r\nlater"},
      {kT0, State::Online, State::Offline, "=HYPERLINK(\"http://x\")"},
      {0, State::Online, State::Offline, "-1"},
  };
  EXPECT_EQ(EventsCsv("core, \"north\"", events),
            "time,router,from,to,reason\r\n"
            "2026-12-16T13:50:00Z,\"core, \"\"north\"\"\",online,offline,"
            "dial tcp 10.0.0.1:8728: connection refused\r\n"
            "2026-12-16T13:49:00Z,\"core, \"\"north\"\"\",,online,\r\n"
            "2026-12-16T13:50:00Z,\"core, \"\"north\"\"\",offline,offline,"
            "\"trap: \"\"bad\"\", retry\r\nlater\"\r\n"
            "2026-12-16T13:50:00Z,\"core, \"\"north\"\"\",online,offline,"
            "\"'=HYPERLINK(\"\"http://x\"\")\"\r\n"
            "1970-01-01T00:00:00Z,\"core, \"\"north\"\"\",online,offline,'-1\r\n");

  const struct {
    const char* router;
    const char* field;
  } routers[] = {
      {"=1+2", "'=1+2"},   {"+cmd", "'+cmd"}, {"@SUM(A1)", "'@SUM(A1)"}, {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""}, {"a=b", "a=b"},    {"plain", "plain"},        {"", ""},
  };
  for (const auto& r : routers) {
    EXPECT_EQ(EventsCsv(r.router, {{0, std::nullopt, State::Online, ""}}),
              std::string("time,router,from,to,reason\r\n1970-01-01T00:00:00Z,") + r.field +
                  ",,online,\r\n")
        << r.router;
  }
  EXPECT_EQ(EventsCsv("r", {}), "time,router,from,to,reason\r\n");
}

}  // namespace
}  // namespace korbo::history
