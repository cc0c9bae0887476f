// What keeping history costs: a day (or more) of rounds for thousands of
// routers fed to the recorder at simulated time, as fast as it takes them.
// Reports the writing thread's time per round and how much the database
// grows per router per day.
//
// Usage: history_bench [--routers N] [--hours H] [--interval S] [--db PATH]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "history/recorder.h"
#include "history/store.h"

namespace {

using korbo::history::Millis;
namespace fs = std::filesystem;

// Any failure counts as 0 bytes, so a path that does not exist, such as an absent "-wal" file,
// adds nothing to the total instead of stopping the run.
uintmax_t sizeOf(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

}  // namespace

int main(int argc, char** argv) {
  int routers = 5000;
  double hours = 24;
  int interval = 30;
  std::string db;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (opt == "--routers") {
      routers = std::stoi(next());
    } else if (opt == "--hours") {
      hours = std::stod(next());
    } else if (opt == "--interval") {
      interval = std::stoi(next());
    } else if (opt == "--db") {
      db = next();
    } else {
      fmt::print(stderr, "usage: history_bench [--routers N] [--hours H] [--interval S] [--db PATH]\n");
      return 2;
    }
  }
  // Stays empty when --db names a database; the clean-up at the end tests this, so only the
  // bench's own temporary directory is removed.
  fs::path dir;
  if (db.empty()) {
    dir = fs::temp_directory_path() / fmt::format("korbo-history-bench-{}", ::getpid());
    fs::create_directories(dir);
    db = (dir / "history.sqlite3").string();
  }

  std::vector<korbo::config::Router> list;
  for (int i = 0; i < routers; ++i) {
    korbo::config::Router r;
    r.Name = fmt::format("router-{:05}", i + 1);
    // 250 routers to each second octet keeps the addresses distinct: router 5000 has i = 4999 and
    // gets 10.19.249.1.
    r.Address = fmt::format("10.{}.{}.1", i / 250, i % 250);
    list.push_back(std::move(r));
  }

  const Millis start = 1'800'000'000'000;
  Millis now = start;
  // Guards `now`, which the loop below moves forward and the recorder reads through opts.Now.
  std::mutex mu;
  korbo::history::RecorderOptions opts;
  opts.Path = db;
  opts.Now = [&] {
    std::lock_guard lock(mu);
    return now;
  };
  size_t alerts = 0;
  opts.OnAlerts = [&](std::vector<korbo::history::Alert> a) { alerts += a.size(); };
  opts.Logf = [](std::string_view line) { fmt::print(stderr, "{}\n", line); };

  // A part round is dropped; the defaults give 24 * 3600 / 30 = 2880 rounds.
  const int rounds = static_cast<int>(hours * 3600 / interval);
  const auto wall0 = std::chrono::steady_clock::now();
  korbo::history::RecorderStats stats;
  {
    korbo::history::Recorder rec(opts);
    for (int r = 0; r < rounds; ++r) {
      // Starting from Millis keeps the product out of int, which 25 days in milliseconds would
      // overflow. Round 2 at 30 s is start + 60,000.
      const Millis at = start + Millis(r) * interval * 1000;
      {
        std::lock_guard lock(mu);
        now = at;
      }
      // The round arrives in batches, as the service sends it.
      constexpr size_t kBatch = 500;
      // 5000 routers make ten batches, and only the tenth, where `last` reaches the list's size,
      // carries RoundDone.
      for (size_t first = 0; first < list.size(); first += kBatch) {
        korbo::monitor::Changes c;
        c.Count = list.size();
        const size_t last = std::min(list.size(), first + kBatch);
        c.RoundDone = last == list.size();
        for (size_t i = first; i < last; ++i) {
          korbo::monitor::Status s;
          // Adding i staggers the outages: router index 0 is down in rounds 0 to 3, index 100 in
          // rounds 140 to 143. The 240 rounds are two hours only at the default 30 s interval.
          s.Router = list[i];
          // One router in a hundred goes down for four rounds every two hours.
          s.Online = !(i % 100 == 0 && (r + static_cast<int>(i)) % 240 < 4);
          if (!s.Online) s.Error = "dial tcp 10.0.0.1:8728: connection refused";
          s.CheckedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(at));
          // Repeatable spread from 4 to just under 44 ms: i = 0, r = 1 gives 4000 + 104729 % 40000
          // = 28,729 us.
          s.Latency = std::chrono::microseconds(4000 + (i * 7919 + r * 104729) % 40000);
          c.Statuses.emplace_back(i, std::move(s));
        }
        rec.Observe(c);
      }
      rec.FlushAndWait();
    }
    // Copied out while the recorder still exists; the block's end destroys it before the wall time
    // and the file sizes are taken.
    stats = rec.Stats();
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  // SQLite's write-ahead log can hold pages not yet copied into the main file, so both count.
  const uintmax_t bytes = sizeOf(db) + sizeOf(db + "-wal");
  // Taken from the whole rounds run, not from --hours, so that a dropped part round does not skew
  // the bytes per day.
  const double days = rounds * double(interval) / 86400.0;

  fmt::print("history_bench: {} routers, {} rounds every {} s ({:.2f} simulated days), {:.1f} s\n",
             routers, rounds, interval, days, wall);
  fmt::print("  writes: {} transactions, {} rows\n", stats.Rounds, stats.Rows);
  fmt::print("  writing thread per round: mean {:.3f} ms, slowest transaction {:.1f} ms\n",
             std::chrono::duration<double, std::milli>(stats.Busy).count() / rounds,
             std::chrono::duration<double, std::milli>(stats.Slowest).count());
  fmt::print("  database: {:.1f} MiB, {:.0f} bytes per router per day\n",
             double(bytes) / (1 << 20), double(bytes) / routers / days);
  fmt::print("  alerts raised: {}\n", alerts);
  if (!dir.empty()) fs::remove_all(dir);
  return 0;
}
