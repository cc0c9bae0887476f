#include <gtest/gtest.h>

#include <filesystem>

#include "alerts/silences.h"
#include "tests/support/testing.h"

namespace korbo::alerts {
namespace {

namespace fs = std::filesystem;

// The file names the routers muted and when they are looked after: the
// owner's business alone, as the history is.
TEST(Silences, TheFileAndItsDirectoryAreTheOwnersOnly) {
  korbo::testing::TempDir dir;
  const fs::path path = dir.path() / "state" / "mutes.json";
  Silences s({.Path = path.string()});
  ASSERT_FALSE(s.Mute({"A@10.0.0.1:8728"}, std::nullopt));
  EXPECT_EQ(fs::status(path.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(path, fs::perms::all);
  ASSERT_FALSE(s.Unmute({"A@10.0.0.1:8728"}));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write)
      << "a file opened up by hand is owner-only again after the next write";
}

}  // namespace
}  // namespace korbo::alerts
