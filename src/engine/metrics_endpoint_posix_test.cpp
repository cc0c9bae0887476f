// The metrics endpoint's start, restart and stop as the settings change.
// The Windows build has no endpoint to start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio.hpp>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_test_util.h"

namespace korbo::engine {
namespace {

using korbo::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Whether something accepts TCP connections at "127.0.0.1:PORT".
bool accepts(const std::string& address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  asio::error_code ec;
  s.connect({asio::ip::make_address(address.substr(0, colon)),
             static_cast<uint16_t>(std::stoi(address.substr(colon + 1)))},
            ec);
  return !ec;
}

std::string at(int port) { return "127.0.0.1:" + std::to_string(port); }

// A web configuration with one user (password "korbo-test").
constexpr const char* kWebConfig =
    "basic_auth_users:\n"
    "  prometheus: $2b$12$4IKitPDR.ayxOoz1BZxd2u7CxgN7fZ7Vke9wS8vjS1.qsY7D7OeGO\n";

TEST(EngineMetrics, TheEndpointFollowsTheSettingsInForce) {
  Fixture f;
  f.Settings(R"({"metrics_listen": "127.0.0.1:0"})");
  ASSERT_TRUE(f.Make());
  EXPECT_TRUE(f.engine->MetricsAddress().empty()) << "nothing listens before Start";
  ASSERT_FALSE(f.engine->Start());
  const std::string first = f.engine->MetricsAddress();
  ASSERT_THAT(first, StartsWith("127.0.0.1:"));
  EXPECT_NE(first, "127.0.0.1:0") << "the port bound, not the one asked for";
  EXPECT_TRUE(accepts(first));
  EXPECT_THAT(f.logs.Metrics(), ElementsAre("korbo: metrics at http://" + first + "/metrics"));

  // Another member changes: the endpoint stays as it is.
  f.Settings(R"({"metrics_listen": "127.0.0.1:0", "refresh_interval_seconds": 60})");
  f.engine->ReloadFiles();
  EXPECT_EQ(f.engine->MetricsAddress(), first);
  EXPECT_EQ(f.logs.Metrics().size(), 1u);

  // A new address: the old port is let go, the new one listens.
  const std::string second = at(korbo::testing::FreePort());
  f.Settings(R"({"metrics_listen": ")" + second + R"("})");
  f.engine->ReloadFiles();
  EXPECT_EQ(f.engine->MetricsAddress(), second);
  EXPECT_FALSE(accepts(first));
  EXPECT_TRUE(accepts(second));

  // A new web configuration on the same port: the endpoint starts again
  // there, which it can only do once the old one has let the port go.
  WriteFile(f.tmp.path() / "web.yml", kWebConfig);
  f.Settings(R"({"metrics_listen": ")" + second + R"(", "metrics_web_config": ")" +
             (f.tmp.path() / "web.yml").string() + R"("})");
  f.engine->ReloadFiles();
  EXPECT_EQ(f.engine->MetricsAddress(), second);
  EXPECT_TRUE(accepts(second));

  // Turned off.
  f.Settings("{}");
  f.engine->ReloadFiles();
  EXPECT_EQ(f.engine->MetricsAddress(), "");
  EXPECT_FALSE(accepts(second));
  EXPECT_THAT(f.logs.Metrics(),
              ElementsAre("korbo: metrics at http://" + first + "/metrics",
                          "korbo: metrics at http://" + second + "/metrics",
                          "korbo: metrics at http://" + second + "/metrics", "korbo: metrics off"));

  // Back on, then Shutdown lets the port go.
  f.Settings(R"({"metrics_listen": ")" + second + R"("})");
  f.engine->ReloadFiles();
  EXPECT_TRUE(accepts(second));
  f.engine->Stop();
  EXPECT_EQ(f.engine->MetricsAddress(), "");
  EXPECT_FALSE(accepts(second));
}

TEST(EngineMetrics, TheCommandLineAddressWinsOverTheSettings) {
  Fixture f;
  const std::string fromSettings = at(korbo::testing::FreePort());
  f.Settings(R"({"metrics_listen": ")" + fromSettings + R"("})");
  ASSERT_TRUE(f.Make({.metricsListen = "127.0.0.1:0"}));
  ASSERT_FALSE(f.engine->Start());
  const std::string address = f.engine->MetricsAddress();
  EXPECT_NE(address, fromSettings);
  EXPECT_FALSE(accepts(fromSettings));

  f.Settings(R"({"metrics_listen": "127.0.0.1:1"})");
  f.engine->ReloadFiles();
  EXPECT_EQ(f.engine->MetricsAddress(), address);
  EXPECT_EQ(f.logs.Metrics().size(), 1u);
}

TEST(EngineMetrics, AnAddressThatCannotBeBoundIsLoggedAndTriedAgainWhenChanged) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string busy = at(taken.local_endpoint().port());
  Fixture f;
  f.Settings(R"({"metrics_listen": ")" + busy + R"("})");
  ASSERT_TRUE(f.Make());
  base::Error err = f.engine->Start();
  ASSERT_TRUE(err);
  EXPECT_EQ(f.engine->MetricsAddress(), "");
  EXPECT_THAT(f.logs.Metrics(), ElementsAre("korbo: metrics: " + err.Text()));

  f.Settings(R"({"metrics_listen": "127.0.0.1:0"})");
  f.engine->ReloadFiles();
  EXPECT_TRUE(accepts(f.engine->MetricsAddress()));
}

}  // namespace
}  // namespace korbo::engine
