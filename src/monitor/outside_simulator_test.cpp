// The monitor's built-in checks against routers served by a simulator in
// another process: the demo mix of korbo-routersim, whose routers.json
// KORBO_OUTSIDE_ROUTERS names. This is how the Windows build of the core
// meets the simulator, which runs on Linux; without the variable the test is
// skipped.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "config/json.h"
#include "monitor/service.h"

namespace korbo::monitor {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Runs one round over the demo routers and checks each result by router name. The names are the
// link to the simulator's setup, so renaming a demo router means changing the conditions here.
TEST(OutsideSimulatorTest, DemoRoutersReadAsTheyShould) {
  const char* path = std::getenv("KORBO_OUTSIDE_ROUTERS");
  if (path == nullptr) GTEST_SKIP() << "KORBO_OUTSIDE_ROUTERS names no routers.json";
  // Binary mode keeps Windows from translating line endings.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  auto routers = config::DecodeRouters(text.str());
  ASSERT_FALSE(routers.err) << routers.err.Text();
  ASSERT_EQ(routers.value.size(), 11u);

  std::mutex mu;
  std::condition_variable cv;
  bool settled = false;
  auto service = Service::New(routers.value, 1h, 20s, nullptr, nullptr, nullptr);
  service->Subscribe([&](std::vector<Status> st) {
    // Snapshots published midway are passed over; the flag is set at the first one with no check
    // running and stays set.
    if (std::any_of(st.begin(), st.end(), [](const Status& s) { return s.Checking; })) return;
    std::lock_guard lock(mu);
    settled = true;
    cv.notify_all();
  });
  auto [token, cancel] = base::WithCancel(base::Token());
  service->Start(token);
  {
    // The lock is held only in this block, as the subscriber needs the same mutex for later
    // snapshots.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return settled; }));
  }
  for (const auto& s : service->Snapshot()) {
    SCOPED_TRACE(s.Router.Name);
    if (s.Router.Name == "wrong-password-rb5009") {
      EXPECT_FALSE(s.Online);
      EXPECT_THAT(s.Error, HasSubstr("invalid user name or password"));
    } else if (s.Router.Name == "unreachable") {
      EXPECT_FALSE(s.Online);
      EXPECT_THAT(s.Error, HasSubstr(": connect: connection refused"));
    } else {
      EXPECT_TRUE(s.Online) << s.Error;
      EXPECT_EQ(s.Info.Identity, s.Router.Name);
      EXPECT_FALSE(s.Info.Version.empty());
      const mikrotik::Health& h = s.Info.Health;
      EXPECT_TRUE(h.CPULoad.has_value());
      // Must stop the test on failure, because the sensor list is dereferenced below.
      ASSERT_TRUE(h.Sensors.has_value()) << h.SensorsError;
      EXPECT_EQ(h.UpdateError, "");
      // Comparing with the name test checks both directions: this router reports a failed supply
      // and the other online ones do not.
      EXPECT_EQ(mikrotik::PowerSupplyFailed(h), s.Router.Name == "core-ccr2004");
      // An empty list is a successful read of a router without sensors, unlike an absent one.
      EXPECT_EQ(h.Sensors->empty(), s.Router.Name == "cloud-chr");
      EXPECT_EQ(mikrotik::OSUpdateAvailable(h),
                s.Router.Name == "branch-rb5009" || s.Router.Name == "legacy-poe");
      if (s.Router.Name == "roof-wap") {
        // A maximum that started from zero would give 0 here and hide a reading below freezing.
        EXPECT_LT(*mikrotik::HottestTemperature(h), 0);
      }
    }
  }
  cancel();
  service->Stop();
}

}  // namespace
}  // namespace korbo::monitor
