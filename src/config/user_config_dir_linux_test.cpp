// The XDG and HOME variables that name the configuration directory on Linux.
#include <gtest/gtest.h>

#include "config/storage.h"
#include "tests/support/env_var.h"

namespace korbo::config {
namespace {

using korbo::testing::EnvVar;

TEST(DefaultDir, EnvironmentAndUserDirectory) {
  EnvVar xdg("XDG_CONFIG_HOME", "/xdg/config");
  {
    // A value of nothing but blanks counts as no override, so the directory comes from
    // $XDG_CONFIG_HOME with "/korbo" added.
    EnvVar env("KORBO_CONFIG_DIR", "  \t ");
    auto d = DefaultDir();
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.value, "/xdg/config/korbo");
  }
  {
    // An override loses its surrounding blanks but is otherwise taken as it is: it may be
    // relative, and no "/korbo" is added.
    EnvVar env("KORBO_CONFIG_DIR", "  rel/dir ");
    EXPECT_EQ(DefaultDir().value, "rel/dir");
  }
  EnvVar env("KORBO_CONFIG_DIR", nullptr);
  {
    EnvVar rel("XDG_CONFIG_HOME", "relative");
    EnvVar home("HOME", "/home/u");
    EXPECT_EQ(DefaultDir().value, "/home/u/.config/korbo");
  }
  EnvVar noXdg("XDG_CONFIG_HOME", nullptr);
  EnvVar noHome("HOME", nullptr);
  auto d = DefaultDir();
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.err.Text(),
            "locate user configuration directory: neither $XDG_CONFIG_HOME nor $HOME are defined");
  // Load hands on the directory error with its text unchanged, adding no prefix.
  auto l = Load();
  EXPECT_EQ(l.err.Text(), d.err.Text());
}

}  // namespace
}  // namespace korbo::config
