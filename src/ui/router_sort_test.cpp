// The table's order after random changes, against a plain sort of the same
// rows, over many seeds: every sort column, both directions, with and
// without "Problems first", while rows flap and are checked again.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ui/router_table_model.h"

namespace korbo::ui {
namespace {

using std::chrono::system_clock;

rows::Row randomRow(std::mt19937& rng, size_t i) {
  static const char* const kModels[] = {"RB5009", "CCR2004", "hAP ax3", "CHR"};
  static const char* const kUptimes[] = {"3d4h", "19w2d", "45m10s", "00:00:41", "1w"};
  static const char* const kErrors[] = {"mikrotik: connect to a: refused",
                                        "routerosapi: read reply for /login: unexpected EOF",
                                        "context deadline exceeded"};
  rows::Row r;
  r.Name = "router-" + std::to_string(rng() % 12);  // ties are common
  r.Address = "10.0.0." + std::to_string(i + 1);
  r.Key = r.Name + "|" + r.Address;
  const int last = static_cast<int>(rng() % 3);  // never, online, offline
  if (last == 1) {
    r.LastStatus = "Online";
    r.LastModel = kModels[rng() % 4];
    r.LastVersion = "7." + std::to_string(rng() % 20);
    r.Uptime = kUptimes[rng() % 5];
    // Figures, often unknown, often tied, some over the default thresholds;
    // kept while the router is checked again.
    if (rng() % 4 != 0) r.Health.CPULoad = static_cast<int64_t>(rng() % 5) * 25;
    if (rng() % 4 != 0) {
      const double t = static_cast<double>(static_cast<int>(rng() % 5) * 20 - 20);
      r.Health.Sensors = std::vector<mikrotik::Sensor>{
          {"cpu-temperature", mikrotik::SensorKind::kTemperature, "", t},
          {"psu1-state", mikrotik::SensorKind::kState, rng() % 5 == 0 ? "fail" : "ok", {}}};
    }
    if (rng() % 3 != 0) {
      r.Health.TotalMemory = 1024;
      r.Health.FreeMemory = rng() % 3 * 256;
    }
    if (rng() % 2 == 0) {
      r.Health.InstalledVersion = "7." + std::to_string(rng() % 3 + 14);
      r.Health.LatestVersion = "7.16";
    }
  } else if (last == 2) {
    r.LastStatus = "Offline";
    r.LastModel = r.LastVersion = "unknown";
    r.Error = kErrors[rng() % 3];
  }
  if (last != 0) {
    r.CheckedAt = system_clock::time_point(std::chrono::seconds(1'700'000'000 + rng() % 50));
    r.Latency = std::chrono::milliseconds(rng() % 40);
  }
  // The cells: the seed's texts while a check runs.
  if (rng() % 3 == 0) {
    r.Status = "Checking";
    r.Model = r.Version = "unknown";
    r.Detail = "Contacting router...";
  } else if (last == 1) {
    r.Status = "Online";
    r.Model = r.LastModel;
    r.Version = r.LastVersion;
    r.Detail = r.Uptime;
  } else if (last == 2) {
    r.Status = "Offline";
    r.Model = r.Version = "unknown";
    r.Detail = r.Error;
  } else {
    r.Status = "Unknown";
    r.Model = r.Version = "unknown";
  }
  return r;
}

// The source rows in the proxy's order, and as a plain sort puts them.
std::vector<int> shown(const RouterFilterModel& filter) {
  std::vector<int> out;
  for (int i = 0; i < filter.rowCount(); ++i) {
    out.push_back(filter.mapToSource(filter.index(i, 0)).row());
  }
  return out;
}
std::vector<int> plainSort(const RouterFilterModel& filter, int n) {
  std::vector<int> out(static_cast<size_t>(n));
  std::iota(out.begin(), out.end(), 0);
  std::stable_sort(out.begin(), out.end(), [&](int a, int b) { return filter.Before(a, b); });
  return out;
}

TEST(RouterSort, OrderHoldsThroughRandomChanges) {
  constexpr int kRows = 40, kSeeds = 150, kSteps = 25;
  for (int seed = 0; seed < kSeeds; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(static_cast<unsigned>(seed));
    RouterTableModel model;
    RouterFilterModel filter(&model);
    std::vector<rows::Row> initial;
    for (int i = 0; i < kRows; ++i) initial.push_back(randomRow(rng, static_cast<size_t>(i)));
    model.SetRows(initial);
    filter.sort(static_cast<int>(rng() % (RouterTableModel::kColumnCount + 1)) - 1,
                rng() % 2 ? Qt::AscendingOrder : Qt::DescendingOrder);
    filter.SetProblemsFirst(rng() % 2 == 0);
    for (int step = 0; step < kSteps; ++step) {
      rows::RowChanges changes{kRows, {}};
      const int changed = 1 + static_cast<int>(rng() % 8);
      for (int k = 0; k < changed; ++k) {
        const size_t i = rng() % kRows;
        changes.Rows.emplace_back(i, randomRow(rng, i));
      }
      ASSERT_TRUE(model.Apply(std::move(changes)));
      if (step % 10 == 9) filter.SetProblemsFirst(!filter.ProblemsFirst());
      ASSERT_EQ(shown(filter), plainSort(filter, kRows))
          << "step " << step << ", column " << filter.SortKey() << ", problems first "
          << filter.ProblemsFirst();
    }
  }
}

TEST(RouterSort, ARoundUnderWayMovesNoRow) {
  // Sorted by each column in turn, with problems first: turning every row
  // into "Checking" (as a round's start does) keeps the order.
  std::mt19937 rng(7);
  std::vector<rows::Row> before;
  while (before.size() < 30) {
    rows::Row r = randomRow(rng, before.size());
    if (r.Status != "Checking") before.push_back(r);
  }
  std::vector<rows::Row> checking = before;
  for (auto& r : checking) {
    r.Status = "Checking";
    r.Model = r.Version = "unknown";
    r.Detail = "Contacting router...";
  }
  for (int column = -1; column < RouterTableModel::kColumnCount; ++column) {
    SCOPED_TRACE(column);
    RouterTableModel model;
    RouterFilterModel filter(&model);
    model.SetRows(before);
    filter.sort(column);
    filter.SetProblemsFirst(true);
    const std::vector<int> order = shown(filter);
    model.SetRows(checking);
    EXPECT_EQ(shown(filter), order);
  }
}

}  // namespace
}  // namespace korbo::ui
