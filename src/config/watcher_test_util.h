#pragma once

// What the watcher's tests share: a recorder of its callbacks and a thread
// that runs it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "config/watcher.h"
#include "tests/support/testing.h"

namespace korbo::config::watchertest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
    base::MutexLock lock(mu_);
    calls_.push_back({std::move(cfg), std::move(err)});
    cv_.NotifyAll();
  }
  // Waits until at least `n` calls arrived; returns them all.
  std::vector<Call> WaitFor(size_t n) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    base::MutexLock lock(mu_);
    while (calls_.size() < n) {
      if (!cv_.WaitUntil(mu_, until)) break;
    }
    return calls_;
  }
  size_t Count() {
    base::MutexLock lock(mu_);
    return calls_.size();
  }

 private:
  base::Mutex mu_;
  base::CondVar cv_;
  std::vector<Call> calls_ GUARDED_BY(mu_);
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
inline void touch(const fs::path& p, std::chrono::seconds offset) {
  fs::last_write_time(p, fs::file_time_type::clock::now() + offset);
}

// Puts `content` at `p` with a modification time `offset` from now, in one
// rename: a poll never sees the file half written or with its first time.
inline void replaceFile(const fs::path& p, const std::string& content,
                        std::chrono::seconds offset) {
  const fs::path aside = p.parent_path() / ("new-" + p.filename().string());
  korbo::testing::WriteFile(aside, content);
  touch(aside, offset);
  fs::rename(aside, p);
}

// Waits until a polling period has surely passed since Watch took its first
// snapshot: the watcher reports nothing for an unchanged directory, so the
// only sign is time. A change made before the first snapshot would simply be
// missed, which the tests avoid by making changes relative to Watch's start
// with explicit, distinct modification times.
inline void afterStart() { std::this_thread::sleep_for(kPeriod * 3); }

// With a watcher on `dir` (loaded already), `spoil` makes something that is
// not a small regular file, which then replaces `name` in one rename: the
// reload fails with "read <path>: <reason>", at once, without hanging on it.
// A regular file put there again is loaded, and the watcher then ends
// promptly when cancelled.
inline void refusedWhileRunning(const fs::path& dir, const char* name,
                                const std::function<void(const fs::path&)>& spoil,
                                const std::string& reason) {
  const fs::path p = dir / name, aside = dir / (std::string("new-") + name);
  WatchThread w(dir.string(), kPeriod);
  afterStart();
  spoil(aside);
  touch(aside, 3600s);
  fs::rename(aside, p);
  auto calls = w.rec.WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].cfg);
  EXPECT_EQ(calls[0].err.Text(), "read " + p.string() + ": " + reason);

  replaceFile(p, std::string(name) == "routers.json" ? "[]" : "{}", 7200s);
  calls = w.rec.WaitFor(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].cfg) << calls[1].err.Text();

  const auto start = std::chrono::steady_clock::now();
  w.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kDeadline);
}

}  // namespace korbo::config::watchertest
