#include "fiber/fiber.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/on_fiber.h"

namespace korbo::fiber {
namespace {

using namespace std::chrono_literals;
using korbo::testing::OnFiber;

// Generous: the machine is shared and loaded.
constexpr auto kSoon = 10s;

TEST(FiberTest, ThousandsRunSideBySideAndThePoolWaitsForThem) {
  std::atomic<int> ended{0};
  {
    Pool pool(2);
    for (int i = 0; i < 3000; ++i) {
      ASSERT_FALSE(pool.Spawn(
          [&] {
            // Every fiber sleeps at once: one thread per fiber would be needed
            // otherwise to end them all in about the sleep's time.
            Suspend(PrepareWait(), Clock::now() + 50ms);
            ++ended;
          },
          64 * 1024));
    }
  }
  EXPECT_EQ(ended.load(), 3000);
}

// A flag raised once, waited for with a CondVar.
struct Flag {
  std::mutex mu;
  CondVar cv;
  bool raised = false;

  void Raise() {
    std::lock_guard lock(mu);
    raised = true;
    cv.NotifyAll();
  }
  // False when `wait` passes first.
  bool WaitFor(Clock::duration wait) {
    std::unique_lock lock(mu);
    return cv.WaitUntil(lock, Clock::now() + wait, [&] { return raised; });
  }
};

TEST(FiberTest, OneThreadRunsOtherFibersWhileOneWaits) {
  Pool pool(1);
  Flag flag;
  auto waiter = OnFiber(pool, [&] { return flag.WaitFor(kSoon); });
  auto raiser = OnFiber(pool, [&] { flag.Raise(); });
  ASSERT_EQ(waiter.wait_for(kSoon + 5s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  raiser.get();
}

TEST(FiberTest, CondVarWakesAFiberFromAThreadAndTimesOut) {
  Pool pool(1);
  Flag flag;
  auto woken = OnFiber(pool, [&] { return flag.WaitFor(kSoon); });
  std::this_thread::sleep_for(20ms);  // let it wait; either order must work
  flag.Raise();
  EXPECT_TRUE(woken.get());

  Flag never;
  const auto start = Clock::now();
  auto timedOut = OnFiber(pool, [&] { return never.WaitFor(100ms); });
  EXPECT_FALSE(timedOut.get());
  EXPECT_GE(Clock::now() - start, 100ms);
}

TEST(FiberTest, AStaleWakeUpDoesNotEndALaterWait) {
  Pool pool(1);
  auto got = OnFiber(pool, [] {
    Waiter first = PrepareWait();
    std::thread([first] { first.Wake(); }).join();
    const Woke a = Suspend(first, Clock::now() + kSoon);
    Waiter second = PrepareWait();
    first.Wake();  // the first wait has ended: nothing to wake
    const auto start = Clock::now();
    const Woke b = Suspend(second, start + 100ms);
    return std::make_tuple(a, b, Clock::now() - start);
  });
  auto [a, b, waited] = got.get();
  EXPECT_EQ(a, Woke::kWoken);
  EXPECT_EQ(b, Woke::kTimedOut);
  EXPECT_GE(waited, 100ms);
}

TEST(FiberTest, FdWatchWakesOnReadinessAndAtTheDeadline) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
  Pool pool(1);
  std::atomic<bool> waiting{false};
  auto got = OnFiber(pool, [&] {
    auto watch = FdWatch::Open(sv[0]);
    if (!watch) return std::make_tuple(Woke::kWoken, Woke::kWoken, std::string("no watch"));
    char buf[8];
    // Nothing yet: the read would block, so wait for the writer's edge.
    EXPECT_LT(::read(sv[0], buf, sizeof buf), 0);
    waiting = true;
    const Woke ready = watch->Wait(PrepareWait(), false, Clock::now() + kSoon);
    const ssize_t n = ::read(sv[0], buf, sizeof buf);
    std::string text = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    EXPECT_LT(::read(sv[0], buf, sizeof buf), 0);
    const Woke quiet = watch->Wait(PrepareWait(), false, Clock::now() + 100ms);
    return std::make_tuple(ready, quiet, text);
  });
  while (!waiting) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(::write(sv[1], "hi", 2), 2);
  auto [ready, quiet, text] = got.get();
  EXPECT_EQ(ready, Woke::kReady);
  EXPECT_EQ(text, "hi");
  EXPECT_EQ(quiet, Woke::kTimedOut);
  ::close(sv[0]);
  ::close(sv[1]);
}

}  // namespace
}  // namespace korbo::fiber
