/*
 * Runs a real watcher over a temporary directory and checks which changes lead to a callback and
 * what it carries. The fixture loads the directory once beforehand, which leaves both files in
 * place for the first snapshot. Tests of edits then start a WatchThread, let afterStart pass,
 * change a file and wait on the recorder. Modification times set hours apart keep successive
 * changes distinct, however coarse the file system's clock.
 */
#include "config/watcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "config/watcher_test_util.h"
#include "tests/support/testing.h"

namespace korbo::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korbo::testing::TempDir;
using korbo::testing::WriteFile;
using namespace watchertest;

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadFrom(tmp.str()).ok()); }
  fs::path file(const char* name) { return tmp.path() / name; }
  TempDir tmp;
};

TEST_F(WatcherTest, SettingsWithAnOlderTimeAreReloaded) {
  WatchThread w(tmp.str(), kPeriod);
  afterStart();
  // The time lies an hour in the past: a different time is enough, it need not be later.
  replaceFile(file("settings.json"), R"({"theme":"dark"})", -3600s);
  auto calls = w.rec.WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(calls[0].cfg);
  EXPECT_FALSE(calls[0].err);
  EXPECT_EQ(calls[0].cfg->Settings.Theme, "dark");
  EXPECT_EQ(calls[0].cfg->Dir, tmp.str());
}

TEST_F(WatcherTest, DeletedRoutersFileGivesTwoLoads) {
  WatchThread w(tmp.str(), kPeriod);
  afterStart();
  // The first load sees one entry against two and writes the file back as "[]"; the next poll then
  // sees two against one, which gives the second load.
  fs::remove(file("routers.json"));
  auto calls = w.rec.WaitFor(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].cfg && calls[1].cfg);
  EXPECT_EQ(korbo::testing::ReadFile(file("routers.json")), "[]\n");
}

TEST_F(WatcherTest, BothFilesChangedInOnePeriodGiveOneLoad) {
  // The first callback changes both files at once on the watcher's own
  // thread, so both changes surely fall into the same period.
  int step = 0;
  // The watcher is declared after step, so its destructor joins the thread before step goes away.
  WatchThread w(tmp.str(), kPeriod, [&](Recorder&, const Recorder::Call&) {
    if (step++ == 0) {
      WriteFile(file("routers.json"), R"([{"name":"a","address":"10.0.0.1"}])");
      // Two hours ahead, because settings.json already stands at one hour from the change that set
      // off the first callback.
      touch(file("routers.json"), 7200s);
      touch(file("settings.json"), 7200s);
    }
  });
  afterStart();
  touch(file("settings.json"), 3600s);
  auto calls = w.rec.WaitFor(2);
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_TRUE(calls[1].cfg);
  EXPECT_EQ(calls[1].cfg->Routers.size(), 1u);
  std::this_thread::sleep_for(kPeriod * 5);  // no further load may follow
  EXPECT_EQ(w.rec.Count(), 2u);
}

TEST_F(WatcherTest, FailedLoadIsReportedOnceUntilTheNextChange) {
  WatchThread w(tmp.str(), kPeriod);
  afterStart();
  replaceFile(file("routers.json"), "[{", 3600s);
  auto calls = w.rec.WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].cfg);
  // Only the start of the text is compared, which leaves the parser's own wording open.
  EXPECT_EQ(calls[0].err.Text().rfind("parse " + file("routers.json").string() + ": ", 0), 0u)
      << calls[0].err.Text();
  std::this_thread::sleep_for(kPeriod * 5);
  EXPECT_EQ(w.rec.Count(), 1u) << "a failed load is not retried";

  replaceFile(file("routers.json"), "[]", 7200s);
  calls = w.rec.WaitFor(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].cfg);
}

// A directory in place of a file takes the same road as these (LoadFrom's
// tests have it), but cannot replace a file in one rename.
TEST_F(WatcherTest, OversizedFileIsRefusedAndTheNextEditLoads) {
  for (const char* name : {"settings.json", "routers.json"}) {
    SCOPED_TRACE(name);
    refusedWhileRunning(
        tmp.path(), name,
        [](const fs::path& p) {
          WriteFile(p, "");
          // Grows the empty file to one byte over the limit, 8388609, without writing the content
          // out.
          fs::resize_file(p, kMaxConfigFileBytes + 1);
        },
        "file too large (more than 8388608 bytes)");
  }
}

TEST_F(WatcherTest, CancellationEndsWatchWithoutALoad) {
  // With a period of an hour no poll falls due, so a prompt stop shows that cancelling ends the
  // wait itself.
  WatchThread w(tmp.str(), 1h);
  auto start = std::chrono::steady_clock::now();
  w.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kDeadline);
  EXPECT_EQ(w.rec.Count(), 0u);
}

TEST_F(WatcherTest, ChangedComparesCountNamesAndTimes) {
  Watcher w = NewWatcher(tmp.str(), kPeriod);
  EXPECT_EQ(w.FilePath("settings.json"), (tmp.path() / "settings.json").string());
  auto now = w.TakeSnapshot();
  ASSERT_EQ(now.size(), 2u);
  // Watch has not run, so two entries are compared with none; the empty snapshot below matches
  // that record and counts as unchanged.
  EXPECT_TRUE(w.Changed(now)) << "lastSeen starts empty";
  EXPECT_FALSE(w.Changed({}));
  // A directory that does not exist gives an empty snapshot, not an error.
  EXPECT_EQ(NewWatcher(tmp.str() + "/missing", kPeriod).TakeSnapshot().size(), 0u);
}

}  // namespace
}  // namespace korbo::config
