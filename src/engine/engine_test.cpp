/*
 * Checks that ConfigReloadOk in the engine's figures reflects the latest read of the configuration
 * files, and that a failed read leaves the routers in force. The test never calls Start; it
 * rewrites the files and calls ReloadFiles itself, going from a good load to a broken one and
 * back.
 */
#include "engine/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_test_util.h"

namespace korbo::engine {
namespace {

using ::testing::StartsWith;

TEST(EngineFigures, TheReloadFigureFollowsTheLastReadOfTheFiles) {
  Fixture f;
  f.Routers(R"([{"name": "a", "address": "127.0.0.1", "port": 1},
                {"name": "b", "address": "127.0.0.1", "port": 2}])");
  std::vector<std::string> reported;
  ASSERT_TRUE(f.Make({.hooks = {.ReloadFailed = [&](const base::Error& err) {
                        reported.push_back(err.Text());
                      }}}));
  metrics::Figures got = f.engine->Figures();
  EXPECT_TRUE(got.ConfigReloadOk);
  EXPECT_EQ(got.Statuses.size(), 2u);
  EXPECT_EQ(got.LastRound, std::nullopt);

  const std::string settings = (f.tmp.path() / "settings.json").string();
  // The JSON stops after the colon, so parsing fails; routers.json is left as it was.
  f.Settings(R"({"refresh_interval_seconds": )");
  f.engine->ReloadFiles();
  EXPECT_FALSE(f.engine->Figures().ConfigReloadOk);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_THAT(reported[0], StartsWith("parse " + settings + ": "));
  EXPECT_EQ(f.engine->Figures().Statuses.size(), 2u) << "the configuration in force stays";

  // Mended, with a router fewer: it leaves the figures at once.
  f.Settings("{}");
  f.Routers(R"([{"name": "a", "address": "127.0.0.1", "port": 1}])");
  f.engine->ReloadFiles();
  got = f.engine->Figures();
  EXPECT_TRUE(got.ConfigReloadOk);
  ASSERT_EQ(got.Statuses.size(), 1u);
  EXPECT_EQ(got.Statuses[0].Router.Name, "a");
  // Still the one error from the broken file: a reload that succeeds does not call ReloadFailed.
  EXPECT_EQ(reported.size(), 1u);
}

}  // namespace
}  // namespace korbo::engine
