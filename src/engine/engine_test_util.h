#pragma once
// What the engine's tests share: a log recorder and an engine over a
// configuration directory of its own.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "config/config.h"
#include "engine/engine.h"
#include "tests/support/testing.h"

namespace korbo::engine {

class LogRecorder {
 public:
  base::LogFunc Func() {
    return [this](std::string_view line) {
      base::MutexLock lock(mu_);
      lines_.emplace_back(line);
    };
  }
  // The lines about the metrics endpoint.
  std::vector<std::string> Metrics() {
    base::MutexLock lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      if (l.rfind("korbo: metrics", 0) == 0) out.push_back(l);
    }
    return out;
  }

 private:
  base::Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

// An engine over a configuration directory of its own, with no history.
struct Fixture {
  korbo::testing::TempDir tmp;
  LogRecorder logs;
  std::unique_ptr<Engine> engine;

  void Settings(const std::string& text) {
    korbo::testing::WriteFile(tmp.path() / "settings.json", text);
  }
  void Routers(const std::string& text) {
    korbo::testing::WriteFile(tmp.path() / "routers.json", text);
  }
  // False (with a test failure) when it cannot be made.
  bool Make(Options opts = {}) {
    auto cfg = config::LoadFrom(tmp.str());
    EXPECT_TRUE(cfg.ok()) << cfg.err.Text();
    if (!cfg.ok()) return false;
    opts.logf = logs.Func();
    opts.historyPath = "";
    // Never the user's own state directory.
    if (!opts.mutesPath) opts.mutesPath = "";
    auto made = Engine::New(&cfg.value, std::move(opts));
    EXPECT_TRUE(made.ok()) << made.err.Text();
    if (!made.ok()) return false;
    engine = std::move(made.value);
    return true;
  }
};

}  // namespace korbo::engine
