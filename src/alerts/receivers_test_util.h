#pragma once

// Real receivers for the alert tests, each a child process on a free
// loopback port, stopped on every way out; and collectors of what the
// Dispatcher reports.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alerts/dispatcher.h"
#include "tests/support/process.h"
#include "tests/support/testing.h"

namespace korbo::alerts::testing {

using Json = nlohmann::json;
using korbo::testing::Process;
using korbo::testing::TempDir;

/// Far above what any step takes on a loaded machine; reached only when
/// something is wrong.
inline constexpr std::chrono::seconds kGenerous{60};

inline std::string testdata(const char* name) {
  return (std::filesystem::path(__FILE__).parent_path() / "testdata" / name).string();
}

/// One of the Python receivers in testdata/, run by Debian's interpreter:
/// `script` PORT RECORD `args`...
class Receiver {
 public:
  static std::unique_ptr<Receiver> Start(const char* script, const std::vector<std::string>& args) {
    auto r = std::unique_ptr<Receiver>(new Receiver);
    r->port_ = korbo::testing::FreePort();
    r->record_ = (r->dir_.path() / "record.jsonl").string();
    const std::string output = (r->dir_.path() / "output.txt").string();
    std::vector<std::string> argv = {"/usr/bin/python3", testdata(script), std::to_string(r->port_),
                                     r->record_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error;
    r->process_ = Process::Start(argv, output, &error);
    if (!r->process_) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    if (!korbo::testing::WaitForPort(r->port_, kGenerous)) {
      ADD_FAILURE() << script << " does not listen: " << korbo::testing::ReadFile(output);
      return nullptr;
    }
    return r;
  }

  int port() const { return port_; }
  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  /// Every request or message recorded so far, in order.
  std::vector<Json> Records() const {
    std::vector<Json> out;
    std::istringstream lines(korbo::testing::ReadFile(record_));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) out.push_back(Json::parse(line));
    }
    return out;
  }

  /// Waits until at least `n` are recorded; false when they never are.
  bool WaitForRecords(size_t n) const {
    const auto until = std::chrono::steady_clock::now() + kGenerous;
    while (Records().size() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  Receiver() = default;
  TempDir dir_;
  int port_ = 0;
  std::string record_;
  std::unique_ptr<Process> process_;  // stopped first, before dir_ goes
};

}  // namespace korbo::alerts::testing

namespace korbo::alerts {
inline void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{" << o.Channel << ", " << o.Title << ", " << (o.Ok ? "ok" : "failed") << ", "
      << o.Attempts << " attempt(s), " << o.Answer << "}";
}
}  // namespace korbo::alerts

namespace korbo::alerts::testing {

/// Collects what a Dispatcher reports: outcomes and log lines.
class Reports {
 public:
  std::function<void(const Outcome&)> OnOutcome() {
    return [this](const Outcome& o) {
      std::lock_guard lock(mu_);
      outcomes_.push_back(o);
      changed_.notify_all();
    };
  }
  base::LogFunc Log() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
  }
  /// The first `n` outcomes, waiting for them as long as kGenerous.
  std::vector<Outcome> WaitForOutcomes(size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, kGenerous, [&] { return outcomes_.size() >= n; });
    EXPECT_GE(outcomes_.size(), n) << "outcomes never came";
    return outcomes_;
  }
  std::vector<Outcome> Outcomes() {
    std::lock_guard lock(mu_);
    return outcomes_;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Outcome> outcomes_;
  std::vector<std::string> lines_;
};

/// Options for tests: back-off in milliseconds, `timeout` per attempt,
/// reports to `reports`.
inline Dispatcher::Options TestOptions(Reports& reports, std::chrono::milliseconds timeout) {
  Dispatcher::Options o;
  o.Backoff = {std::chrono::milliseconds(0), std::chrono::milliseconds(20),
               std::chrono::milliseconds(40)};
  o.Attempt.Timeout = timeout;
  o.Log = reports.Log();
  o.OnOutcome = reports.OnOutcome();
  return o;
}

}  // namespace korbo::alerts::testing
