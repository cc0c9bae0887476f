// What only POSIX systems have: file modes, pipes, devices and symbolic links.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <vector>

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

// Gives bare file names in a sorted set, so a comparison does not depend on the order the
// directory is read in. Names that begin with a dot are included, which is what makes a leftover
// temporary file show up as an extra entry.
std::set<std::string> listDir(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Follows links, so for a linked file this is the mode of the file it names. The mask drops the
// file type bits and keeps the permission, set-id and sticky bits. If stat fails, the zeroed
// struct gives 0, which matches none of the modes expected here.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

using korbo::testing::EnvVar;

// Neither "deep" nor "korbo" exists yet, so the load makes both. The files get exactly 0600
// whatever the umask is, because writeFileAtomic sets the mode with fchmod after the open.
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
  // Mode 0500 does not stop root, so under root the directory is given to the unprivileged user
  // and the load runs as that user. Without this the save would succeed and there would be no
  // error to compare.
  if (korbo::testing::RunningAsRoot()) {
    ASSERT_EQ(::chown(dir.c_str(), korbo::testing::kNobodyUid, korbo::testing::kNobodyUid), 0);
  }
  auto out = korbo::testing::RunUnprivileged([&] {
    auto cfg = LoadFrom(dir.string());
    return cfg.err.Text();
  });
  if (!out) GTEST_SKIP() << "cannot run without privileges here";
  const std::string s = (dir / "settings.json").string();
  // The text is built in layers: the failed step with its path first, then "write" and the final
  // path in front. The star stands for the random number in the temporary name. EACCES is not
  // EEXIST, so the first failed attempt ends the search for a free name.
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
  // Only the start is compared; the rest names the temporary file and the cause, which
  // ReadOnlyDirectoryOnFirstStart checks in full.
  EXPECT_THAT(*out, StartsWith("write " + (dir / "settings.json").string() + ": createtemp "));
  EXPECT_EQ(ReadFile(dir / "settings.json"), before);
  EXPECT_EQ(listDir(dir),
            (std::set<std::string>{"settings.json", "routers.json", "routers.example.json"}));
}

TEST(RemoveAbandonedTemporaryFiles, RemovesWhatDeadSavesLeftAndKeepsTheRest) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  // The first three names are a configuration file's name between a dot and ".tmp" plus digits,
  // and nobody holds them. Of the rest, ".settings.json.tmpx1" has a letter in its suffix and
  // ".notes.tmp5" belongs to no configuration file, so both must survive.
  for (const char* name : {".settings.json.tmp123", ".routers.json.tmp9", ".routers.example.json.tmp7",
                           ".settings.json.tmp42", ".settings.json.tmpx1", ".notes.tmp5", "keep.txt"}) {
    korbo::testing::WriteFile(dir / name, "{");
  }
  // A save still running elsewhere holds the lock on its temporary file.
  int live = ::open((dir / ".settings.json.tmp42").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  // flock locks belong to the open file description, so this one conflicts with the non-blocking
  // attempt in removeIfAbandoned although both are made in the same process.
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  // The vectors are compared in order, so the removed names must come back sorted.
  EXPECT_EQ(RemoveAbandonedTemporaryFiles(dir.string()),
            (std::vector<std::string>{".routers.example.json.tmp7", ".routers.json.tmp9",
                                      ".settings.json.tmp123"}));
  EXPECT_EQ(listDir(dir), (std::set<std::string>{".settings.json.tmp42", ".settings.json.tmpx1",
                                                 ".notes.tmp5", "keep.txt"}));
  ::close(live);
  // Closing the descriptor released the lock, and the file that was spared above now counts as
  // abandoned.
  EXPECT_EQ(RemoveAbandonedTemporaryFiles(dir.string()),
            std::vector<std::string>{".settings.json.tmp42"});
}

// A pipe with no writer would hold an ordinary open for ever, and a device
// like /dev/zero would be read for ever: neither is opened for reading.
TEST(LoadFrom, RefusesPipesAndDevices) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const Case& c : cases) {
    // In the routers.json round settings.json is absent, so the load creates it first and then
    // stops at the pipe or device.
    for (const char* name : {"settings.json", "routers.json"}) {
      SCOPED_TRACE(std::string(c.what) + " as " + name);
      TempDir tmp;
      c.make(tmp.path() / name);
      auto cfg = LoadFrom(tmp.str());
      ASSERT_FALSE(cfg.ok());
      EXPECT_EQ(cfg.err.Text(), "read " + (tmp.path() / name).string() + ": not a regular file");
    }
  }
}

// The type of the target is checked before a temporary file is made. Without that check the rename
// would succeed and put a regular file where the pipe was.
TEST(WriteFile, RefusesToReplaceAPipe) {
  TempDir tmp;
  const fs::path p = tmp.path() / "settings.json";
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  Config cfg;
  cfg.Dir = tmp.str();
  EXPECT_EQ(cfg.SaveSettings().Text(), "write " + p.string() + ": not a regular file");
  EXPECT_TRUE(fs::is_fifo(p));
  EXPECT_EQ(listDir(tmp.path()), std::set<std::string>{"settings.json"});
}

// Files kept elsewhere (a dotfiles repository) and linked into the
// configuration directory stay linked: a save writes the file the link
// names, beside it, owner-only.
TEST(WriteFile, SavesThroughSymbolicLinks) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& link, const fs::path& target)> link;
  };
  const Case cases[] = {
      {"relative link",
       [](const fs::path& link, const fs::path& target) {
         // A relative link counts from the directory that holds it, here "korbo", not from the
         // working directory of the process.
         fs::create_symlink(fs::path("..") / "dotfiles" / target.filename(), link);
       }},
      {"absolute link",
       [](const fs::path& link, const fs::path& target) { fs::create_symlink(target, link); }},
      {"chain of two",
       [](const fs::path& link, const fs::path& target) {
         // The first link is absolute and the second is relative to "dotfiles". Stopping after one
         // step would replace the middle link with a regular file.
         const fs::path middle = target.parent_path() / ("middle-" + target.filename().string());
         fs::create_symlink(target.filename(), middle);
         fs::create_symlink(middle, link);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path dir = tmp.path() / "korbo", dots = tmp.path() / "dotfiles";
    fs::create_directories(dir);
    fs::create_directories(dots);
    const fs::path settings = dots / "korbo-settings.json", routers = dots / "korbo-routers.json";
    korbo::testing::WriteFile(settings, "{}");
    korbo::testing::WriteFile(routers, "[]");
    ::chmod(settings.c_str(), 0644);
    ::chmod(routers.c_str(), 0644);
    c.link(dir / "settings.json", settings);
    c.link(dir / "routers.json", routers);
    const fs::path settingsLink = fs::read_symlink(dir / "settings.json");
    const fs::path routersLink = fs::read_symlink(dir / "routers.json");

    auto cfg = LoadFrom(dir.string());
    ASSERT_TRUE(cfg.ok()) << cfg.err.Text();
    cfg.value.Settings.Theme = "dark";
    ASSERT_FALSE(cfg.value.SaveSettings());
    const std::vector<Router> next{Router{.Name = "edge", .Address = "10.0.0.1"}};
    // The file still holds "[]", so the empty list is what the edit has to start from.
    ASSERT_FALSE(ReplaceRouters(cfg.value.RoutersPath(), {}, next));

    EXPECT_EQ(fs::read_symlink(dir / "settings.json"), settingsLink);
    EXPECT_EQ(fs::read_symlink(dir / "routers.json"), routersLink);
    auto back = LoadFrom(dir.string());
    ASSERT_TRUE(back.ok()) << back.err.Text();
    EXPECT_EQ(back.value.Settings.Theme, "dark");
    EXPECT_EQ(back.value.Routers, next);
    EXPECT_THAT(ReadFile(settings), ::testing::HasSubstr("\"dark\""));
    // The files began as 0644. A save puts a new 0600 file in their place, so the old mode is not
    // carried over.
    EXPECT_EQ(modeOf(settings), 0600u);
    EXPECT_EQ(modeOf(routers), 0600u);
    // The temporary files were made beside the targets, not here, and with routers.json already
    // present the load adds no example file.
    EXPECT_EQ(listDir(dir), (std::set<std::string>{"settings.json", "routers.json"}));
  }
}

TEST(RemoveAbandonedTemporaryFiles, LooksBesideLinkedFiles) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "korbo", dots = tmp.path() / "dotfiles";
  fs::create_directories(dir);
  fs::create_directories(dots);
  korbo::testing::WriteFile(dots / "korbo-settings.json", "{}");
  fs::create_symlink(dots / "korbo-settings.json", dir / "settings.json");
  // Temporary files carry the name of the file the link leads to. ".settings.json.tmp3" is named
  // after the link itself, so in this directory it is left alone.
  for (const char* name : {".korbo-settings.json.tmp12", ".settings.json.tmp3", "keep.tmp4"}) {
    korbo::testing::WriteFile(dots / name, "{");
  }
  EXPECT_EQ(RemoveAbandonedTemporaryFiles(dir.string()),
            std::vector<std::string>{".korbo-settings.json.tmp12"});
  EXPECT_EQ(listDir(dots),
            (std::set<std::string>{"korbo-settings.json", ".settings.json.tmp3", "keep.tmp4"}));
}

TEST(Load, UsesTheEnvironmentDirectory) {
  TempDir tmp;
  // The spaces around the value are trimmed before it is used; otherwise the directory would be a
  // relative path that begins with a space.
  EnvVar env("KORBO_CONFIG_DIR", (" " + tmp.str() + "/k ").c_str());
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.err.Text();
  EXPECT_EQ(cfg.value.Dir, tmp.str() + "/k");
  EXPECT_TRUE(fs::exists(tmp.path() / "k" / "settings.json"));
}

}  // namespace
}  // namespace korbo::config
