#include "monitor/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "net/io.h"

namespace korbo::monitor {
namespace {

using namespace std::chrono_literals;
using base::Clock;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using Answer = net::Task<base::Result<mikrotik::DeviceInfo>>;
using Behaviour = std::function<Answer(base::Token, config::Router)>;

// Waits without holding the I/O thread: until `limit` has passed (true) or
// the token has ended (false).
net::Task<bool> Pause(base::Token token, Clock::duration limit) {
  co_await net::Expiry(token, Clock::now() + limit);
  co_return !token.Err();
}

// A gate fakes wait at without holding their I/O thread, until Open.
class Gate {
 public:
  Gate() { std::tie(token_, open_) = base::WithCancel(base::Token::Background()); }
  net::Task<void> Pass() { co_await net::Expiry(token_, Clock::time_point::max()); }
  void Open() { open_(); }

 private:
  base::Token token_;
  base::CancelFunc open_;
};

// Everything the tests observe goes through one of these: a record guarded by
// a mutex, and a wait for a condition on it with a generous deadline.
class Probe {
 public:
  // Runs `fn` on the record under the lock and wakes waiters.
  template <class F>
  auto With(F fn) {
    std::lock_guard lock(mu_);
    cv_.notify_all();
    return fn();
  }
  // Waits until `pred` (called under the lock) holds; false at the deadline.
  template <class P>
  bool Wait(P pred, Clock::duration limit = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, Clock::now() + limit, pred);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

config::Router R(std::string name, std::string address = "10.0.0.1", std::string password = "") {
  config::Router r;
  r.Name = std::move(name);
  r.Address = std::move(address);
  r.Username = "admin";
  r.Password = std::move(password);
  return r;
}

mikrotik::DeviceInfo InfoFor(const config::Router& r) {
  mikrotik::DeviceInfo i;
  i.Identity = r.Name;
  i.Version = "7.16.2 (stable)";
  i.Model = "RB750Gr3";
  i.CPU = r.Password;  // lets a test tell routers with one key apart
  return i;
}

// Records log lines and deliveries, and stands in for the fetcher.
class ServiceTest : public ::testing::Test {
 protected:
  struct Call {
    config::Router router;
    Clock::time_point at;
    base::Token token;
  };

  base::LogFunc Log() {
    return [this](std::string_view line) {
      probe_.With([&] { lines_.emplace_back(line); });
    };
  }

  // A fetcher that records each call and then runs `behave` (succeeds by
  // default).
  Fetcher Fake() {
    return [this](base::Token token, config::Router router) -> Answer {
      probe_.With([&] { calls_.push_back({router, Clock::now(), token}); });
      Behaviour behave;
      probe_.With([&] { behave = behave_; });
      if (behave) co_return co_await behave(token, router);
      co_return InfoFor(router);
    };
  }

  void Behave(Behaviour fn) {
    probe_.With([&] { behave_ = std::move(fn); });
  }

  std::unique_ptr<Service> Make(std::vector<config::Router> routers,
                                Clock::duration interval = 1h, Clock::duration timeout = 20s,
                                net::DialFunc dial = nullptr) {
    return Service::New(std::move(routers), interval, timeout, Fake(), std::move(dial), Log());
  }

  // Subscribes a recorder of every delivery.
  std::function<void()> Record(Service& s) {
    return s.Subscribe([this](std::vector<Status> st) {
      probe_.With([&] { deliveries_.push_back({Clock::now(), std::move(st)}); });
    });
  }

  size_t Calls() {
    return probe_.With([&] { return calls_.size(); });
  }
  bool WaitCalls(size_t n, Clock::duration limit = 20s) {
    return probe_.Wait([&] { return calls_.size() >= n; }, limit);
  }
  // Waits until a delivery shows every router checked at least once and none
  // being checked: the round has applied all its results.
  bool WaitSettled(size_t deliveries) {
    return probe_.Wait([&] {
      if (deliveries_.size() < deliveries) return false;
      for (const auto& s : deliveries_.back().statuses) {
        if (s.Checking) return false;
      }
      return true;
    });
  }
  std::vector<std::string> Lines() {
    return probe_.With([&] { return lines_; });
  }
  bool WaitLine(const std::string& line) {
    return probe_.Wait(
        [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }

  struct Delivery {
    Clock::time_point at;
    std::vector<Status> statuses;
  };

  Probe probe_;
  std::vector<std::string> lines_;
  std::vector<Call> calls_;
  std::vector<Delivery> deliveries_;
  Behaviour behave_;
  base::Token run_;
  base::CancelFunc cancelRun_;

  void SetUp() override { std::tie(run_, cancelRun_) = base::WithCancel(base::Token()); }
  void TearDown() override { cancelRun_(); }
};

// A fetcher that waits for its token to end and fails with the token's error.
Answer Hang(base::Token token, config::Router) {
  co_await net::Expiry(token, Clock::time_point::max());
  co_return token.Err();
}

TEST_F(ServiceTest, NewCorrectsIntervalAndTimeout) {
  struct Case {
    Clock::duration given, interval;
  } cases[] = {{0s, 30s}, {-5s, 30s}, {1ns, 1ns}, {45s, 45s}};
  for (const auto& c : cases) {
    auto s = Service::New({}, c.given, c.given, Fake(), nullptr, nullptr);
    EXPECT_EQ(s->Interval(), c.interval);
    EXPECT_TRUE(s->Snapshot().empty());
    s->SetInterval(c.given);
    EXPECT_EQ(s->Interval(), c.interval);
  }
}

TEST_F(ServiceTest, CheckTokenCarriesTheTimeoutAsDeadline) {
  struct Case {
    Clock::duration given, expected;
  } cases[] = {{0s, 5s}, {-1s, 5s}, {12s, 12s}};
  for (const auto& c : cases) {
    probe_.With([&] { calls_.clear(); });
    auto s = Make({R("a")}, 1h, c.given);
    auto before = Clock::now();
    s->Start(run_);
    ASSERT_TRUE(WaitCalls(1));
    auto deadline = probe_.With([&] { return calls_[0].token.Deadline(); });
    ASSERT_TRUE(deadline.has_value());
    EXPECT_GE(*deadline, before + c.expected);
    EXPECT_LE(*deadline, Clock::now() + c.expected);
    s->Stop();
  }
}

TEST_F(ServiceTest, StatusesCarryOverByKey) {
  auto s = Make({R("a", "10.0.0.1", "old"), R("b", "10.0.0.2")});
  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(WaitSettled(1));
  s->Stop();
  auto before = s->Snapshot();
  ASSERT_TRUE(before[0].Online);

  // Same key, new password: the state carries over with the new record.
  // A new name changes the key: a fresh status.
  config::Router renamed = R("b2", "10.0.0.2");
  s->SetRouters({R("a", "10.0.0.1", "new"), renamed});
  auto after = s->Snapshot();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].Router.Password, "new");
  EXPECT_TRUE(after[0].Online);
  EXPECT_FALSE(after[0].Checking);
  EXPECT_EQ(after[0].Info, before[0].Info);
  EXPECT_EQ(after[0].CheckedAt, before[0].CheckedAt);
  EXPECT_EQ(after[0].Latency, before[0].Latency);
  EXPECT_EQ(after[0].Error, "");
  EXPECT_EQ(after[1].Router, renamed);
  EXPECT_FALSE(after[1].Online);
  EXPECT_EQ(after[1].Info, mikrotik::DeviceInfo{});
  EXPECT_EQ(after[1].CheckedAt, std::chrono::system_clock::time_point{});
  EXPECT_EQ(after[1].Latency, 0ns);
}

TEST_F(ServiceTest, DuplicateKeysTakeTheLaterStatus) {
  // Two routers with one key, told apart by their passwords (echoed in CPU).
  auto s = Make({R("a", "10.0.0.1", "first"), R("a", "10.0.0.1", "second")});
  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(WaitSettled(1));
  s->Stop();
  s->SetRouters({R("a", "10.0.0.1", "x"), R("z"), R("a", "10.0.0.1", "y")});
  auto after = s->Snapshot();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].Info.CPU, "second");
  EXPECT_EQ(after[2].Info.CPU, "second");
  EXPECT_EQ(after[0].Router.Password, "x");
  EXPECT_EQ(after[2].Router.Password, "y");
  EXPECT_FALSE(after[1].Online);
  EXPECT_THAT(Lines(), ::testing::Contains("monitor: router list replaced with 3 router(s)"));
}

TEST_F(ServiceTest, SetDialLogsAndRefreshesOnPresenceOnly) {
  net::DialFunc f = [](base::Token, std::string, std::string) {
    return [](base::Error err) -> net::Task<base::Result<net::StreamPtr>> {
      co_return err;
    }(base::Errorf("unused"));
  };
  struct Step {
    bool give;
    const char* line;  // nullptr: nothing logged
  } steps[] = {{false, nullptr}, {true, "monitor: connection mode changed (through a proxy: true)"},
               {true, "monitor: connection mode changed (through a proxy: true)"},
               {false, "monitor: connection mode changed (through a proxy: false)"},
               {false, nullptr}};
  auto s = Make({R("a")});
  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(WaitSettled(2));
  size_t rounds = 1;
  for (const auto& st : steps) {
    probe_.With([&] { lines_.clear(); });
    s->SetDial(st.give ? f : nullptr);
    if (st.line) {
      // The refresh request runs a round at once.
      ++rounds;
      ASSERT_TRUE(WaitSettled(2 * rounds));
      EXPECT_THAT(Lines(), ElementsAre(st.line, "monitor: checking 1 router(s)"));
    } else {
      EXPECT_THAT(Lines(), ElementsAre());
    }
  }
  // Nothing was requested by the steps that logged nothing.
  EXPECT_FALSE(WaitCalls(rounds + 1, 300ms));
  s->Stop();
  EXPECT_EQ(Calls(), rounds);
}

TEST_F(ServiceTest, SubscribersInOrderAndUnsubscribeOnce) {
  auto s = Make({R("a")});
  std::vector<std::string> order;
  std::vector<std::vector<Status>> lists;
  auto sub = [&](std::string name) {
    return s->Subscribe([&, name](std::vector<Status> st) {
      probe_.With([&] {
        order.push_back(name);
        lists.push_back(std::move(st));
      });
    });
  };
  auto unA = sub("A");
  auto unB = sub("B");
  auto unC = sub("C");
  auto unNone = s->Subscribe(nullptr);
  unNone();
  unNone();
  unB();
  unB();
  EXPECT_TRUE(order.empty());  // nothing is delivered on subscription
  s->Start(run_);
  ASSERT_TRUE(probe_.Wait([&] { return order.size() >= 4; }));
  s->Stop();
  // Round start, then the one result: A before C each time, B never.
  EXPECT_THAT(order, ElementsAre("A", "C", "A", "C"));
  // Each subscriber gets a list of its own.
  lists[0][0].Router.Name = "changed";
  EXPECT_EQ(lists[1][0].Router.Name, "a");
  EXPECT_EQ(s->Snapshot()[0].Router.Name, "a");
  unA();
  unC();
  // An unsubscribe function outliving its service does nothing.
  auto late = sub("D");
  s.reset();
  late();
}

TEST_F(ServiceTest, FirstRoundAtOnceAndEarlyRefreshAddsNone) {
  auto s = Make({R("a")}, 1h);
  s->Refresh();
  s->Refresh();
  Record(*s);
  auto start = Clock::now();
  s->Start(run_);
  s->Start(run_);  // a second Start starts no second loop
  ASSERT_TRUE(WaitCalls(1));
  EXPECT_LT(probe_.With([&] { return calls_[0].at; }) - start, 10s);
  ASSERT_TRUE(WaitSettled(2));
  // No second round follows: wait a while for one that must not come.
  EXPECT_FALSE(WaitCalls(2, 500ms));
  s->Stop();
  EXPECT_THAT(Lines(), ElementsAre("monitor: checking 1 router(s)", "monitor: stopped"));
}

TEST_F(ServiceTest, RoundsStartOneIntervalApart) {
  auto s = Make({R("a")}, 300ms);
  s->Start(run_);
  ASSERT_TRUE(WaitCalls(4));
  s->Stop();
  auto calls = probe_.With([&] { return calls_; });
  for (size_t i = 1; i < calls.size(); ++i) {
    auto gap = calls[i].at - calls[i - 1].at;
    EXPECT_GE(gap, 200ms) << i;
    EXPECT_LE(gap, 5s) << i;
  }
}

TEST_F(ServiceTest, LongRoundIsFollowedAtOnce) {
  // Rounds of 1.2 s with an interval of 1 s: each starts when the last ends.
  Behave([](base::Token token, config::Router r) -> Answer {
    if (!co_await Pause(token, 1200ms)) co_return token.Err();
    co_return InfoFor(r);
  });
  auto s = Make({R("a")}, 1s);
  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(WaitCalls(2));
  s->Stop();
  auto d = probe_.With([&] { return deliveries_; });
  ASSERT_GE(d.size(), 3u);
  // Delivery 1 is the first result (end of round 1), delivery 2 the start of
  // round 2: another full interval would put it 1 s later.
  EXPECT_FALSE(d[1].statuses[0].Checking);
  EXPECT_TRUE(d[2].statuses[0].Checking);
  EXPECT_LT(d[2].at - d[1].at, 900ms);
}

TEST_F(ServiceTest, IntervalChangeRestartsTheCountdown) {
  auto s = Make({R("a")}, 1h);
  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(WaitCalls(1));
  ASSERT_TRUE(WaitSettled(2));
  // Let part of the wait pass: the new countdown starts at the change, not at
  // the round's start.
  auto first = probe_.With([&] { return calls_[0].at; });
  std::this_thread::sleep_until(first + 700ms);
  auto changed = Clock::now();
  s->SetInterval(1s);
  ASSERT_TRUE(WaitCalls(2));
  EXPECT_GE(probe_.With([&] { return calls_[1].at; }) - changed, 950ms);
  ASSERT_TRUE(WaitSettled(4));
  // Shorter than the countdown under way: the round comes the new interval
  // after the change, not an hour later.
  s->SetInterval(1h);
  changed = Clock::now();
  s->SetInterval(300ms);
  ASSERT_TRUE(WaitCalls(3));
  EXPECT_GE(probe_.With([&] { return calls_[2].at; }) - changed, 290ms);
  s->Stop();
}

TEST_F(ServiceTest, RefreshBurstDuringARoundGivesOneMoreRound) {
  Gate release;
  Behave([&](base::Token, config::Router r) -> Answer {
    co_await release.Pass();
    co_return InfoFor(r);
  });
  auto s = Make({R("a")}, 1h);
  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(WaitCalls(1));
  for (int i = 0; i < 10; ++i) s->Refresh();
  release.Open();
  ASSERT_TRUE(WaitCalls(2));
  ASSERT_TRUE(WaitSettled(4));
  EXPECT_FALSE(WaitCalls(3, 500ms));
  // A burst while waiting: one round at once, at most one more after it.
  for (int i = 0; i < 10; ++i) s->Refresh();
  ASSERT_TRUE(WaitCalls(3));
  probe_.Wait([&] { return calls_.size() >= 4; }, 500ms);
  s->Stop();
  EXPECT_LE(Calls(), 4u);
}

TEST_F(ServiceTest, EmptyListNotifiesEmptyAndLogsNothing) {
  auto s = Make({}, 1h);
  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(probe_.Wait([&] { return deliveries_.size() == 1; }));
  s->Refresh();
  ASSERT_TRUE(probe_.Wait([&] { return deliveries_.size() == 2; }));
  s->Stop();
  for (const auto& d : deliveries_) EXPECT_TRUE(d.statuses.empty());
  EXPECT_THAT(Lines(), ElementsAre("monitor: stopped"));
  EXPECT_EQ(Calls(), 0u);
}

TEST_F(ServiceTest, SetRoutersDuringARoundDropsItsResults) {
  Behave([](base::Token token, config::Router r) -> Answer {
    if (r.Name.starts_with("old")) co_return co_await Hang(token, r);
    co_return InfoFor(r);
  });
  auto s = Make({R("old1", "10.0.0.1"), R("old2", "10.0.0.2")}, 1h, 60s);
  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(WaitCalls(2));
  // The new list keeps one key of the old one at the same place.
  s->SetRouters({R("old1", "10.0.0.1"), R("new", "10.0.0.9")});
  ASSERT_TRUE(probe_.Wait([&] { return calls_.size() >= 3; }));
  // The hanging old checks were cancelled, not left to their 60 s deadline.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(probe_.With([&] { return calls_[i].token.Err().Is(base::kCanceled); }));
  }
  // Round 2 hangs on old1 again; let it end through the run token.
  ASSERT_TRUE(probe_.Wait([&] { return deliveries_.size() >= 3; }));
  auto d = probe_.With([&] { return deliveries_; });
  // Delivery 0: round 1 start (old list). Delivery 1: round 2 start, new list,
  // untouched by round 1's cancelled results.
  ASSERT_EQ(d[1].statuses.size(), 2u);
  EXPECT_EQ(d[1].statuses[1].Router.Name, "new");
  for (const auto& st : d[1].statuses) {
    EXPECT_TRUE(st.Checking);
    EXPECT_EQ(st.Error, "");
    EXPECT_EQ(st.CheckedAt, std::chrono::system_clock::time_point{});
  }
  EXPECT_TRUE(d[2].statuses[1].Online);
  EXPECT_FALSE(d[2].statuses[0].Online);
  cancelRun_();
  s->Stop();
  // The replacing call logs while the next round may already be starting.
  auto lines = Lines();
  EXPECT_THAT(lines, UnorderedElementsAre("monitor: checking 2 router(s)",
                                          "monitor: router list replaced with 2 router(s)",
                                          "monitor: checking 2 router(s)",
                                          "monitor: old1: context canceled", "monitor: stopped"));
  EXPECT_EQ(lines.front(), "monitor: checking 2 router(s)");
  EXPECT_EQ(lines.back(), "monitor: stopped");
}

TEST_F(ServiceTest, FailedCheckIsLoggedAndRecordedThenCleared) {
  std::atomic<int> n{0};
  Behave([&](base::Token, config::Router r) -> Answer {
    if (n++ == 0) co_return base::Errorf("mikrotik: connect to {}: refused", r.DisplayName());
    co_return InfoFor(r);
  });
  config::Router blank = R(" ", "");
  auto s = Make({blank}, 1h);
  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(WaitSettled(2));
  auto failed = s->Snapshot()[0];
  EXPECT_FALSE(failed.Online);
  EXPECT_EQ(failed.Error, "mikrotik: connect to (unnamed router): refused");
  EXPECT_EQ(failed.Info, mikrotik::DeviceInfo{});
  EXPECT_NE(failed.CheckedAt, std::chrono::system_clock::time_point{});
  EXPECT_GT(failed.Latency, 0ns);
  EXPECT_TRUE(WaitLine("monitor: (unnamed router): mikrotik: connect to (unnamed router): refused"));
  s->Refresh();
  ASSERT_TRUE(WaitSettled(4));
  auto ok = s->Snapshot()[0];
  EXPECT_TRUE(ok.Online);
  EXPECT_EQ(ok.Error, "");
  EXPECT_EQ(ok.Info, InfoFor(blank));
  s->Stop();
}

TEST_F(ServiceTest, StopLogsOnceAndEndsStarting) {
  {
    auto s = Make({R("a")});
    s->Stop();
    s->Stop();
    s->Start(run_);
    EXPECT_FALSE(WaitCalls(1, 300ms));
  }
  {
    auto s = Make({R("a")});
    Record(*s);
    s->Start(run_);
    ASSERT_TRUE(WaitSettled(2));
    s->Stop();
    s->Stop();
  }
  EXPECT_THAT(Lines(), ElementsAre("monitor: stopped", "monitor: checking 1 router(s)",
                                   "monitor: stopped"));
}

TEST_F(ServiceTest, StopCancelsARoundUnderWay) {
  Behave(Hang);
  auto s = Make({R("a")}, 1h, 600s);
  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(WaitCalls(1));
  auto before = Clock::now();
  s->Stop();
  EXPECT_LT(Clock::now() - before, 10s);
  EXPECT_EQ(s->Snapshot()[0].Error, "context canceled");
}

TEST_F(ServiceTest, ThrowingCheckFailsItsRouterAndTheRoundsGoOn) {
  std::atomic<int> n{0};
  Behave([&](base::Token, config::Router r) -> Answer {
    if (r.Name == "bad") {
      switch (n++) {
        case 0:
          throw std::bad_alloc();
        case 1:
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                  "thread");
        default:
          throw 42;
      }
    }
    co_return InfoFor(r);
  });
  auto s = Make({R("good"), R("bad", "10.0.0.2")});
  Record(*s);
  s->Start(run_);
  const std::string expected[] = {
      "check failed: std::bad_alloc",
      "check failed: thread: " +
          std::make_error_code(std::errc::resource_unavailable_try_again).message(),
      "check failed: unknown exception"};
  for (size_t round = 0; round < 3; ++round) {
    if (round > 0) s->Refresh();
    ASSERT_TRUE(probe_.Wait([&] {
      if (deliveries_.empty()) return false;
      const auto& st = deliveries_.back().statuses;
      return !st[0].Checking && !st[1].Checking && st[1].Error == expected[round];
    })) << expected[round];
    auto st = s->Snapshot();
    EXPECT_TRUE(st[0].Online);
    EXPECT_FALSE(st[1].Online);
  }
  s->Stop();
}

TEST_F(ServiceTest, UnsubscribeWaitsForADeliveryUnderWay) {
  auto s = Make({R("a")});
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, release = false, finished = false;
  auto unsub = s->Subscribe([&](std::vector<Status>) {
    std::unique_lock lock(mu);
    if (finished) return;
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    finished = true;
  });
  s->Start(run_);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return inside; }));
  }
  std::atomic<bool> returned{false};
  std::thread t([&] {
    unsub();
    returned = true;
  });
  std::this_thread::sleep_for(100ms);  // unsubscribe is given time to return early
  EXPECT_FALSE(returned.load());
  {
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  }
  t.join();
  std::lock_guard lock(mu);
  EXPECT_TRUE(finished);
  s->Stop();
}

TEST_F(ServiceTest, UnsubscribeFromInsideTheCallbackReturns) {
  auto s = Make({R("a")});
  std::function<void()> unsub;
  std::atomic<int> calls{0};
  unsub = s->Subscribe([&](std::vector<Status>) {
    ++calls;
    unsub();
  });
  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(WaitSettled(1));
  s->Refresh();
  s->Stop();
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(ServiceTest, CancelledStartTokenCutsTheRoundShort) {
  Behave(Hang);
  auto s = Make({R("a"), R("b", "10.0.0.2")}, 1h, 600s);
  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(WaitCalls(2));
  auto before = Clock::now();
  cancelRun_();
  // The loop ends on its own; Stop then finds it ended.
  ASSERT_TRUE(WaitSettled(2));
  s->Stop();
  EXPECT_LT(Clock::now() - before, 20s);
  for (const auto& st : s->Snapshot()) EXPECT_EQ(st.Error, "context canceled");
  EXPECT_EQ(Calls(), 2u);
  EXPECT_EQ(Lines().back(), "monitor: stopped");
}

TEST_F(ServiceTest, ResultsWaitingTogetherAreNotifiedOnce) {
  constexpr size_t kRouters = 50;
  std::vector<config::Router> routers;
  for (size_t i = 0; i < kRouters; ++i) routers.push_back(R(fmt::format("r{}", i)));
  // Router 0 answers at once; the others wait until the first result has been
  // delivered, then all answer together.
  Gate firstDelivered;
  std::atomic<size_t> answered{0};
  Behave([&](base::Token, config::Router r) -> Answer {
    if (r.Name != "r0") {
      co_await firstDelivered.Pass();
      probe_.With([&] { ++answered; });
    }
    co_return InfoFor(r);
  });
  auto s = Make(routers);
  // While it handles the first result, the subscriber holds the loop until
  // every other check has answered: those results then reach the round
  // within one batch window of each other.
  bool first = true;
  s->Subscribe([&](std::vector<Status> st) {
    size_t done = std::count_if(st.begin(), st.end(), [](const Status& x) { return !x.Checking; });
    if (done == 1 && first) {
      first = false;
      firstDelivered.Open();
      probe_.Wait([&] { return answered.load() >= kRouters - 1; });
    }
  });
  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(WaitSettled(3));
  s->Stop();
  auto d = probe_.With([&] { return deliveries_; });
  // Round start, the first result, then the other 49 at once.
  ASSERT_EQ(d.size(), 3u);
  for (const auto& st : d[2].statuses) {
    EXPECT_TRUE(st.Online);
    EXPECT_EQ(st.Info, InfoFor(st.Router));
  }
}

// A reader's copy kept by Update: a status a round has not reached yet is
// not copied again (a mark left in the copy stays), its Checking mark is;
// a replaced list is copied whole.
TEST_F(ServiceTest, UpdateCopiesOnlyWhatChanged) {
  Gate slow;
  Behave([&](base::Token, config::Router r) -> Answer {
    if (r.Name == "slow") co_await slow.Pass();
    co_return InfoFor(r);
  });
  auto s = Make({R("slow", "10.0.0.1"), R("fast", "10.0.0.2")});
  std::vector<Status> copy;
  Versions versions;
  s->Update(copy, versions);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_FALSE(copy[0].Checking);
  copy[0].Error = "mark";

  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(
      probe_.Wait([&] { return !deliveries_.empty() && deliveries_.back().statuses[1].Online; }));
  s->Update(copy, versions);
  EXPECT_TRUE(copy[1].Online) << "the checked router is copied anew";
  EXPECT_EQ(copy[1].Info, InfoFor(copy[1].Router));
  EXPECT_EQ(copy[0].Error, "mark") << "the waiting router is not copied again";
  EXPECT_TRUE(copy[0].Checking) << "but its Checking mark is";

  slow.Open();
  ASSERT_TRUE(WaitSettled(1));
  s->Update(copy, versions);
  EXPECT_TRUE(copy[0].Online);
  EXPECT_EQ(copy[0].Error, "");
  EXPECT_FALSE(copy[0].Checking);

  copy[1].Error = "mark";
  s->SetRouters({R("fast", "10.0.0.2"), R("new", "10.0.0.3")});
  s->Update(copy, versions);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[0].Router.Name, "fast");
  EXPECT_EQ(copy[0].Error, "") << "a replaced list is copied whole";
  EXPECT_EQ(copy[1].Router.Name, "new");
  s->Stop();
}

TEST_F(ServiceTest, TheLastChangesOfARoundSayItIsDone) {
  Behave([](base::Token token, config::Router r) -> Answer {
    if (r.Name == "slow") co_await Pause(token, 50ms);
    co_return InfoFor(r);
  });
  auto s = Make({R("a"), R("slow"), R("b")});
  struct Seen {
    size_t results;
    bool done;
  };
  std::vector<Seen> seen;
  auto unsubscribe = s->SubscribeChanges([&](const Changes& c) {
    size_t results = 0;
    for (const auto& [i, st] : c.Statuses) results += st.Checking ? 0 : 1;
    probe_.With([&] { seen.push_back({results, c.RoundDone}); });
  });
  s->Start(run_);
  ASSERT_TRUE(probe_.Wait([&] { return !seen.empty() && seen.back().done; }));
  s->Refresh();
  ASSERT_TRUE(probe_.Wait([&] {
    return std::count_if(seen.begin(), seen.end(), [](const Seen& x) { return x.done; }) == 2;
  }));
  s->Stop();
  unsubscribe();
  // Each round: every result before or with the one notification that ends it.
  size_t results = 0;
  int rounds = 0;
  for (const Seen& x : probe_.With([&] { return seen; })) {
    results += x.results;
    if (!x.done) continue;
    ++rounds;
    EXPECT_EQ(results, 3u * rounds);
  }
  EXPECT_EQ(rounds, 2);
}

TEST_F(ServiceTest, CheckOneChecksOutsideTheRoundsAndStopsWhenCancelled) {
  Behave([](base::Token token, config::Router r) -> Answer {
    if (r.Name == "slow") co_return co_await Hang(token, r);
    co_return InfoFor(r);
  });
  auto s = Make({R("listed")}, 1h, 30s);
  std::promise<Status> got;
  auto cancel = s->CheckOne(R("new"), [&](Status st) { got.set_value(std::move(st)); });
  auto st = got.get_future().get();
  EXPECT_TRUE(st.Online);
  EXPECT_EQ(st.Router.Name, "new");
  EXPECT_EQ(st.Info, InfoFor(R("new")));
  EXPECT_NE(st.CheckedAt, std::chrono::system_clock::time_point{});
  cancel();

  // A cancelled check ends its fetch long before the time-out, and says nothing.
  std::atomic<bool> called{false};
  auto stop = s->CheckOne(R("slow"), [&](Status) { called = true; });
  ASSERT_TRUE(WaitCalls(2));
  const auto before = Clock::now();
  stop();
  ASSERT_TRUE(probe_.Wait([&] { return calls_[1].token.Err().Is(base::kCanceled); }));
  EXPECT_LT(Clock::now() - before, 5s);
  EXPECT_FALSE(called.load());
}

TEST(MaxInFlightFor, LeavesTheProgramItsReserve) {
  struct Case {
    uint64_t limit;
    size_t threads, expected;
  } cases[] = {
      {0, 2, 16384},      // no limit: the per-thread bound
      {128, 2, 64},       // at least 64 kept back
      {256, 2, 192},
      {1024, 1, 896},     // an eighth kept back
      {20000, 2, 16384},  // the per-thread bound again
      {20000, 4, 17500},
      {64, 2, 1},  // no room at all still checks, one at a time
      {65, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaxInFlightFor(c.limit, c.threads), c.expected) << c.limit << " " << c.threads;
  }
}

TEST_F(ServiceTest, AtMostMaxInFlightChecksRunAtOnceInListOrder) {
  constexpr size_t kRouters = 12, kSlots = 3;
  std::vector<config::Router> routers;
  for (size_t i = 0; i < kRouters; ++i) routers.push_back(R(fmt::format("r{}", i)));
  size_t inFlight = 0, most = 0;
  Behave([&](base::Token token, config::Router r) -> Answer {
    probe_.With([&] { most = std::max(most, ++inFlight); });
    co_await Pause(token, 30ms);
    probe_.With([&] { --inFlight; });
    co_return InfoFor(r);
  });
  auto s = Make(routers, 1h, 2s);
  s->SetMaxInFlight(kSlots);
  EXPECT_EQ(s->MaxInFlight(), kSlots);
  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(WaitCalls(kRouters));
  ASSERT_TRUE(probe_.Wait([&] {
    if (deliveries_.empty()) return false;
    const auto& st = deliveries_.back().statuses;
    return std::all_of(st.begin(), st.end(), [](const Status& x) { return x.Online; });
  }));
  s->Stop();
  auto calls = probe_.With([&] { return calls_; });
  EXPECT_EQ(probe_.With([&] { return most; }), kSlots);
  for (size_t i = 0; i < calls.size(); ++i) {
    // Started in list order; two I/O threads may record neighbours swapped.
    const size_t started = std::stoul(calls[i].router.Name.substr(1));
    EXPECT_LT(std::max(started, i) - std::min(started, i), kSlots) << i;
    // Each check's time-out counts from its own start, not the round's.
    auto deadline = calls[i].token.Deadline();
    ASSERT_TRUE(deadline.has_value());
    EXPECT_GE(*deadline, calls[i].at + 2s - 100ms) << i;
    EXPECT_LE(*deadline, calls[i].at + 2s) << i;
  }
}

TEST_F(ServiceTest, StopEndsARoundWithRoutersStillWaiting) {
  Behave(Hang);
  auto s = Make({R("a"), R("b", "10.0.0.2"), R("c", "10.0.0.3")}, 1h, 600s);
  s->SetMaxInFlight(1);
  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(WaitCalls(1));
  s->Stop();
  // The one under way was cancelled; the two waiting were never started.
  EXPECT_EQ(Calls(), 1u);
  for (const auto& st : s->Snapshot()) {
    EXPECT_FALSE(st.Checking);
    EXPECT_EQ(st.Error, "context canceled");
  }
}

TEST_F(ServiceTest, SetTimeoutAppliesFromTheNextCheck) {
  auto s = Make({R("a")}, 1h, 20s);
  Record(*s);
  s->Start(run_);
  ASSERT_TRUE(WaitSettled(2));
  s->SetTimeout(3s);
  const auto before = Clock::now();
  s->Refresh();
  ASSERT_TRUE(WaitCalls(2));
  auto deadline = probe_.With([&] { return calls_[1].token.Deadline(); });
  ASSERT_TRUE(deadline.has_value());
  EXPECT_GE(*deadline, before + 3s);
  EXPECT_LE(*deadline, Clock::now() + 3s);
  s->Stop();
}

TEST_F(ServiceTest, SingleChecksUnderWayEndBeforeTheService) {
  Behave(Hang);
  auto s = Make({}, 1h, 600s);
  std::atomic<bool> called{false};
  s->CheckOne(R("slow"), [&](Status) { called = true; });
  ASSERT_TRUE(WaitCalls(1));
  const auto before = Clock::now();
  s.reset();
  EXPECT_LT(Clock::now() - before, 10s);
  EXPECT_TRUE(probe_.With([&] { return calls_[0].token.Err().Is(base::kCanceled); }));
}

}  // namespace
}  // namespace korbo::monitor
