// What only POSIX systems have: file modes, and the XDG and HOME variables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "config/config.h"
#include "config/storage.h"
#include "tests/support/env_var.h"
#include "tests/support/testing.h"
#include "tests/support/unprivileged.h"

namespace korbo::config {
namespace {

namespace fs = std::filesystem;
using korbo::testing::ReadFile;
using korbo::testing::TempDir;
using ::testing::StartsWith;

std::set<std::string> listDir(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

using korbo::testing::EnvVar;

TEST(LoadFrom, FirstStartGivesOwnerOnlyModes) {
  TempDir tmp;
  fs::path dir = tmp.path() / "deep" / "korbo";
  ASSERT_TRUE(LoadFrom(dir.string()).ok());
  EXPECT_EQ(modeOf(dir), 0700u);
  for (const char* f : {"settings.json", "routers.json", "routers.example.json"}) {
    EXPECT_EQ(modeOf(dir / f), 0600u) << f;
  }
}

TEST(LoadFrom, ReadOnlyDirectoryOnFirstStart) {
  TempDir tmp;
  fs::path dir = tmp.path() / "ro";
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0500);
  if (korbo::testing::RunningAsRoot()) {
    ASSERT_EQ(::chown(dir.c_str(), korbo::testing::kNobodyUid, korbo::testing::kNobodyUid), 0);
  }
  auto out = korbo::testing::RunUnprivileged([&] {
    auto cfg = LoadFrom(dir.string());
    return cfg.err.Text();
  });
  if (!out) GTEST_SKIP() << "cannot run without privileges here";
  const std::string s = (dir / "settings.json").string();
  EXPECT_EQ(*out, "write " + s + ": createtemp " + (dir / ".settings.json.tmp*").string() +
                      ": permission denied");
  EXPECT_TRUE(listDir(dir).empty());
}

TEST(WriteFile, FailedSaveKeepsTheTargetAndLeavesNoTemporaryFile) {
  TempDir tmp;
  fs::path dir = tmp.path() / "cfg";
  ASSERT_TRUE(LoadFrom(dir.string()).ok());
  const std::string before = ReadFile(dir / "settings.json");
  ::chmod(dir.c_str(), 0500);
  if (korbo::testing::RunningAsRoot()) {
    ASSERT_EQ(::chown(dir.c_str(), korbo::testing::kNobodyUid, korbo::testing::kNobodyUid), 0);
  }
  auto out = korbo::testing::RunUnprivileged([&] {
    Config cfg;
    cfg.Dir = dir.string();
    cfg.Settings.Theme = "dark";
    return cfg.SaveSettings().Text();
  });
  if (!out) GTEST_SKIP() << "cannot run without privileges here";
  EXPECT_THAT(*out, StartsWith("write " + (dir / "settings.json").string() + ": createtemp "));
  EXPECT_EQ(ReadFile(dir / "settings.json"), before);
  EXPECT_EQ(listDir(dir),
            (std::set<std::string>{"settings.json", "routers.json", "routers.example.json"}));
}

TEST(RemoveAbandonedTemporaryFiles, RemovesWhatDeadSavesLeftAndKeepsTheRest) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  for (const char* name : {".settings.json.tmp123", ".routers.json.tmp9", ".routers.example.json.tmp7",
                           ".settings.json.tmp42", ".settings.json.tmpx1", ".notes.tmp5", "keep.txt"}) {
    korbo::testing::WriteFile(dir / name, "{");
  }
  // A save still running elsewhere holds the lock on its temporary file.
  int live = ::open((dir / ".settings.json.tmp42").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  EXPECT_EQ(RemoveAbandonedTemporaryFiles(dir.string()),
            (std::vector<std::string>{".routers.example.json.tmp7", ".routers.json.tmp9",
                                      ".settings.json.tmp123"}));
  EXPECT_EQ(listDir(dir), (std::set<std::string>{".settings.json.tmp42", ".settings.json.tmpx1",
                                                 ".notes.tmp5", "keep.txt"}));
  ::close(live);
  EXPECT_EQ(RemoveAbandonedTemporaryFiles(dir.string()),
            std::vector<std::string>{".settings.json.tmp42"});
}

TEST(DefaultDir, EnvironmentAndUserDirectory) {
  EnvVar xdg("XDG_CONFIG_HOME", "/xdg/config");
  {
    EnvVar env("KORBO_CONFIG_DIR", "  \t ");
    auto d = DefaultDir();
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.value, "/xdg/config/korbo");
  }
  {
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
  auto l = Load();
  EXPECT_EQ(l.err.Text(), d.err.Text());
}

TEST(Load, UsesTheEnvironmentDirectory) {
  TempDir tmp;
  EnvVar env("KORBO_CONFIG_DIR", (" " + tmp.str() + "/k ").c_str());
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.err.Text();
  EXPECT_EQ(cfg.value.Dir, tmp.str() + "/k");
  EXPECT_TRUE(fs::exists(tmp.path() / "k" / "settings.json"));
}

}  // namespace
}  // namespace korbo::config
