// The service with its default fetcher against simulated routers: the
// fetch reads the timeout and the dial function at call time. Its checks run
// on fibers, so these also cover TLS and name lookups there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "monitor/service.h"
#include "net/dial.h"
#include "routersim/routersim.h"

namespace korbo::monitor {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(DefaultFetcherTest, ChecksRoutersThroughTheCurrentDialFunction) {
  routersim::RouterSpec hex = routersim::SampleRouter(0);
  routersim::RouterSpec chr = routersim::SampleRouter(3);
  routersim::RouterSpec tls = routersim::SampleRouter(1);
  tls.Transport = routersim::Transport::kAnonTLS;
  hex.Password = chr.Password = tls.Password = "pw";
  auto sim = routersim::Simulator::Start({.Routers = {hex, chr, tls}});
  ASSERT_FALSE(sim.err) << sim.err.Text();
  auto entries = sim.value->Entries();
  entries[1].Address = "localhost";  // looked up by name

  std::mutex mu;
  std::condition_variable cv;
  size_t settled = 0;
  auto service = Service::New(entries, 1h, 20s, nullptr, nullptr, nullptr);
  service->Subscribe([&](std::vector<Status> st) {
    bool all = std::none_of(st.begin(), st.end(), [](const Status& s) { return s.Checking; });
    std::lock_guard lock(mu);
    settled += all;
    cv.notify_all();
  });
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
  EXPECT_EQ(st[1].Info.Model, "");
  EXPECT_EQ(st[1].Info.Identity, chr.Identity);
  EXPECT_EQ(st[2].Info.Identity, tls.Identity);

  // A dial function set now applies to the next round's checks.
  std::atomic<int> dialled{0};
  service->SetDial([&](const base::Token& t, std::string_view, std::string_view address) {
    ++dialled;
    return net::DialTCP(t, address, 20s);
  });
  ASSERT_TRUE(waitRounds(2));
  EXPECT_EQ(dialled.load(), 3);
  for (const auto& s : service->Snapshot()) EXPECT_TRUE(s.Online) << s.Error;

  service->SetDial([](const base::Token&, std::string_view, std::string_view) {
    return base::Result<net::ConnPtr>(base::Errorf("proxy: no way through"));
  });
  ASSERT_TRUE(waitRounds(3));
  st = service->Snapshot();
  EXPECT_FALSE(st[0].Online);
  EXPECT_THAT(st[0].Error, StartsWith("mikrotik: connect to " + hex.Identity + ": "));
  EXPECT_THAT(st[0].Error, HasSubstr("proxy: no way through"));
  EXPECT_EQ(st[0].Info, mikrotik::DeviceInfo{});
  cancel();
  service->Stop();
}

// Cancelling the start token, then stopping, cuts every check short at once
// while they all wait on their routers: the cancellation reaches each fiber
// from another thread.
TEST(DefaultFetcherTest, StopEndsChecksThatAreWaitingOnTheirRouters) {
  std::vector<routersim::RouterSpec> silent;
  for (int i = 0; i < 50; ++i) {
    routersim::RouterSpec r = routersim::SampleRouter(i);
    r.Password = "pw";
    r.Faults.Hang = true;  // accepts, then answers nothing
    silent.push_back(r);
  }
  auto sim = routersim::Simulator::Start({.Routers = silent});
  ASSERT_FALSE(sim.err) << sim.err.Text();

  auto service = Service::New(sim.value->Entries(), 1h, 60s, nullptr, nullptr, nullptr);
  auto [token, cancel] = base::WithCancel(base::Token());
  service->Start(token);
  for (size_t i = 0; i < silent.size(); ++i) {
    ASSERT_TRUE(sim.value->Router(i).WaitFor(
        [](const routersim::Stats& s) { return s.Open >= 1; }, 30s));
  }
  const auto start = std::chrono::steady_clock::now();
  cancel();
  service->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  for (size_t i = 0; i < silent.size(); ++i) {
    EXPECT_TRUE(sim.value->Router(i).WaitFor(
        [](const routersim::Stats& s) { return s.Closed >= 1 && s.Open == 0; }, 10s))
        << "router " << i << " still has its connection";
  }
}

}  // namespace
}  // namespace korbo::monitor
