/*
 * Runs coroutines on real I/O threads and checks results, time-outs and cancellation against real
 * clocks. Timers stand in for operations: Answer ends after a given time, Silent only when
 * cancelled. Tests of a single result block in RunSync, while the two that spawn many coroutines
 * detach them, count progress in atomics and poll those from the test thread. Competing times lie
 * far apart, such as 20ms against 10s, so a slow machine should not change the winner.
 */
#include "net/io.h"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <variant>

#include "tests/support/testing.h"

namespace korbo::net {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using base::Clock;

using korbo::testing::kPrompt;

// An operation that never completes on its own: a timer at the end of time.
Task<void> Silent() {
  asio::steady_timer never(co_await asio::this_coro::executor, Clock::time_point::max());
  // When the other side of `||` wins, this wait is cancelled; the error lands in ec, so the
  // coroutine returns normally instead of throwing.
  std::error_code ec;
  co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

Task<int> Answer(Clock::duration after) {
  asio::steady_timer t(co_await asio::this_coro::executor, after);
  co_await t.async_wait(asio::use_awaitable);
  co_return 42;
}

TEST(IoContextTest, RunSyncReturnsTheResultOrRethrows) {
  IoContext io(2);
  EXPECT_EQ(io.Threads(), 2u);
  EXPECT_EQ(RunSync(io, Answer(1ms)), 42);
  // The unreachable co_return makes this lambda a coroutine, so the throw happens on the I/O
  // thread and reaches the caller through RunSync's promise.
  auto fails = []() -> Task<int> {
    throw std::runtime_error("boom");
    co_return 0;
  };
  EXPECT_THROW(RunSync(io, fails()), std::runtime_error);
}

TEST(ExpiryTest, BoundsAnOperationByDeadlineOrToken) {
  IoContext io(1);
  auto race = [&](const base::Token& token, Clock::duration deadline, Clock::duration op) {
    // The coroutine uses the closure's captures, which stay valid because RunSync blocks until the
    // task has ended.
    return RunSync(io, [&]() -> Task<std::variant<int, Expired>> {
      co_return co_await (Answer(op) || Expiry(token, Clock::now() + deadline));
    }());
  };
  // The operation first: its result, and the timer is gone.
  EXPECT_EQ(std::get<int>(race(base::Token(), 10s, 1ms)), 42);
  // The deadline first.
  EXPECT_EQ(std::get<Expired>(race(base::Token(), 20ms, 10s)), Expired::kDeadline);
  // A token that ended already, or whose own deadline comes first.
  auto [ended, cancel] = base::WithCancel(base::Token());
  cancel();
  EXPECT_EQ(std::get<Expired>(race(ended, 10s, 10s)), Expired::kToken);
  auto [soon, release] = base::WithTimeout(base::Token(), 20ms);
  EXPECT_EQ(std::get<Expired>(race(soon, 10s, 10s)), Expired::kToken);
  // kToken covers cancelling and the token's own deadline alike; Err() tells them apart.
  EXPECT_EQ(soon.Err(), base::kDeadlineExceeded);
  release();
}

// A watch ends the operation under way through its callback, and says why;
// disarmed in time, it never calls.
TEST(WatchTest, ExpiresByDeadlineOrTokenAndNotOnceDisarmed) {
  IoContext io(1);
  struct outcome {
    std::optional<Expired> why;
    int calls = 0;
  };
  // Waits on a timer that the watch's callback cancels, bounded by `deadline`
  // and `token`; the operation itself takes `op`.
  auto watched = [&](const base::Token& token, Clock::duration deadline, Clock::duration op) {
    return RunSync(io, [&]() -> Task<outcome> {
      auto ex = co_await asio::this_coro::executor;
      asio::steady_timer work(ex, op);
      Watch watch(ex);
      outcome o;
      // Runs on the coroutine's own thread, so the plain counter needs no atomic.
      watch.Arm(token, Clock::now() + deadline, [&] {
        ++o.calls;
        work.cancel();
      });
      std::error_code ec;
      // Cancelling a timer ends only waits already begun. Even with an ended token the callback is
      // posted, so it runs after this line has suspended the coroutine.
      co_await work.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // Must be read before the next Arm, which clears the recorded reason.
      o.why = watch.Disarm();
      // Armed again and disarmed at once: nothing more happens.
      watch.Arm(token, Clock::now() + 1ms, [&] { ++o.calls; });
      (void)watch.Disarm();
      // Outlasts the second arming's 1ms deadline, so a stale event that still got through would
      // show up in o.calls.
      asio::steady_timer settle(ex, 50ms);
      co_await settle.async_wait(asio::use_awaitable);
      co_return o;
    }());
  };
  auto done = watched(base::Token(), 10s, 1ms);
  EXPECT_FALSE(done.why);
  EXPECT_EQ(done.calls, 0);
  auto late = watched(base::Token(), 20ms, 1h);
  EXPECT_EQ(late.why, Expired::kDeadline);
  EXPECT_EQ(late.calls, 1);
  auto [ended, cancel] = base::WithCancel(base::Token());
  cancel();
  auto cancelled = watched(ended, 1h, 1h);
  EXPECT_EQ(cancelled.why, Expired::kToken);
  EXPECT_EQ(cancelled.calls, 1);
}

TEST(ExpiryTest, CancellingATokenEndsAThousandWaitsPromptly) {
  IoContext io(2);
  auto [token, cancel] = base::WithCancel(base::Token());
  constexpr int kWaits = 1000;
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  std::atomic<int64_t> latestEnd{0};
  for (int i = 0; i < kWaits; ++i) {
    // NextExecutor alternates between the two threads, so each gets 500 of the 1000 waits.
    asio::co_spawn(
        io.NextExecutor(),
        [&, t = token]() -> Task<void> {
          ++started;
          auto r = co_await (Silent() || Expiry(t, Clock::now() + 1h));
          EXPECT_EQ(r.index(), 1u);
          latestEnd = std::max<int64_t>(latestEnd.load(), Clock::now().time_since_epoch().count());
          ++ended;
        },
        asio::detached);
  }
  const auto until = Clock::now() + 20s;
  while (started < kWaits && Clock::now() < until) std::this_thread::sleep_for(1ms);
  // A coroutine counts itself before its race begins, so the cancel may come before its timer
  // wait; Expiry must report the token either way.
  ASSERT_EQ(started.load(), kWaits);
  const auto cancelledAt = Clock::now();
  cancel();
  while (ended < kWaits && Clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(ended.load(), kWaits);
  const auto last = Clock::time_point(Clock::duration(latestEnd.load()));
  EXPECT_LT(last - cancelledAt, kPrompt);
}

TEST(IoContextTest, AThreadExecutorNeverRunsOnTwoThreadsAtOnce) {
  IoContext io(2);
  // Taken once and shared by all the tasks: asking again for each would spread them over both
  // threads, where overlaps are allowed.
  ThreadExecutor executor = io.NextExecutor();
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  constexpr int kTasks = 64;
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        executor,
        [&]() -> Task<void> {
          for (int step = 0; step < 50; ++step) {
            // fetch_add returns the earlier value, so anything but 0 means another task is between
            // the two counter updates.
            if (inside.fetch_add(1) != 0) ++overlaps;
            // Some work, then a hand-back to the executor between steps.
            volatile int sink = 0;
            for (int k = 0; k < 1000; ++k) sink = sink + k;
            inside.fetch_sub(1);
            // Queues the rest of this coroutine behind handlers already waiting, which interleaves
            // the 64 tasks.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          }
          ++done;
        },
        asio::detached);
  }
  const auto until = Clock::now() + 20s;
  while (done < kTasks && Clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(done.load(), kTasks);
  EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
}  // namespace korbo::net
