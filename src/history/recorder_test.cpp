/*
 * Drives a Recorder through its public calls and checks the alerts, events, samples and counters
 * that come out. Rounds puts the real service and simulated routers in front of it, while
 * HealthRounds and `checked` build the notifications by hand, at times the test picks. Alerts
 * arrive on the recorder thread, so what the callbacks collect sits behind a mutex and is read
 * after FlushAndWait. With the default thresholds a router must fail two checks in a row to count
 * as down, which is why scenarios have a quiet round before the one that alerts. Tests of
 * persistence end one recorder and open a second one on the same file.
 */
#include "history/recorder.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <asio/error.hpp>
#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>

#include "alerts/silences.h"
#include "base/mutex.h"
#include "history/printers_test.h"
#include "history/store.h"
#include "net/conn.h"
#include "proxy/proxy.h"
#include "routersim/routersim.h"
#include "rows/cause.h"
#include "tests/support/process.h"
#include "tests/support/testing.h"

namespace korbo::history {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Serve gives this one password to every simulated router.
constexpr const char* kPassword = "history-test";

// What the user reads of an alert: these tests hold the texts, the tracker's
// hold the kinds and router lists.
Alert textOf(Alert a) { return {std::move(a.Title), std::move(a.Text)}; }

// Routers on the simulator checked by the real service, one round at a time,
// with the recorder listening as the program's does.
class Rounds {
 public:
  // The recorder must exist before the subscription, since the callback uses it at once. Nothing
  // is checked yet: the service starts with the first Run.
  Rounds(routersim::Simulator& sim, std::string dbPath, net::DialFunc dial = nullptr,
         std::function<bool(const std::string&)> silenced = nullptr)
      : sim_(sim) {
    RecorderOptions opts;
    opts.Path = std::move(dbPath);
    opts.Silenced = std::move(silenced);
    opts.OnAlerts = [this](std::vector<Alert> alerts) {
      // Alerts come on the recorder thread while Run reads them on the test's, hence the lock.
      base::MutexLock lock(mu_);
      for (auto& a : alerts) alerts_.push_back(textOf(std::move(a)));
    };
    recorder_ = std::make_unique<Recorder>(std::move(opts));
    std::tie(token_, cancel_) = base::WithCancel(base::Token::Background());
    service_ = monitor::Service::New(sim.Entries(), 1h, 3s, nullptr, std::move(dial), nullptr);
    // The recorder gets the notification before the round is counted. A Run that wakes on the
    // count can therefore rely on FlushAndWait to cover the whole round; counting first would let
    // it flush too early and miss the round's alerts.
    unsubscribe_ = service_->SubscribeChanges([this](const monitor::Changes& c) {
      recorder_->Observe(c);
      // A round may arrive in several notifications; just the one that ends it counts.
      if (!c.RoundDone) return;
      base::MutexLock lock(mu_);
      ++rounds_;
      cv_.NotifyAll();
    });
  }
  // The change callback uses recorder_ and mu_, so the service is stopped and the subscription
  // ended here, before the members are destroyed.
  ~Rounds() {
    cancel_();
    service_->Stop();
    unsubscribe_();
  }

  // Runs one round with the routers whose indexes are in `down` refusing
  // connections; returns the alerts it raised.
  std::vector<Alert> Run(std::vector<size_t> down = {}) {
    // Every router gets a fresh set of faults, so one that refused in the last round and is not in
    // `down` now answers again.
    for (size_t i = 0; i < sim_.Size(); ++i) {
      routersim::Faults f;
      f.Refuse = std::find(down.begin(), down.end(), i) != down.end();
      EXPECT_FALSE(sim_.Router(i).SetFaults(f));
    }
    // The wait below ends once rounds_ exceeds `before`. Normally that is the count right now;
    // after SetDial it is the count from before that call, because its round may already be over.
    int before;
    bool requested;
    {
      base::MutexLock lock(mu_);
      requested = requestedAt_.has_value();
      before = requestedAt_.value_or(rounds_);
      requestedAt_.reset();
      // After SetDial the alerts were cleared there. Clearing them again here could throw away
      // those of a round that has already finished.
      if (!requested) alerts_.clear();
    }
    // The first call starts the service and takes the round that brings; later calls ask for one,
    // unless SetDial already did.
    if (!started_) {
      started_ = true;
      service_->Start(token_);
    } else if (!requested) {
      service_->Refresh();
    }
    {
      // The loop goes back to waiting after a wake-up that brought no new round. If none ends
      // within 30 s the wait gives up and the expectation fails instead of the test hanging.
      const auto until = std::chrono::steady_clock::now() + 30s;
      base::MutexLock lock(mu_);
      while (rounds_ <= before && cv_.WaitUntil(mu_, until)) {
      }
      EXPECT_TRUE(rounds_ > before);
    }
    // The round's end is no sign that its alerts were delivered, as that happens on the recorder
    // thread. mu_ must not be held here: OnAlerts takes it, and the flush would wait for a
    // callback that waits for the lock.
    recorder_->FlushAndWait();
    base::MutexLock lock(mu_);
    return alerts_;
  }

  Recorder& recorder() { return *recorder_; }
  monitor::Service& service() { return *service_; }

  // A new dial function asks for a round of its own; the next Run waits for
  // that one instead of asking again, since a second request arriving while
  // it runs would start one more round behind the test's back.
  void SetDial(net::DialFunc dial) {
    {
      // The count is noted before the service is told, since the new round could otherwise end
      // unnoticed in between. The lock is released first because the change callback needs it.
      base::MutexLock lock(mu_);
      requestedAt_ = rounds_;
      alerts_.clear();
    }
    service_->SetDial(std::move(dial));
  }

 private:
  routersim::Simulator& sim_;
  // Declared before service_, so it is destroyed after it and outlives whatever still feeds it.
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<monitor::Service> service_;
  std::function<void()> unsubscribe_;
  base::Token token_;
  base::CancelFunc cancel_;
  bool started_ = false;
  base::Mutex mu_;
  base::CondVar cv_;
  // Rounds finished so far, counted by notifications with RoundDone.
  int rounds_ GUARDED_BY(mu_) = 0;
  // The value of rounds_ when SetDial asked for a round; empty when no such round is waiting for a
  // Run to take it.
  std::optional<int> requestedAt_ GUARDED_BY(mu_);
  // What was raised since the last clearing, by title and text alone.
  std::vector<Alert> alerts_ GUARDED_BY(mu_);
};

// Starts a simulator with this many sample routers; index 0 is "sim-0001" in the alerts. A failed
// start is reported with EXPECT, which does not end the test, so callers must check the pointer
// before using it.
std::unique_ptr<routersim::Simulator> Serve(int routers) {
  std::vector<routersim::RouterDef> defs;
  for (int i = 0; i < routers; ++i) {
    defs.push_back(routersim::SampleRouter(i));
    defs.back().Password = kPassword;
  }
  auto sim = routersim::Simulator::Start({.Routers = std::move(defs), .Threads = 1});
  EXPECT_FALSE(sim.err) << sim.err.Text();
  return std::move(sim.value);
}

// Built by the function that words the cause for the user, so the tests follow a change of that
// wording.
const std::string kRefusedReason(rows::Explain(rows::Cause::kRefused));

TEST(Recorder, ConfirmsChangesOverTwoChecksAndBatchesARound) {
  using Downs = std::vector<size_t>;
  // The indexes of the routers that refuse connections in one round.
  struct Case {
    const char* what;
    int routers;
    std::vector<Downs> rounds;
    std::vector<std::vector<Alert>> want;  // per round
  };
  // An alert is due in the second failing round in a row, so {0}, {} raises nothing and {0}, {0}
  // raises in the latter. A joint title names three routers and counts the rest, 5 - 3 = 2, while
  // the text lists all five. In the last case router 1 fails from its first check on; with no
  // online status before it, its being offline is no change.
  const Case cases[] = {
      {"one lost check changes nothing", 1, {{}, {0}, {}, {}}, {{}, {}, {}, {}}},
      {"down for two checks, then back for two",
       1,
       {{}, {0}, {0}, {}, {}},
       {{}, {}, {{"Router down: sim-0001", kRefusedReason}}, {}, {/* checked below */}}},
      {"many at once make one notification",
       5,
       {{}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
       {{},
        {},
        {{"5 routers went offline: sim-0001, sim-0002, sim-0003 and 2 more",
          fmt::format("sim-0001: {0}\nsim-0002: {0}\nsim-0003: {0}\nsim-0004: {0}\nsim-0005: {0}",
                      kRefusedReason)}}}},
      {"never seen online is no news", 2, {{1}, {1}, {1}}, {{}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sim = Serve(c.routers);
    ASSERT_TRUE(sim);
    // The empty path keeps no history: confirming changes and raising alerts must work without a
    // database.
    Rounds rounds(*sim, "");
    for (size_t r = 0; r < c.rounds.size(); ++r) {
      SCOPED_TRACE(r);
      const auto alerts = rounds.Run(c.rounds[r]);
      // How long the outage lasted depends on the real time the rounds took, so this one text is
      // matched by pattern. The case is found by its name, so renaming it sends round 4 to the
      // plain comparison with an empty placeholder, which fails.
      if (std::string(c.what).starts_with("down for two") && r == 4) {
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].Title, "Router back: sim-0001");
        EXPECT_THAT(alerts[0].Text, ::testing::MatchesRegex("Down for [0-9]+ s\\."));
        continue;
      }
      EXPECT_EQ(alerts, c.want[r]);
    }
  }
}

// The same database file serves two recorders one after the other. The second must take over
// status, start of the outage and last time online from the first, and must not raise the outage
// again.
TEST(Recorder, ARestartRemembersWhoWasDownAndSinceWhen) {
  korbo::testing::TempDir dir;
  const std::string db = (dir.path() / "state" / "history.sqlite3").string();
  auto sim = Serve(2);
  ASSERT_TRUE(sim);
  const std::string key = sim->Entries()[0].Key();
  Known before;
  {
    // The block ends this recorder, and with that writes what it still holds, before the next one
    // opens the file.
    Rounds rounds(*sim, db);
    rounds.Run();
    rounds.Run({0});
    EXPECT_THAT(rounds.Run({0}), ElementsAre(Alert{"Router down: sim-0001", kRefusedReason}));
    std::promise<base::Result<RouterHistory>> got;
    // The answer comes on the recorder thread; the promise carries it over to the waiting test.
    rounds.recorder().Query(key, [&](base::Result<RouterHistory> h) { got.set_value(h); });
    auto h = got.get_future().get();
    ASSERT_FALSE(h.err) << h.err.Text();
    ASSERT_TRUE(h.value.Current);
    before = *h.value.Current;
    EXPECT_EQ(before.Status, State::Offline);
  }
  // Down when Korbo last ran and down now: not news, and still down since then.
  Rounds rounds(*sim, db);
  // Router 0 is already offline in the database, so its failure is no change. Router 1 was online
  // and this is its first failed check, which needs a second to count.
  EXPECT_THAT(rounds.Run({0, 1}), IsEmpty());
  EXPECT_THAT(rounds.Run({0, 1}), ElementsAre(Alert{"Router down: sim-0002", kRefusedReason}));
  std::promise<base::Result<RouterHistory>> got;
  rounds.recorder().Query(key, [&](base::Result<RouterHistory> h) { got.set_value(h); });
  auto h = got.get_future().get();
  ASSERT_FALSE(h.err) << h.err.Text();
  ASSERT_TRUE(h.value.Current);
  EXPECT_EQ(h.value.Current->Status, State::Offline);
  // Both times come from the first run. Had the restart begun a new outage, Since would be later
  // than before.
  EXPECT_EQ(h.value.Current->Since, before.Since);
  EXPECT_EQ(h.value.Current->LastOnline, before.LastOnline);
  // Recent has the newest event first: the outage at index 0, and at the back the first status the
  // router ever had, which has no From.
  ASSERT_GE(h.value.Recent.size(), 2u);
  EXPECT_EQ(h.value.Recent[0].To, State::Offline);
  EXPECT_EQ(h.value.Recent[0].From, State::Online);
  EXPECT_EQ(h.value.Recent[0].Error.empty(), false);
  EXPECT_EQ(h.value.Recent.back().From, std::nullopt);
}

// Statuses as the service would send them, at times the test chooses.
monitor::Changes checked(const std::vector<std::pair<config::Router, bool>>& routers, Millis at,
                         std::chrono::milliseconds took, bool roundDone = true) {
  monitor::Changes c;
  // Count is the length of the list given here, so a router left out counts as gone from the list;
  // the test of forgotten routers rests on this.
  c.Count = routers.size();
  c.RoundDone = roundDone;
  for (size_t i = 0; i < routers.size(); ++i) {
    monitor::Status s;
    s.Router = routers[i].first;
    s.Online = routers[i].second;
    s.CheckedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(at));
    s.Latency = took;
    // This sets the text alone. Tests in which the cause of a failure matters must fill in Err
    // themselves.
    if (!s.Online) s.Error = "dial tcp: connection refused";
    c.Statuses.emplace_back(i, std::move(s));
  }
  return c;
}

// A recorder over `db` whose alerts are collected; rounds of one router
// with the figures a check read.
class HealthRounds {
 public:
  // Takes the thresholds for this recorder; an empty `db` runs it without a database.
  HealthRounds(const std::string& db, config::Alerts thresholds,
               std::function<bool(const std::string&)> silenced = nullptr) {
    RecorderOptions opts;
    opts.Path = db;
    opts.Thresholds = thresholds;
    opts.Silenced = std::move(silenced);
    opts.OnAlerts = [this](std::vector<Alert> alerts) {
      base::MutexLock lock(mu_);
      for (auto& a : alerts) alerts_.push_back(textOf(std::move(a)));
    };
    recorder_ = std::make_unique<Recorder>(std::move(opts));
  }
  // One check of the router, always online, so whatever is raised comes from `info`. Checks are a
  // minute apart on the check's own timestamps, which fixes the durations in the alert texts
  // without any real waiting.
  std::vector<Alert> Run(const mikrotik::DeviceInfo& info) {
    at_ += 60'000;
    monitor::Changes c = checked({{router_, true}}, at_, 5ms);
    c.Statuses[0].second.Info = info;
    {
      // Cleared before Observe, as the recorder thread may deliver the alerts before Observe even
      // returns.
      base::MutexLock lock(mu_);
      alerts_.clear();
    }
    recorder_->Observe(c);
    recorder_->FlushAndWait();
    base::MutexLock lock(mu_);
    return alerts_;
  }
  Recorder& recorder() { return *recorder_; }

 private:
  config::Router router_{.Name = "Core-1", .Address = "10.0.0.1"};
  // Time of the last check, in Unix milliseconds; Run adds 60'000 before it uses it.
  Millis at_ = 1'700'000'000'000;
  std::unique_ptr<Recorder> recorder_;
  base::Mutex mu_;
  std::vector<Alert> alerts_ GUARDED_BY(mu_);
};

TEST(Recorder, HealthAlertsComeFromTheFiguresAndAnUpdateOncePerVersion) {
  korbo::testing::TempDir dir;
  const std::string db = (dir.path() / "history.sqlite3").string();
  mikrotik::DeviceInfo info;
  info.CurrentFirmware = "7.15";
  info.UpgradeFirmware = "7.16";
  info.Health.CPULoad = 97;
  // Of the two temperatures 58 exceeds the threshold of 50 and 41 does not, so a single alert is
  // expected and it carries 58. The state sensors have no number and are judged by their value:
  // "fail" alerts, "ok" does not.
  info.Health.Sensors = std::vector<mikrotik::Sensor>{
      {"cpu-temperature", mikrotik::SensorKind::kTemperature, "58", 58.0},
      {"board-temperature1", mikrotik::SensorKind::kTemperature, "41", 41.0},
      {"psu1-state", mikrotik::SensorKind::kState, "ok", std::nullopt},
      {"psu2-state", mikrotik::SensorKind::kState, "fail", std::nullopt},
  };
  info.Health.InstalledVersion = "7.15.3";
  info.Health.LatestVersion = "7.16.2";
  info.Health.Channel = "stable";
  // Compared as a list, so the order counts: power supply, CPU, temperature, and then the update.
  const std::vector<Alert> raised = {
      {"Power supply failed: Core-1", "psu2-state: fail"},
      {"CPU high: Core-1", "CPU load 97 % (threshold 90 %)"},
      {"Temperature high: Core-1", "Temperature 58 °C (threshold 50 °C)"},
  };
  // The update is kept apart because it is announced once per version, even across a restart,
  // while the conditions in `raised` are raised anew by each recorder.
  std::vector<Alert> firstTime = raised;
  firstTime.push_back(
      {"Update available: Core-1", "RouterOS 7.15.3 → 7.16.2, firmware 7.15 → 7.16"});
  {
    // The first check with these figures is not yet confirmed, the second raises everything, and
    // the third repeats nothing that is already raised.
    HealthRounds rounds(db, {.CPUPercent = 90, .TemperatureCelsius = 50});
    EXPECT_THAT(rounds.Run(info), IsEmpty());
    EXPECT_EQ(rounds.Run(info), firstTime);
    EXPECT_THAT(rounds.Run(info), IsEmpty());
    // Raised thresholds clear what the same figures raised, two checks on.
    rounds.recorder().SetThresholds({.CPUPercent = 98, .TemperatureCelsius = 60});
    EXPECT_THAT(rounds.Run(info), IsEmpty());
    // With limits of 98 and 60 the same 97 % and 58 °C are normal, and the second such check ends
    // both conditions. The fourth check is the first normal one, three minutes after the first
    // high one, hence "High for 3 min". The failed power supply has no threshold and stays raised,
    // silently.
    EXPECT_EQ(rounds.Run(info),
              (std::vector<Alert>{
                  {"CPU back to normal: Core-1", "High for 3 min; now 97 %."},
                  {"Temperature back to normal: Core-1", "High for 3 min; now 58 °C."},
              }));
  }
  // After a restart the update is not news again; the conditions are.
  HealthRounds rounds(db, {.CPUPercent = 90, .TemperatureCelsius = 50});
  EXPECT_THAT(rounds.Run(info), IsEmpty());
  // The update is missing although the figures are the same: the database remembers that this
  // version was announced.
  EXPECT_EQ(rounds.Run(info), raised);
  // A newer version is.
  info.Health.LatestVersion = "7.17";
  EXPECT_THAT(rounds.Run(info), IsEmpty());
  // The text names just what is new. The firmware step from 7.15 to 7.16 was announced before and
  // is left out, and the other conditions are still raised, so they stay quiet.
  EXPECT_EQ(rounds.Run(info),
            (std::vector<Alert>{{"Update available: Core-1", "RouterOS 7.15.3 → 7.17"}}));
}

TEST(Recorder, ASilencedRoutersHealthRaisesNoAlert) {
  mikrotik::DeviceInfo info;
  info.Health.CPULoad = 97;
  info.Health.InstalledVersion = "7.15.3";
  info.Health.LatestVersion = "7.16.2";
  // Everything is silenced, and the figures would otherwise raise both a CPU and an update alert.
  // There is no database, so silencing must not depend on one.
  HealthRounds rounds("", {.CPUPercent = 90}, [](const std::string&) { return true; });
  EXPECT_THAT(rounds.Run(info), IsEmpty());
  EXPECT_THAT(rounds.Run(info), IsEmpty()) << "raised, as the second check confirms it";
}

TEST(Recorder, AvailabilityAndCheckTimesComeFromTheRecordedSamples) {
  korbo::testing::TempDir dir;
  const std::string db = (dir.path() / "history.sqlite3").string();
  config::Router edge;
  edge.Name = "edge";
  edge.Address = "10.0.0.1";
  // Two days of checks every minute: up for the first day and a half, then
  // failing one check in four.
  const Millis start = 1'800'000'000'000 - 1'800'000'000'000 % kBucket;
  const Millis minute = 60'000;
  const int checks = 2 * 24 * 60;
  Millis clock = start;
  // The recorder may ask for the time from its own thread while the loop moves the clock on.
  std::mutex mu;
  RecorderOptions opts;
  opts.Path = db;
  opts.Now = [&] {
    std::lock_guard lock(mu);
    return clock;
  };
  int failed = 0;
  {
    Recorder rec(opts);
    for (int i = 0; i < checks; ++i) {
      const Millis at = start + i * minute;
      {
        std::lock_guard lock(mu);
        clock = at;
      }
      // Of 2880 checks the first 2160 succeed. From there on each i divisible by 4 fails, 720 / 4
      // = 180 failures, all in the second day. Expected are 1 - 180/1440 = 0.875 for the day and 1
      // - 180/2880 = 0.9375 for the week.
      const bool ok = i < checks * 3 / 4 || i % 4 != 0;
      failed += ok ? 0 : 1;
      // The times run through 10, 11, 12, 13 and 14 ms within each bucket, so every bucket has the
      // same minimum and maximum. This includes check 2160, which fails at 10 ms: the time of a
      // failed check counts too.
      rec.Observe(checked({{edge, ok}}, at, std::chrono::milliseconds(10 + i % 5)));
    }
    rec.FlushAndWait();
  }
  // A restart in between: what was in memory was written on the way out.
  Recorder rec(opts);
  std::promise<base::Result<RouterHistory>> got;
  rec.Query(edge.Key(), [&](base::Result<RouterHistory> h) { got.set_value(h); });
  auto h = got.get_future().get();
  ASSERT_FALSE(h.err) << h.err.Text();
  ASSERT_TRUE(h.value.Day && h.value.Week);
  // Every failure falls within the last 24 hours, which hold about 1440
  // checks (give or take the bucket at the window's edge).
  EXPECT_NEAR(*h.value.Day, 1.0 - failed / 1440.0, 0.01);
  EXPECT_NEAR(*h.value.Week, 1.0 - failed / double(checks), 0.001);
  ASSERT_FALSE(h.value.LastDay.empty());
  // A day has 24 * 12 = 288 buckets of five minutes, and one more can be cut by the window's edge.
  EXPECT_LE(h.value.LastDay.size(), 24u * 12u + 1u);
  for (const Sample& s : h.value.LastDay) {
    EXPECT_EQ(s.Checks, 5) << s.Bucket;
    EXPECT_EQ(s.MinMicros, 10'000);
    EXPECT_EQ(s.MaxMicros, 14'000);
  }
}

config::Router named(const std::string& name, const std::string& address) {
  config::Router r;
  r.Name = name;
  r.Address = address;
  return r;
}

// Turns a call that answers through a callback into one that waits for the answer. It must not be
// used inside a recorder callback: the answer comes on that same thread, which would then wait for
// itself.
template <class T>
T await(std::function<void(std::function<void(T)>)> ask) {
  std::promise<T> got;
  ask([&](T v) { got.set_value(std::move(v)); });
  return got.get_future().get();
}

base::Result<RouterHistory> queryOf(Recorder& rec, const std::string& key) {
  return await<base::Result<RouterHistory>>([&](auto done) { rec.Query(key, std::move(done)); });
}

// A check's health as the reading gives it.
mikrotik::Health healthOf(std::optional<int64_t> cpu, std::optional<uint64_t> freeMemory,
                          std::vector<double> temperatures) {
  mikrotik::Health h;
  h.CPULoad = cpu;
  // With a total of 1000 the share in use is easy to read off: 600 free is 40 %, 750 free is 25 %.
  // Without a free figure the total is left out as well, as if memory had not been read.
  if (freeMemory) {
    h.FreeMemory = freeMemory;
    h.TotalMemory = 1000;
  }
  // The list is always present, if empty, so a check without temperatures is one that read its
  // sensors and found none.
  h.Sensors.emplace();
  for (double t : temperatures) {
    h.Sensors->push_back({.Name = "board-temperature1",
                          .Kind = mikrotik::SensorKind::kTemperature,
                          .Value = fmt::format("{}", t),
                          .Number = t});
  }
  return h;
}

// Checks called off as the program stops (the service's round cancelled)
// are neither failures nor a first status: a router checked once, then
// stopped on twice, has one good check and no event beyond its first.
TEST(Recorder, ChecksCalledOffAtAStopAreNotRecorded) {
  korbo::testing::TempDir dir;
  // `edge` is seen online first and `fresh` never is, so the two show that a cancelled check makes
  // neither a change nor a first status.
  config::Router edge, fresh;
  edge.Name = "edge";
  edge.Address = "10.0.0.1";
  fresh.Name = "fresh";
  fresh.Address = "10.0.0.2";
  RecorderOptions opts;
  opts.Path = (dir.path() / "history.sqlite3").string();
  std::vector<Alert> alerts;
  std::mutex mu;
  opts.OnAlerts = [&](std::vector<Alert> a) {
    std::lock_guard lock(mu);
    for (auto& one : a) alerts.push_back(std::move(one));
  };
  // Declared after the list and the mutex that its callback uses, so it is destroyed before them;
  // its destructor still writes and ends the thread.
  Recorder rec(opts);
  const Millis at = 1'800'000'000'000;
  rec.Observe(checked({{edge, true}}, at, 5ms));
  // Two rounds, because two ordinary failures in a row would confirm `edge` as down and raise an
  // alert.
  for (Millis later : {at + 30'000, at + 60'000}) {
    monitor::Changes stopped = checked({{edge, false}, {fresh, false}}, later, 5ms);
    // `checked` gives an ordinary refused connection. Here the error wraps kCanceled, which is
    // what tells a check that was called off from one that failed.
    for (auto& [i, s] : stopped.Statuses) {
      s.Err = base::Wrapf(base::kCanceled, "mikrotik: connect to {}: {}", s.Router.DisplayName(),
                          base::kCanceled.Text());
      s.Error = s.Err.Text();
    }
    rec.Observe(stopped);
  }
  rec.FlushAndWait();
  auto h = queryOf(rec, edge.Key());
  ASSERT_FALSE(h.err) << h.err.Text();
  ASSERT_EQ(h.value.LastDay.size(), 1u);
  EXPECT_EQ(h.value.LastDay[0].Checks, 1);
  EXPECT_EQ(h.value.LastDay[0].Failures, 0);
  ASSERT_TRUE(h.value.Current);
  EXPECT_EQ(h.value.Current->Status, State::Online);
  auto f = queryOf(rec, fresh.Key());
  ASSERT_FALSE(f.err) << f.err.Text();
  // Not even a sample is left of `fresh`: a cancelled check is not counted at all, neither as good
  // nor as failed.
  EXPECT_TRUE(f.value.LastDay.empty());
  EXPECT_FALSE(f.value.Current);
  std::lock_guard lock(mu);
  EXPECT_THAT(alerts, IsEmpty());
}

// The figures of the checks reach the day's samples, the week before stays
// out of the day, the open bucket is part of the answer before it is
// written, and a failed check's figures are not taken.
TEST(Recorder, SamplesCarryTheFiguresOfTheirChecks) {
  korbo::testing::TempDir dir;
  config::Router edge;
  edge.Name = "edge";
  edge.Address = "10.0.0.1";
  const Millis start = 1'800'000'000'000 - 1'800'000'000'000 % kBucket;
  Millis clock = start;
  std::mutex mu;
  RecorderOptions opts;
  opts.Path = (dir.path() / "history.sqlite3").string();
  opts.Now = [&] {
    std::lock_guard lock(mu);
    return clock;
  };
  Recorder rec(opts);
  struct Check {
    Millis at;
    bool online;
    mikrotik::Health health;
  };
  const Millis old = start - kDay - kBucket;  // a bucket just out of the day
  // Each entry is one check with its own time. The three from `start` on share a bucket, the last
  // opens the next one, and the first lies too far back for the day but still belongs in the
  // export.
  const Check checks[] = {
      {old, true, healthOf(90, 100, {80})},
      {start, true, healthOf(10, 600, {40, 55})},  // 40 % of memory in use
      {start + 60'000, true, healthOf(20, std::nullopt, {})},
      // Figures left with a failed check are not what it read.
      {start + 120'000, false, healthOf(100, 0, {99})},
      {start + kBucket, true, healthOf(std::nullopt, 750, {-7})},
  };
  for (const Check& c : checks) {
    {
      std::lock_guard lock(mu);
      clock = c.at;
    }
    monitor::Changes changes = checked({{edge, c.online}}, c.at, 5ms);
    changes.Statuses[0].second.Info.Health = c.health;
    rec.Observe(changes);
  }
  rec.FlushAndWait();

  auto h = queryOf(rec, edge.Key());
  ASSERT_FALSE(h.err) << h.err.Text();
  ASSERT_EQ(h.value.LastDay.size(), 2u);
  const Sample& first = h.value.LastDay[0];
  EXPECT_EQ(first.Bucket, start);
  EXPECT_EQ(first.Checks, 3);
  // The mean of the good checks that had a figure, (10 + 20) / 2. The 100 of the failed check
  // would have made it 43.3.
  EXPECT_EQ(first.CPU(), 15.0);
  // One check in the bucket read the memory, (1000 - 600) / 1000; checks without the figure do not
  // pull the mean down.
  EXPECT_EQ(first.Memory(), 40.0);
  // The highest temperature, not the mean of 40 and 55, and not the 99 left with the failed check.
  EXPECT_EQ(first.Temperature(), 55.0);
  const Sample& open = h.value.LastDay[1];  // not written yet
  EXPECT_EQ(open.Bucket, start + kBucket);
  // No check in this bucket read the CPU, so there is no value, which is not the same as a load of
  // 0.
  EXPECT_EQ(open.CPU(), std::nullopt);
  EXPECT_EQ(open.Memory(), 25.0);
  // Below zero is a valid reading and must not be taken for a missing one.
  EXPECT_EQ(open.Temperature(), -7.0);

  // Export is not limited to a day: it adds the old bucket to the two that Query gave, the
  // unwritten one included.
  auto kept =
      await<base::Result<Kept>>([&](auto done) { rec.Export(edge.Key(), std::move(done)); });
  ASSERT_FALSE(kept.err) << kept.err.Text();
  ASSERT_EQ(kept.value.Samples.size(), 3u);
  EXPECT_EQ(kept.value.Samples[0].Bucket, old);
  EXPECT_EQ(kept.value.Samples[0].CPU(), 90.0);
  EXPECT_EQ(kept.value.Samples[1], first);
  EXPECT_EQ(kept.value.Samples[2], open);
  // One failed check between good ones is not confirmed, so the first status remains the only
  // event.
  ASSERT_EQ(kept.value.Events.size(), 1u);
  EXPECT_EQ(kept.value.Events[0].To, State::Online);
}

// How one check ended, as the parts below the recorder report it.
enum class Outcome { kOk, kRefused, kProxyLogin, kProxyDown, kNameServer, kNoNetwork };

base::Error errorOf(Outcome o) {
  const std::string proxy = "10.0.0.5:1080";
  // The inner error says how the proxy failed and the outer one which proxy it was. The recorder
  // is expected to find both as payloads in the chain, so the text is there for people to read.
  auto viaProxy = [&](std::string text, net::ProxyFailure::Kind kind) {
    base::Error inner = base::Error::WithPayload(text, net::ProxyFailure{kind});
    return base::Error::WithPayload(std::move(text), net::ViaProxy{proxy}, inner);
  };
  switch (o) {
    case Outcome::kOk:
      return {};
    // No payload here: nothing points above the router, so the failure is the router's own.
    case Outcome::kRefused:
      return base::Errorf("dial tcp 10.0.0.1:8728: connect: connection refused");
    case Outcome::kProxyLogin:
      return viaProxy("socks5: proxy " + proxy + " refused the user name or password",
                      net::ProxyFailure::Kind::kLoginRefused);
    case Outcome::kProxyDown:
      return viaProxy("socks5: connect to proxy " + proxy + ": connection refused",
                      net::ProxyFailure::Kind::kUnreachable);
    case Outcome::kNameServer:
      return base::Error::WithPayload("dial tcp r.lan:8728: lookup r.lan: Temporary failure",
                                      net::NameServerFailure{"r.lan"});
    // The cause is the system's error code, carried as the payload.
    case Outcome::kNoNetwork:
      return base::Error::WithPayload("dial tcp 10.0.0.1:8728: connect: network is unreachable",
                                      std::error_code(asio::error::network_unreachable));
  }
  return {};
}

// Rounds of routers whose checks end as a scenario says, 30 s apart: the
// alerts of each round, and what the history counts of a router's checks.
TEST(Recorder, ACauseAboveTheRoutersRaisesOneAlertAndCountsNoDowntime) {
  using enum Outcome;
  using Round = std::function<Outcome(size_t)>;
  // A Round maps a router's index to how its check ends. `all` treats every index alike, `first(2,
  // o)` makes R0 and R1 fail, and `only(2, o)` just R2.
  auto all = [](Outcome o) -> Round { return [o](size_t) { return o; }; };
  auto first = [](size_t n, Outcome o) -> Round {
    return [n, o](size_t i) { return i < n ? o : kOk; };
  };
  auto only = [](size_t n, Outcome o) -> Round {
    return [n, o](size_t i) { return i == n ? o : kOk; };
  };
  struct Case {
    const char* what;
    size_t routers;
    std::function<std::string(size_t)> parent;  // of router i, by name
    // How many failed checks in a row make a router down. The way back is not shortened by it:
    // with 1, a router still needs two good checks before it is back, as the flapping case shows.
    int64_t confirm;
    std::vector<Round> rounds;
    std::vector<std::vector<Alert>> want;  // per round
    size_t probe;                          // the router whose checks are counted
    // Over the whole run: checks that count against the router, and checks left out because
    // something above it had failed.
    int64_t wantFailures, wantSkipped;
    size_t wantFlapping = 0;  // routers OnFlapping says started
    bool muted = false;       // every router silenced throughout
  };
  auto none = [](size_t) { return std::string(); };
  // R0 is the parent of all the others and has none itself.
  auto underR0 = [](size_t i) { return i == 0 ? std::string() : std::string("R0"); };
  // A shared cause is lifted by the first round without it, while a router needs two good checks
  // to be back. In the parent case the child R5 has three skipped checks, so the first one is left
  // out too, before R0 is confirmed down. R0 fails from 30 s and answers again at 120 s, 90 s that
  // read as "1 min". The flapping router changes state in rounds 1, 2, 4, 5, 7 and 8; the sixth
  // change is confirmed in round 9, where the flapping alert takes the place of "Router back".
  const Case cases[] = {
      {"a proxy refusing the login to 200 routers",
       200,
       none,
       2,
       {all(kOk), all(kProxyLogin), all(kProxyLogin), all(kProxyLogin), all(kOk)},
       {{},
        {},
        {{"Proxy login refused",
          "The SOCKS5 proxy 10.0.0.5:1080 refused the login; 200 routers could not be checked."}},
        {},
        {{"Proxy login accepted",
          "The SOCKS5 proxy 10.0.0.5:1080 accepts the login; 200 routers are checked again."}}},
       7,
       0,
       3},
      {"a proxy that cannot be reached, once only",
       3,
       none,
       2,
       {all(kOk), all(kProxyDown), all(kOk)},
       {{}, {}, {}},
       0,
       0,
       1},
      {"the name server fails for two of three",
       3,
       none,
       2,
       {all(kOk), first(2, kNameServer), first(2, kNameServer), all(kOk)},
       {{},
        {},
        {{"Name server not answering",
          "The name server does not answer; 2 routers could not be checked."}},
        {{"Name server answering", "The name server answers again; 2 routers are checked again."}}},
       1,
       0,
       2},
      {"no network, with confirm_checks 1",
       2,
       none,
       1,
       {all(kOk), all(kNoNetwork), all(kOk)},
       {{},
        {{"Network down", "This computer has no network; 2 routers could not be checked."}},
        {{"Network back", "This computer has its network back; 2 routers are checked again."}}},
       0,
       0,
       1},
      {"a parent down with ten children",
       11,
       underR0,
       2,
       {all(kOk), all(kRefused), all(kRefused), all(kRefused), all(kOk), all(kOk)},
       {{},
        {},
        {{"Router down: R0", "dial tcp 10.0.0.1:8728: connect: connection refused"}},
        {},
        {},
        {{"Router back: R0", "Down for 1 min."}}},
       5,
       0,
       3},
      {"a child down on its own is down",
       3,
       underR0,
       2,
       {all(kOk), only(2, kRefused), only(2, kRefused)},
       {{}, {}, {{"Router down: R2", "dial tcp 10.0.0.1:8728: connect: connection refused"}}},
       2,
       2,
       0},
      {"a flapping router, with confirm_checks 1",
       1,
       none,
       1,
       {all(kOk), all(kRefused), all(kOk), all(kOk), all(kRefused), all(kOk), all(kOk),
        all(kRefused), all(kOk), all(kOk)},
       {{},
        {{"Router down: R0", "dial tcp 10.0.0.1:8728: connect: connection refused"}},
        {},
        {{"Router back: R0", "Down for 30 s."}},
        {{"Router down: R0", "dial tcp 10.0.0.1:8728: connect: connection refused"}},
        {},
        {{"Router back: R0", "Down for 30 s."}},
        {{"Router down: R0", "dial tcp 10.0.0.1:8728: connect: connection refused"}},
        {},
        {{"Router flapping: R0",
          "Changed state 6 times within an hour; no up or down alerts until it has been stable "
          "for an hour."}}},
       0,
       3,
       0,
       1},
      {"a flapping router, muted",
       1,
       none,
       1,
       {all(kOk), all(kRefused), all(kOk), all(kOk), all(kRefused), all(kOk), all(kOk),
        all(kRefused), all(kOk), all(kOk)},
       {{}, {}, {}, {}, {}, {}, {}, {}, {}, {}},
       0,
       3,
       0,
       1,
       true},
      {"confirm_checks 3",
       1,
       none,
       3,
       {all(kOk), all(kRefused), all(kRefused), all(kRefused)},
       {{}, {}, {}, {{"Router down: R0", "dial tcp 10.0.0.1:8728: connect: connection refused"}}},
       0,
       3,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    korbo::testing::TempDir dir;
    const Millis start = 1'800'000'000'000 - 1'800'000'000'000 % kBucket;
    // Atomic, since the recorder may read the time from another thread than the one that sets it.
    std::atomic<Millis> clock = start;
    base::Mutex mu;
    std::vector<Alert> alerts;
    RecorderOptions opts;
    opts.Path = (dir.path() / "history.sqlite3").string();
    opts.Now = [&] { return clock.load(); };
    opts.Thresholds.ConfirmChecks = c.confirm;
    opts.OnAlerts = [&](std::vector<Alert> got) {
      base::MutexLock lock(mu);
      for (auto& a : got) alerts.push_back(textOf(std::move(a)));
    };
    std::atomic<size_t> flapping = 0;
    // Only a start adds to the count: `started` is false when a router is stable again, and adds
    // 0.
    opts.OnFlapping = [&](const std::string&, bool started) { flapping += started; };
    if (c.muted) opts.Silenced = [](const std::string&) { return true; };
    Recorder rec(opts);
    std::vector<config::Router> routers(c.routers);
    for (size_t i = 0; i < c.routers; ++i) {
      routers[i].Name = fmt::format("R{}", i);
      routers[i].Address = fmt::format("10.0.{}.{}", i / 250, i % 250 + 1);
      routers[i].Parent = c.parent(i);
    }
    // `want` is read with the index of the round below, so both lists must have the same length.
    ASSERT_EQ(c.rounds.size(), c.want.size());
    for (size_t r = 0; r < c.rounds.size(); ++r) {
      SCOPED_TRACE(r);
      // The longest case has ten rounds, and its last check falls at 9 * 30 = 270 s. All checks
      // thus stay within one bucket of 300 s, which is why a single sample is expected at the end.
      clock = start + static_cast<Millis>(r) * 30'000;
      std::vector<std::pair<config::Router, bool>> seen;
      for (size_t i = 0; i < c.routers; ++i) seen.emplace_back(routers[i], c.rounds[r](i) == kOk);
      monitor::Changes changes = checked(seen, clock, 5ms);
      for (size_t i = 0; i < c.routers; ++i) {
        monitor::Status& s = changes.Statuses[i].second;
        // Replaces the stock error from `checked` with the one for this outcome, payloads
        // included; for kOk it is empty.
        s.Err = errorOf(c.rounds[r](i));
        s.Error = s.Err.Text();
      }
      {
        base::MutexLock lock(mu);
        alerts.clear();
      }
      rec.Observe(changes);
      rec.FlushAndWait();
      base::MutexLock lock(mu);
      EXPECT_EQ(alerts, c.want[r]);
    }
    auto h = queryOf(rec, routers[c.probe].Key());
    ASSERT_FALSE(h.err) << h.err.Text();
    ASSERT_EQ(h.value.LastDay.size(), 1u);
    // Checks counts all rounds, also those that are counted as failures or skipped.
    EXPECT_EQ(h.value.LastDay[0].Checks, static_cast<int64_t>(c.rounds.size()));
    EXPECT_EQ(h.value.LastDay[0].Failures, c.wantFailures);
    EXPECT_EQ(h.value.LastDay[0].Skipped, c.wantSkipped);
    EXPECT_EQ(flapping, c.wantFlapping);
  }
}

// Every event of `key`, oldest first.
base::Result<std::vector<Event>> allEventsOf(Recorder& rec, const std::string& key) {
  std::promise<base::Result<std::vector<Event>>> got;
  rec.AllEvents(key, [&](base::Result<std::vector<Event>> e) { got.set_value(std::move(e)); });
  return got.get_future().get();
}

// The real service checks three simulated routers that fail together: A
// is muted for an hour, B is not, C is in a maintenance window (Saturday
// 01:00-03:00, and it is Saturday 02:00). Only B's outage is raised; A's
// and C's are recorded all the same, and raised when their silence ends
// with them still down, but not once they are back.
TEST(Recorder, SilencedRoutersRaiseNoAlertsOfTheirOwn) {
  korbo::testing::TempDir dir;
  auto sim = Serve(3);
  ASSERT_TRUE(sim);
  // This clock is for the silences alone; the recorder in Rounds runs on real time. Both values
  // are atomic because Silenced is called on the recorder thread while the test changes them.
  std::atomic<int64_t> clock = 1'797'555'926;
  std::atomic<int> minute = 2 * 60;
  alerts::Silences silences({
      .Now = [&] { return alerts::WallClock::time_point(std::chrono::seconds(clock.load())); },
      .Local =
          [&](alerts::WallClock::time_point) {
            // The local time ignores the time it is given, so the mute can run out without moving
            // C's window. Weekday 5 is Saturday and matches bit 5 of Days; minutes count from
            // midnight, so 120 is 02:00, between 60 and 180.
            return alerts::LocalTime{.Weekday = 5, .Minute = minute.load()};
          },
  });
  std::vector<config::Router> list = sim->Entries();
  list[2].Maintenance = {{.Days = 1 << 5, .From = 60, .To = 3 * 60}};
  silences.SetRouters(list);
  // The mute ends 3600 s from now by the test's clock, so moving that clock on by as much ends it.
  ASSERT_FALSE(silences.Mute(
      {list[0].Key()}, alerts::WallClock::time_point(std::chrono::seconds(clock.load() + 3600))));
  Rounds rounds(*sim, (dir.path() / "history.sqlite3").string(), nullptr,
                [&](const std::string& key) { return silences.Silenced(key); });

  EXPECT_THAT(rounds.Run(), IsEmpty());
  EXPECT_THAT(rounds.Run({0, 1, 2}), IsEmpty());
  EXPECT_THAT(rounds.Run({0, 1, 2}), ElementsAre(Alert{"Router down: sim-0002", kRefusedReason}));
  // Silencing holds back the alert and nothing else: A and C must be offline in the history just
  // as B is.
  for (size_t i : {0, 2}) {
    auto h = queryOf(rounds.recorder(), list[i].Key());
    ASSERT_FALSE(h.err) << h.err.Text();
    ASSERT_TRUE(h.value.Current);
    EXPECT_EQ(h.value.Current->Status, State::Offline) << "recorded as usual: " << i;
  }
  // A's mute ends with A still down.
  clock += 3600;
  // Nothing changed for A in this round. The alert was held back and is due now; the round after
  // shows that it is raised once.
  EXPECT_THAT(rounds.Run({0, 1, 2}), ElementsAre(Alert{"Router down: sim-0001", kRefusedReason}));
  EXPECT_THAT(rounds.Run({0, 1, 2}), IsEmpty());
  // C comes back within its window, and the window then ends.
  EXPECT_THAT(rounds.Run({0, 1}), IsEmpty());
  // The second good check confirms that C is back while it is still silenced, so neither its
  // outage nor its return is announced.
  EXPECT_THAT(rounds.Run({0, 1}), IsEmpty());
  // 03:00, the end of the window. C is online by now, so no down alert is owed.
  minute = 3 * 60;
  EXPECT_THAT(rounds.Run({0, 1}), IsEmpty());
  auto events = allEventsOf(rounds.recorder(), list[2].Key());
  ASSERT_FALSE(events.err) << events.err.Text();
  // The first status, the outage and the return were all recorded, though none of them raised an
  // alert.
  ASSERT_EQ(events.value.size(), 3u);
  EXPECT_EQ(events.value[1].To, State::Offline);
  EXPECT_EQ(events.value[2].To, State::Online);
}

// The real service checks simulated routers through a real SOCKS5 proxy
// (microsocks) whose password is then changed under it: one alert names the
// proxy, none names a router, and the routers' checks meanwhile are not
// counted as failures.
TEST(Recorder, AProxyRefusingTheLoginIsOneAlertEndToEnd) {
  auto sim = Serve(3);
  ASSERT_TRUE(sim);
  const int port = korbo::testing::FreePort();
  std::string err;
  auto proxy =
      korbo::testing::Process::Start({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                      std::to_string(port), "-u", "korbo", "-P", "proxy-pass"},
                                     "", &err);
  ASSERT_NE(proxy, nullptr) << err;
  // The process exists before it listens; without this wait the first round could find the port
  // closed.
  ASSERT_TRUE(korbo::testing::WaitForPort(port));
  auto dialer = [port](std::string password) {
    config::Proxy p;
    p.Address = "127.0.0.1";
    p.Port = port;
    p.Username = "korbo";
    p.Password = std::move(password);
    return proxy::Dialer(p);
  };
  korbo::testing::TempDir dir;
  Rounds rounds(*sim, (dir.path() / "history.sqlite3").string(), dialer("proxy-pass"));
  const std::string at = fmt::format("127.0.0.1:{}", port);
  EXPECT_THAT(rounds.Run(), IsEmpty());
  // The proxy itself keeps its password. The dialer now offers a different one, which is refused
  // in the same way. SetDial brings a round of its own, and the next Run waits for that one.
  rounds.SetDial(dialer("not-the-proxy-pass"));
  EXPECT_THAT(rounds.Run(), IsEmpty());
  // The second refused round confirms the cause. The third stays quiet, as the alert has been
  // raised.
  EXPECT_THAT(rounds.Run(), ElementsAre(Alert{"Proxy login refused",
                                              "The SOCKS5 proxy " + at +
                                                  " refused the login; 3 routers could not be "
                                                  "checked."}));
  EXPECT_THAT(rounds.Run(), IsEmpty());
  rounds.SetDial(dialer("proxy-pass"));
  // One good round is enough to lift the cause.
  EXPECT_THAT(rounds.Run(), ElementsAre(Alert{"Proxy login accepted",
                                              "The SOCKS5 proxy " + at +
                                                  " accepts the login; 3 routers are checked "
                                                  "again."}));
  auto h = await<base::Result<RouterHistory>>(
      [&](auto done) { rounds.recorder().Query(sim->Entries()[1].Key(), std::move(done)); });
  ASSERT_FALSE(h.err) << h.err.Text();
  ASSERT_TRUE(h.value.Current);
  EXPECT_EQ(h.value.Current->Status, State::Online);
  // Added up over the samples because real time passes here, and the rounds may fall on both sides
  // of a bucket's edge.
  int64_t checks = 0, failures = 0, skipped = 0;
  for (const Sample& s : h.value.LastDay) {
    checks += s.Checks;
    failures += s.Failures;
    skipped += s.Skipped;
  }
  // One good round, three refused ones and one good again.
  EXPECT_EQ(checks, 5);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(skipped, 3);
  // Skipped checks are left out of the availability: 2 good checks of the 2 that count is 1.0,
  // where counting all five would give 0.4.
  EXPECT_EQ(h.value.Day, 1.0);
}

// A router taken out of the list is forgotten by the recorder, whether it
// was seen in this run or only known from the database; what it had
// gathered is written first, and the others are kept.
TEST(Recorder, RoutersNoLongerListedAreForgottenAfterTheirSamplesAreWritten) {
  korbo::testing::TempDir dir;
  const std::string db = (dir.path() / "history.sqlite3").string();
  const auto a = named("a", "10.0.0.1"), b = named("b", "10.0.0.2"), c = named("c", "10.0.0.3");
  const Millis start = 1'800'000'000'000 - 1'800'000'000'000 % kBucket;
  RecorderOptions opts;
  opts.Path = db;
  // The clock stands still, so it needs no lock.
  opts.Now = [&] { return start + kBucket; };
  {
    Recorder rec(opts);
    // `c` is offline at its very first check, which gives it a status in the database for the next
    // run to find.
    rec.Observe(checked({{a, true}, {b, true}, {c, false}}, start, 5ms));
    rec.FlushAndWait();
  }
  // The next run: c was removed before it; b goes during it.
  Recorder rec(opts);
  // This list no longer has `c`, and the recorder must drop what it loaded of it from the
  // database.
  rec.Observe(checked({{a, true}, {b, true}}, start + 1000, 5ms));
  for (const auto& r : {a, b}) {
    auto h = queryOf(rec, r.Key());
    ASSERT_FALSE(h.err) << h.err.Text();
    EXPECT_TRUE(h.value.Current.has_value()) << r.Name;
  }
  EXPECT_FALSE(queryOf(rec, c.Key()).value.Current.has_value()) << "c is known from the database";

  // Now `b` is left out, a router this recorder has itself seen.
  rec.Observe(checked({{a, true}}, start + 2000, 5ms));
  auto gone = queryOf(rec, b.Key());
  ASSERT_FALSE(gone.err) << gone.err.Text();
  EXPECT_FALSE(gone.value.Current.has_value());
  // b's open bucket went to the database before it was forgotten.
  ASSERT_EQ(gone.value.LastDay.size(), 1u);
  // One check from each run. They fall into the same bucket, so what the second run wrote was
  // added to the first run's row instead of replacing it.
  EXPECT_EQ(gone.value.LastDay[0].Checks, 2);
  ASSERT_EQ(gone.value.Recent.size(), 1u);  // its first status stays, as events do
  auto kept = queryOf(rec, a.Key());
  ASSERT_TRUE(kept.value.Current.has_value());
  EXPECT_EQ(kept.value.Current->LastOnline, start + 2000);
  // Three checks, at 0, 1 and 2 seconds, gathered over both runs.
  EXPECT_EQ(kept.value.LastDay.at(0).Checks, 3);
}

// The database is locked by another connection while rounds keep coming:
// what waits for it stays within the bound, the oldest samples go with a
// log line that says how many, and once the lock is gone every confirmed
// change is in the database, in order.
TEST(Recorder, ALockedDatabaseHoldsBoundedRowsAndLosesNoChange) {
  korbo::testing::TempDir dir;
  const auto db = dir.path() / "history.sqlite3";
  const auto a = named("a", "10.0.0.1"), b = named("b", "10.0.0.2"), c = named("c", "10.0.0.3");
  const Millis start = 1'800'000'000'000 - 1'800'000'000'000 % kBucket;
  // Far less than the 2000 rounds of three samples each will bring, so samples have to be dropped.
  constexpr size_t kMaxHeld = 50;
  constexpr int kRounds = 2000;
  std::mutex mu;
  std::vector<std::string> log;
  RecorderOptions opts;
  opts.Path = db.string();
  opts.Now = [&] { return start; };
  opts.MaxHeld = kMaxHeld;
  opts.Logf = [&](std::string_view line) {
    std::lock_guard lock(mu);
    log.emplace_back(line);
  };
  int64_t dropped = 0;
  // The events expected of `c`, built up alongside the rounds and compared as a whole at the end.
  std::vector<Event> wantC;
  {
    Recorder rec(opts);
    rec.Observe(checked({{a, true}, {b, true}, {c, true}}, start, 5ms));
    // The database must be open and the first round written before it is locked.
    rec.FlushAndWait();
    wantC.push_back({start, std::nullopt, State::Online, ""});

    sqlite3* lock = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &lock), SQLITE_OK);
    // Keeps the recorder's connection from writing until the ROLLBACK, while Observe must go on
    // without waiting.
    ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // One round per bucket; c changes every 100 rounds, confirmed by the
    // second check.
    bool cUp = true;
    for (int i = 1; i <= kRounds; ++i) {
      const Millis at = start + i * kBucket;
      // `c` flips in rounds 100, 200 and so on to 2000, which makes 20 flips.
      if (i % 100 == 0) cUp = !cUp;
      // The check after a flip confirms it, but the event bears the time of the flip, one bucket
      // earlier: round 101 gives an event at round 100. Round 1 also leaves a remainder of 1 and
      // is excluded, as no flip precedes it. The flip of round 2000 has no second check, so 19
      // changes and the first status are expected.
      if (i % 100 == 1 && i > 1) {
        wantC.push_back({at - kBucket, cUp ? State::Offline : State::Online,
                         cUp ? State::Online : State::Offline,
                         cUp ? "" : "dial tcp: connection refused"});
      }
      rec.Observe(checked({{a, true}, {b, true}, {c, cUp}}, at, 5ms));
    }
    const RecorderStats held = rec.Stats();
    // The samples within the bound and one round's more, c's changes and a
    // state per router; twice at most: one lot being written, one gathering.
    EXPECT_LE(held.MostHeld, int64_t{2 * (kMaxHeld + 3 + 20 + 3)});
    EXPECT_GT(held.Dropped, 0);

    ASSERT_EQ(sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(lock);
    rec.FlushAndWait();
    const RecorderStats after = rec.Stats();
    EXPECT_EQ(after.Held, 0);
    // Taken once the backlog is written; the sum at the end holds only if nothing more is dropped
    // while the recorder shuts down.
    dropped = after.Dropped;

    auto events = await<base::Result<std::vector<Event>>>(
        [&](auto done) { rec.AllEvents(c.Key(), std::move(done)); });
    ASSERT_FALSE(events.err) << events.err.Text();
    EXPECT_EQ(events.value, wantC);
    auto h = queryOf(rec, c.Key());
    ASSERT_TRUE(h.value.Current.has_value());
    EXPECT_EQ(h.value.Current->Status, State::Offline);  // the last flip is not confirmed yet
    EXPECT_EQ(h.value.Current->Since, wantC.back().At);
  }
  // Every sample not dropped was written: three per round, the last ones
  // on the way out.
  auto store = Store::Open(db.string());
  ASSERT_FALSE(store.err) << store.err.Text();
  int64_t samples = 0;
  for (const auto& r : {a, b, c}) {
    // The range reaches one bucket past the last round, so that the bucket of round 2000 is
    // included.
    auto got = store.value->Samples(r.Key(), start, start + (kRounds + 1) * kBucket);
    ASSERT_FALSE(got.err) << got.err.Text();
    samples += static_cast<int64_t>(got.value.size());
    // The newest are kept, the oldest dropped.
    ASSERT_FALSE(got.value.empty());
    EXPECT_EQ(got.value.back().Bucket, start + kRounds * kBucket);
  }
  // Three samples for each of 2001 rounds, the one before the lock included: 6003, each either
  // written or counted as dropped.
  EXPECT_EQ(samples + dropped, 3 * (kRounds + 1));
  int64_t logged = 0;
  // No lock is needed any more: the recorder and its thread are gone.
  for (const std::string& line : log) {
    unsigned long n = 0;
    // sscanf returns 1 as soon as the number is read, whatever follows it. The comparison below
    // therefore checks the whole line, and a line about dropped events would fail there.
    if (std::sscanf(line.c_str(), "history: dropping %lu unwritten samples", &n) == 1) {
      EXPECT_EQ(line, fmt::format("history: dropping {} unwritten samples", n));
      logged += static_cast<int64_t>(n);
    }
  }
  EXPECT_EQ(logged, dropped);
}

TEST(Recorder, AnUnreadableDatabaseIsReportedOnceAndAlertsGoOn) {
  korbo::testing::TempDir dir;
  const auto db = dir.path() / "history.sqlite3";
  // 4096 bytes that do not begin as an SQLite file does, so it cannot be opened as a database.
  korbo::testing::WriteFile(db, std::string(4096, 'x'));
  config::Router edge;
  edge.Name = "edge";
  edge.Address = "10.0.0.1";

  std::mutex mu;
  std::vector<std::string> troubles;
  std::vector<Alert> alerts;
  RecorderOptions opts;
  opts.Path = db.string();
  opts.OnTrouble = [&](const base::Error& err) {
    std::lock_guard lock(mu);
    // An empty string stands for the call without an error, which says that history is being kept
    // again.
    troubles.push_back(err ? err.Text() : "");
  };
  opts.OnAlerts = [&](std::vector<Alert> a) {
    std::lock_guard lock(mu);
    for (auto& one : a) alerts.push_back(textOf(std::move(one)));
  };
  Recorder rec(opts);
  Millis at = 1'800'000'000'000;
  // The third check confirms the outage and the fourth adds nothing, so one alert is expected.
  for (bool up : {true, false, false, false}) {
    rec.Observe(checked({{edge, up}}, at += 30'000, 5ms));
  }
  rec.FlushAndWait();
  {
    std::lock_guard lock(mu);
    // One report for four rounds without a database.
    ASSERT_EQ(troubles.size(), 1u);
    EXPECT_THAT(troubles[0], ::testing::HasSubstr("history.sqlite3"));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].Title, "Router down: edge");
  }
  // The recorder must not overwrite or clear a file it cannot read on its own account.
  EXPECT_EQ(korbo::testing::ReadFile(db), std::string(4096, 'x'));

  // With the user's consent the file is moved aside and history starts afresh.
  std::promise<base::Result<std::string>> moved;
  rec.MoveAsideAndReopen([&](base::Result<std::string> r) { moved.set_value(r); });
  auto m = moved.get_future().get();
  ASSERT_FALSE(m.err) << m.err.Text();
  // The moved file still has its old content, byte for byte.
  EXPECT_EQ(korbo::testing::ReadFile(m.value), std::string(4096, 'x'));
  {
    std::lock_guard lock(mu);
    // The second call, without an error, came from the reopening itself, before any further check
    // was observed.
    EXPECT_THAT(troubles, ElementsAre(::testing::_, ""));
  }
  rec.Observe(checked({{edge, true}}, at += 30'000, 5ms));
  std::promise<base::Result<RouterHistory>> got;
  rec.Query(edge.Key(), [&](base::Result<RouterHistory> h) { got.set_value(h); });
  auto h = got.get_future().get();
  // Query fails while no database is open, so an answer without an error shows that the new one is
  // in use.
  EXPECT_FALSE(h.err) << h.err.Text();
}

}  // namespace
}  // namespace korbo::history
