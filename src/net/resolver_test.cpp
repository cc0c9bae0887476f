#include "net/resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "base/mutex.h"
#include "net/io.h"
#include "net/stream.h"

namespace korbo::net {
namespace {

using namespace std::chrono_literals;
using base::Clock;

// How late past its deadline a check may end. Under ThreadSanitizer starting
// two thousand checks keeps the two I/O threads busy for seconds, and a
// check's wake-up waits its turn behind them.
#if defined(__SANITIZE_THREAD__)
constexpr auto kLate = 30s;
#else
constexpr auto kLate = 5s;
#endif

// A name service that hangs until released, and counts what it was asked.
class HungNameService {
 public:
  LookupFunc Func() {
    return [this](const std::string& host) {
      base::MutexLock lock(mu_);
      ++calls_;
      asked_.push_back(host);
      ++running_;
      peak_ = std::max(peak_, running_);
      while (!released_) cv_.Wait(mu_);
      --running_;
      Lookup l;
      l.failure = "Name or service not known";
      return l;
    };
  }
  void Release() {
    base::MutexLock lock(mu_);
    released_ = true;
    cv_.NotifyAll();
  }
  int Calls() {
    base::MutexLock lock(mu_);
    return calls_;
  }
  int Peak() {
    base::MutexLock lock(mu_);
    return peak_;
  }

 private:
  base::Mutex mu_;
  base::CondVar cv_;
  bool released_ GUARDED_BY(mu_) = false;
  int calls_ GUARDED_BY(mu_) = 0;
  int running_ GUARDED_BY(mu_) = 0;
  int peak_ GUARDED_BY(mu_) = 0;
  std::vector<std::string> asked_ GUARDED_BY(mu_);
};

// The process's thread count, from the kernel (0 where it cannot be read).
int ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

bool WaitFor(const std::function<bool()>& pred, Clock::duration limit = 20s) {
  const auto until = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ResolverTest, HungNameServerKeepsThreadsBoundedAndChecksFailAtTheirDeadline) {
  HungNameService dns;
  Resolver resolver(dns.Func());
  IoContext io(2);
  // The tokens' deadline thread belongs in the baseline too.
  base::WithTimeout(base::Token(), 1h).second();
  const int baseline = ProcessThreads();

  constexpr int kChecks = 2000;
  constexpr auto kDeadline = 1s;
  std::vector<std::future<std::pair<base::Error, Clock::duration>>> checks;
  checks.reserve(kChecks);
  int peakThreads = 0;
  for (int i = 0; i < kChecks; ++i) {
    // A few hundred names, each wanted by several routers.
    const std::string address = "router-" + std::to_string(i % 400) + ".lan.test:8728";
    auto check = [](Resolver& r, std::string a, Clock::duration d)
        -> Task<std::pair<base::Error, Clock::duration>> {
      auto [token, cancel] = base::WithTimeout(base::Token(), d);
      const auto start = Clock::now();
      base::Error err = (co_await Connect(token, a, 30s, r)).err;
      cancel();
      co_return std::make_pair(err, Clock::now() - start);
    };
    checks.push_back(
        asio::co_spawn(io.NextExecutor(), check(resolver, address, kDeadline), asio::use_future));
    if (i % 100 == 0) peakThreads = std::max(peakThreads, ProcessThreads());
  }
  for (auto& c : checks) {
    peakThreads = std::max(peakThreads, ProcessThreads());
    auto [err, took] = c.get();
    EXPECT_EQ(err, base::kDeadlineExceeded);
    EXPECT_LT(took, kDeadline + kLate);
  }
  EXPECT_LE(dns.Peak(), static_cast<int>(Resolver::kMaxThreads));
  EXPECT_LE(resolver.Threads(), Resolver::kMaxThreads);
  if (baseline > 0) {
    EXPECT_LE(peakThreads, baseline + static_cast<int>(Resolver::kMaxThreads));
  }
  // One lookup per name at a time: the hung ones, and no second for them.
  EXPECT_EQ(dns.Calls(), static_cast<int>(Resolver::kMaxThreads));

  // Once the name server answers, names nobody waits for any more are not
  // looked up, and the threads end.
  dns.Release();
  EXPECT_TRUE(WaitFor([&] { return resolver.Threads() == 0; }));
  EXPECT_EQ(dns.Calls(), static_cast<int>(Resolver::kMaxThreads));
  if (baseline > 0) {
    EXPECT_TRUE(WaitFor([&] { return ProcessThreads() <= baseline; }));
  }
}

TEST(ResolverTest, OneLookupServesEveryoneWaitingForTheName) {
  HungNameService dns;
  Resolver resolver(dns.Func());
  std::mutex mu;
  std::vector<std::string> answers;
  std::vector<Resolver::Request> requests;
  for (int i = 0; i < 5; ++i) {
    requests.push_back(resolver.Start("router.lan.test", [&](const Lookup& l) {
      std::lock_guard lock(mu);
      answers.push_back(l.failure);
    }));
  }
  requests[2].Forget();  // this one gave up: it hears nothing
  ASSERT_TRUE(WaitFor([&] { return dns.Calls() == 1; }));
  dns.Release();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return answers.size() == 4;
  }));
  EXPECT_EQ(dns.Calls(), 1);
  EXPECT_EQ(answers, std::vector<std::string>(4, "Name or service not known"));
  // A later request asks again.
  auto again = resolver.Start("router.lan.test", [](const Lookup&) {});
  EXPECT_TRUE(WaitFor([&] { return dns.Calls() == 2; }));
}

TEST(ResolverTest, DialReportsTheNameServersAnswer) {
  Resolver resolver([](const std::string&) {
    Lookup l;
    l.failure = "Name or service not known";
    return l;
  });
  EXPECT_EQ(RunSync(Connect(base::Token(), "gone.lan.test:8728", 5s, resolver)).err.Text(),
            "dial tcp gone.lan.test:8728: lookup gone.lan.test: Name or service not known");
}

}  // namespace
}  // namespace korbo::net
