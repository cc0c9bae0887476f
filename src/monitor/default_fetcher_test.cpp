// The service with its default fetcher against simulated routers: each
// round takes the current timeout and dial function. Its checks run as
// coroutines on the program's I/O context, so these also cover TLS and name
// lookups there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "monitor/service.h"
#include "platform/rlimit.h"
#include "routersim/routersim.h"
#include "tests/support/testing.h"

namespace korbo::monitor {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(DefaultFetcherTest, ChecksRoutersThroughTheCurrentDialFunction) {
  // One plain router, one without a model and one over TLS, so a single round covers three kinds
  // of check.
  routersim::RouterDef hex = routersim::SampleRouter(0);
  routersim::RouterDef chr = routersim::SampleRouter(3);
  routersim::RouterDef tls = routersim::SampleRouter(1);
  tls.Transport = routersim::Transport::kAnonTLS;
  hex.Password = chr.Password = tls.Password = "pw";
  auto sim = routersim::Simulator::Start({.Routers = {hex, chr, tls}});
  ASSERT_FALSE(sim.err) << sim.err.Text();
  auto entries = sim.value->Entries();
  entries[1].Address = "localhost";  // looked up by name

  std::mutex mu;
  std::condition_variable cv;
  size_t settled = 0;
  // With an hour between rounds, no timed round falls inside the test and disturbs the count of
  // settled snapshots.
  auto service = Service::New(entries, 1h, 20s, nullptr, nullptr, nullptr);
  // Subscribed before Start, so that the end of the first round cannot be missed.
  service->Subscribe([&](std::vector<Status> st) {
    bool all = std::none_of(st.begin(), st.end(), [](const Status& s) { return s.Checking; });
    std::lock_guard lock(mu);
    // Adds one for a snapshot in which no router is being checked, and nothing for those published
    // midway. The change is made under the mutex so that a waiter cannot miss it between testing
    // its condition and going to sleep.
    settled += all;
    cv.notify_all();
  });
  // The argument is a running total since the start, not a number of further rounds: waitRounds(2)
  // returns at once if two have already settled. It gives false after 30 seconds.
  auto waitRounds = [&](size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return settled >= n; });
  };
  auto [token, cancel] = base::WithCancel(base::Token());
  service->Start(token);
  ASSERT_TRUE(waitRounds(1));
  auto st = service->Snapshot();
  ASSERT_EQ(st.size(), 3u);
  for (const auto& s : st) EXPECT_TRUE(s.Online) << s.Error;
  EXPECT_EQ(st[0].Info.Identity, hex.Identity);
  EXPECT_EQ(st[0].Info.Model, hex.Model);
  // This router reports no model, which must read as an empty string and not as a failure.
  EXPECT_EQ(st[1].Info.Model, "");
  EXPECT_EQ(st[1].Info.Identity, chr.Identity);
  EXPECT_EQ(st[2].Info.Identity, tls.Identity);

  // A dial function set now applies to the next round's checks.
  std::atomic<int> dialled{0};
  service->SetDial([&](base::Token t, std::string, std::string address) {
    // Atomic, since checks may dial from several I/O threads at once. Three routers dialling once
    // each make the 3 expected below.
    ++dialled;
    return net::Connect(std::move(t), std::move(address), 20s);
  });
  ASSERT_TRUE(waitRounds(2));
  EXPECT_EQ(dialled.load(), 3);
  for (const auto& s : service->Snapshot()) EXPECT_TRUE(s.Online) << s.Error;

  service->SetDial([](base::Token, std::string, std::string) {
    // The error goes in as a parameter because a coroutine keeps its parameters in its own frame.
    // A capture would live in the temporary lambda, which is gone by the time the task is awaited.
    return [](base::Error err) -> net::Task<base::Result<net::StreamPtr>> {
      co_return err;
    }(base::Errorf("proxy: no way through"));
  });
  ASSERT_TRUE(waitRounds(3));
  st = service->Snapshot();
  EXPECT_FALSE(st[0].Online);
  EXPECT_THAT(st[0].Error, StartsWith("mikrotik: connect to " + hex.Identity + ": "));
  EXPECT_THAT(st[0].Error, HasSubstr("proxy: no way through"));
  // The facts read in the earlier rounds must not linger after a failed check.
  EXPECT_EQ(st[0].Info, mikrotik::DeviceInfo{});

  // A check that throws, here from inside its dial, fails its router only;
  // the round finishes.
  service->SetDial([](base::Token, std::string, std::string address)
                       -> net::Task<base::Result<net::StreamPtr>> {
    // This lambda is itself the coroutine, so the exception surfaces where the fetch is awaited
    // and CheckRouter turns it into "check failed: boom". Only the second router is addressed by
    // name; the others get the ordinary error.
    if (address.starts_with("localhost")) throw std::runtime_error("boom");
    co_return base::Errorf("proxy: no way through");
  });
  ASSERT_TRUE(waitRounds(4));
  st = service->Snapshot();
  EXPECT_EQ(st[1].Error, "check failed: boom");
  EXPECT_THAT(st[0].Error, HasSubstr("proxy: no way through"));
  cancel();
  service->Stop();
}

// Cancelling the start token, then stopping, cuts every check short at once
// while they all wait on their routers: the cancellation reaches each
// check's coroutine from another thread.
TEST(DefaultFetcherTest, StopEndsChecksThatAreWaitingOnTheirRouters) {
  std::vector<routersim::RouterDef> silent;
  for (int i = 0; i < 50; ++i) {
    routersim::RouterDef r = routersim::SampleRouter(i);
    r.Password = "pw";
    r.Faults.Hang = true;  // accepts, then answers nothing
    silent.push_back(r);
  }
  auto sim = routersim::Simulator::Start({.Routers = silent});
  ASSERT_FALSE(sim.err) << sim.err.Text();

  // The 60-second time-out is far above the 10 seconds allowed for stopping, so checks that merely
  // timed out could not pass the test.
  auto service = Service::New(sim.value->Entries(), 1h, 60s, nullptr, nullptr, nullptr);
  auto [token, cancel] = base::WithCancel(base::Token());
  service->Start(token);
  // Waits until each router has an open connection; cancelling earlier could catch checks that had
  // not yet dialled and prove nothing about the waiting ones.
  for (size_t i = 0; i < silent.size(); ++i) {
    ASSERT_TRUE(sim.value->Router(i).WaitFor(
        [](const routersim::Stats& s) { return s.Open >= 1; }, 30s));
  }
  const auto start = std::chrono::steady_clock::now();
  cancel();
  service->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  for (size_t i = 0; i < silent.size(); ++i) {
    // The simulator may notice a closed connection a little after Stop returns, hence a wait and
    // not a single look.
    EXPECT_TRUE(sim.value->Router(i).WaitFor(
        [](const routersim::Stats& s) { return s.Closed >= 1 && s.Open == 0; }, 10s))
        << "router " << i << " still has its connection";
  }
}

// Accepts every connection and holds it open, answering nothing.
class SilentListener {
 public:
  // Port 0 lets the system pick a free port. The first accept has to be queued before the thread
  // starts, as run() returns at once when it has no work.
  SilentListener() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentListener() {
    // The acceptor and the held sockets belong to the I/O thread, so they are closed there.
    // Closing ends the pending accept with an error, no new one is queued, run() is left without
    // work and the join can finish.
    asio::post(io_, [this] {
      acceptor_.close();
      held_.clear();
    });
    thread_.join();
  }
  int Port() const { return acceptor_.local_endpoint().port(); }
  size_t Accepted() const { return accepted_; }

 private:
  void accept() {
    acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket s) {
      if (ec) return;
      // Keeps the socket alive; letting it go would close the connection and end the check early.
      held_.push_back(std::move(s));
      ++accepted_;
      accept();
    });
  }
  // Declared first so that it is destroyed last, after the acceptor and sockets that use it.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<asio::ip::tcp::socket> held_;
  std::atomic<size_t> accepted_{0};
  std::thread thread_;
};

// A thousand checks, each connected and waiting for its login reply, all end
// promptly once the round is cancelled.
TEST(DefaultFetcherTest, CancellingEndsAThousandWaitingChecksPromptly) {
  constexpr size_t kRouters = 1000;
  auto limit = platform::RaiseOpenFileLimit();
  ASSERT_FALSE(limit.err) << limit.err.Text();
  // Both ends of each connection are in this process, so a thousand routers need at least 2000
  // descriptors; the test asks for 3 * 1000 + 100 = 3100. A limit of 0 does not cause a skip.
  if (limit.value != 0 && limit.value < 3 * kRouters + 100) {
    GTEST_SKIP() << "open-file limit " << limit.value << " is too low";
  }
  SilentListener silent;
  std::vector<config::Router> routers;
  for (size_t i = 0; i < kRouters; ++i) {
    config::Router r;
    r.Name = "silent-" + std::to_string(i);
    r.Address = "127.0.0.1";
    r.Port = silent.Port();
    r.Username = "admin";
    routers.push_back(r);
  }
  std::atomic<size_t> settled{0};
  auto service = Service::New(routers, 1h, 60s, nullptr, nullptr, nullptr);
  service->Subscribe([&](std::vector<Status> st) {
    if (std::none_of(st.begin(), st.end(), [](const Status& s) { return s.Checking; })) ++settled;
  });
  auto [token, cancel] = base::WithCancel(base::Token());
  service->Start(token);
  const auto until = std::chrono::steady_clock::now() + 60s;
  // All thousand checks must be in flight together; if the service ran fewer at a time, the count
  // would stall and the assertion below would fail.
  while (silent.Accepted() < kRouters && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(silent.Accepted(), kRouters);
  // Times the span from the cancel to the first settled snapshot, before Stop is called, so the
  // round has to end through the token alone.
  const auto start = std::chrono::steady_clock::now();
  cancel();
  while (settled == 0 && std::chrono::steady_clock::now() - start < 20s) std::this_thread::yield();
  EXPECT_LT(std::chrono::steady_clock::now() - start, korbo::testing::kPrompt);
  service->Stop();
  for (const auto& s : service->Snapshot()) {
    EXPECT_FALSE(s.Online);
    EXPECT_THAT(s.Error, HasSubstr("context canceled")) << s.Router.Name;
  }
}

}  // namespace
}  // namespace korbo::monitor

namespace korbo::monitor {
namespace {

// Checks `router` once through the service's default fetcher.
Status checkOnce(Service& service, const config::Router& router) {
  // Turns the callback into a value that can be waited for. A promise can be set only once, so the
  // callback must come once per check.
  std::promise<Status> done;
  auto result = done.get_future();
  auto cancel = service.CheckOne(router, [&](Status s) { done.set_value(std::move(s)); });
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    cancel();
    // ADD_FAILURE and not an ASSERT, which cannot be used in a function that returns a value.
    ADD_FAILURE() << "the check never ended";
    return {};
  }
  return result.get();
}

// The health figures come with every check, follow the router as it
// changes, and a health read that traps or never answers leaves the router
// online with its facts, within the check's time-out.
TEST(DefaultFetcherTest, HealthIsReadWithoutRiskingTheCheck) {
  routersim::RouterDef ccr = routersim::BoardRouter("CCR2004", 2);
  routersim::RouterDef trapping = routersim::BoardRouter("RB5009", 6);
  trapping.Faults.Traps["/system/health/print"] = {"", "not enough permissions (9)"};
  routersim::RouterDef silent = routersim::BoardRouter("hAP ax3", 9);
  // Only this command goes unanswered; login and the reads before it work as usual.
  silent.Faults.HangOn = "/system/health/print";
  ccr.Password = trapping.Password = silent.Password = "pw";
  auto sim = routersim::Simulator::Start({.Routers = {ccr, trapping, silent}});
  ASSERT_FALSE(sim.err) << sim.err.Text();
  const auto entries = sim.value->Entries();
  const auto timeout = 2s;
  auto service = Service::New(entries, 1h, timeout, nullptr, nullptr, nullptr);

  Status s = checkOnce(*service, entries[0]);
  ASSERT_TRUE(s.Online) << s.Error;
  // An absent value means the sensors could not be read, and SensorsError then says why.
  ASSERT_TRUE(s.Info.Health.Sensors.has_value()) << s.Info.Health.SensorsError;
  EXPECT_FALSE(mikrotik::PowerSupplyFailed(s.Info.Health));
  EXPECT_EQ(s.Info.Health.TotalMemory, ccr.TotalMemory);

  sim.value->Router(0).Change([](routersim::RouterDef& d) {
    d.CPULoad = 97;
    routersim::SetReading(d, "cpu-temperature", "83", "C");
    routersim::SetReading(d, "psu2-state", "fail");
  });
  s = checkOnce(*service, entries[0]);
  ASSERT_TRUE(s.Online) << s.Error;
  EXPECT_EQ(s.Info.Health.CPULoad, 97);
  EXPECT_EQ(mikrotik::HottestTemperature(s.Info.Health), 83);
  // One failed supply is enough, here the second.
  EXPECT_TRUE(mikrotik::PowerSupplyFailed(s.Info.Health));

  s = checkOnce(*service, entries[1]);
  EXPECT_TRUE(s.Online) << s.Error;
  EXPECT_EQ(s.Error, "");
  EXPECT_EQ(s.Info.Identity, trapping.Identity);
  EXPECT_EQ(s.Info.Model, trapping.Model);
  EXPECT_EQ(s.Info.Health.SensorsError, "refused by the router: not enough permissions (9)");
  // Cuts the version at its first space, so "7.16.2 (stable)" would become "7.16.2"; without a
  // space the whole string is kept.
  EXPECT_EQ(s.Info.Health.InstalledVersion, trapping.Version.substr(0, trapping.Version.find(' ')));
  // The trap on the health command must not stop the update information from being read.
  EXPECT_EQ(s.Info.Health.LatestVersion, trapping.LatestVersion);

  s = checkOnce(*service, entries[2]);
  EXPECT_TRUE(s.Online) << s.Error;
  EXPECT_EQ(s.Info.Identity, silent.Identity);
  EXPECT_EQ(s.Info.Version, silent.Version);
  EXPECT_EQ(s.Info.Health.SensorsError, "no answer within the time-out");
  EXPECT_EQ(s.Info.Health.UpdateError, "no answer within the time-out");
  // Ended by the check's own deadline, not one more time-out later.
  EXPECT_GE(s.Latency, timeout - 100ms);
  // The bound is 2 s + 1.5 s = 3.5 s, below the 4 s that a second full time-out would take.
  EXPECT_LT(s.Latency, timeout + 1500ms);
}

}  // namespace
}  // namespace korbo::monitor
