#include "config/watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/testing.h"

namespace korbo::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korbo::testing::TempDir;
using korbo::testing::WriteFile;

constexpr auto kPeriod = 40ms;
constexpr auto kDeadline = 20s;

// Records the watcher's callbacks and lets the test wait for them.
class Recorder {
 public:
  struct Call {
    std::optional<Config> cfg;
    base::Error err;
  };

  void Add(std::optional<Config> cfg, base::Error err) {
    std::lock_guard lock(mu_);
    calls_.push_back({std::move(cfg), std::move(err)});
    cv_.notify_all();
  }
  // Waits until at least `n` calls arrived; returns them all.
  std::vector<Call> WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kDeadline, [&] { return calls_.size() >= n; });
    return calls_;
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return calls_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

// Runs Watch on its own thread for the life of the object.
class WatchThread {
 public:
  WatchThread(const std::string& dir, std::chrono::nanoseconds period,
              std::function<void(Recorder&, const Recorder::Call&)> also = nullptr)
      : watcher_(NewWatcher(dir, period)) {
    auto [token, cancel] = base::WithCancel(base::Token::Background());
    cancel_ = cancel;
    thread_ = std::thread([this, token = token, also] {
      watcher_.Watch(token, [&](std::optional<Config> cfg, base::Error err) {
        Recorder::Call call{cfg, err};
        rec.Add(std::move(cfg), std::move(err));
        if (also) also(rec, call);
      });
    });
  }
  ~WatchThread() { Stop(); }
  void Stop() {
    if (thread_.joinable()) {
      cancel_();
      thread_.join();
    }
  }
  Recorder rec;

 private:
  Watcher watcher_;
  base::CancelFunc cancel_;
  std::thread thread_;
};

// Gives `p` a modification time clearly apart from any it had.
void touch(const fs::path& p, std::chrono::seconds offset) {
  fs::last_write_time(p, fs::file_time_type::clock::now() + offset);
}

// Waits until a polling period has surely passed since Watch took its first
// snapshot: the watcher reports nothing for an unchanged directory, so the
// only sign is time. A change made before the first snapshot would simply be
// missed, which the tests avoid by making changes relative to Watch's start
// with explicit, distinct modification times.
void afterStart() { std::this_thread::sleep_for(kPeriod * 3); }

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadFrom(tmp.str()).ok()); }
  fs::path file(const char* name) { return tmp.path() / name; }
  TempDir tmp;
};

TEST_F(WatcherTest, SettingsWithAnOlderTimeAreReloaded) {
  WatchThread w(tmp.str(), kPeriod);
  afterStart();
  WriteFile(file("settings.json"), R"({"theme":"dark"})");
  touch(file("settings.json"), -3600s);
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
  WatchThread w(tmp.str(), kPeriod, [&](Recorder&, const Recorder::Call&) {
    if (step++ == 0) {
      WriteFile(file("routers.json"), R"([{"name":"a","address":"10.0.0.1"}])");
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
  WriteFile(file("routers.json"), "[{");
  touch(file("routers.json"), 3600s);
  auto calls = w.rec.WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].cfg);
  EXPECT_EQ(calls[0].err.Text().rfind("parse " + file("routers.json").string() + ": ", 0), 0u)
      << calls[0].err.Text();
  std::this_thread::sleep_for(kPeriod * 5);
  EXPECT_EQ(w.rec.Count(), 1u) << "a failed load is not retried";

  WriteFile(file("routers.json"), "[]");
  touch(file("routers.json"), 7200s);
  calls = w.rec.WaitFor(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].cfg);
}

TEST_F(WatcherTest, CancellationEndsWatchWithoutALoad) {
  WatchThread w(tmp.str(), 1h);
  auto start = std::chrono::steady_clock::now();
  w.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kDeadline);
  EXPECT_EQ(w.rec.Count(), 0u);
}

TEST_F(WatcherTest, ChangedComparesCountNamesAndTimes) {
  Watcher w = NewWatcher(tmp.str(), kPeriod);
  EXPECT_EQ(w.filePath("settings.json"), (tmp.path() / "settings.json").string());
  auto now = w.snapshot();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_TRUE(w.changed(now)) << "lastSeen starts empty";
  EXPECT_FALSE(w.changed({}));
  EXPECT_EQ(NewWatcher(tmp.str() + "/missing", kPeriod).snapshot().size(), 0u);
}

}  // namespace
}  // namespace korbo::config
