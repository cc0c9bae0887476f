/*
 * Exercises cancellation tokens through their public calls: how a cancel or a deadline travels
 * down the tree, how callbacks run or are withdrawn, and how the count of tokens on the timer
 * rises and falls. The threaded tests check totals that hold whichever thread gets there first.
 * The timer tests compare PendingDeadlines() with a value taken at their start, because the count
 * belongs to no single token. WaitUntil calls that expect an end carry a limit of seconds, so a
 * lost wakeup fails instead of hanging.
 */
#include "base/token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace korbo::base {
namespace {

using namespace std::chrono_literals;

TEST(Token, BackgroundNeverEnds) {
  Token t;
  EXPECT_FALSE(t.Err());
  EXPECT_FALSE(t.Deadline());
  EXPECT_FALSE(t.WaitUntil(Clock::now() + 10ms));
}

TEST(Token, CancelEndsEveryDescendantButNotTheParent) {
  auto [parent, cancelParent] = WithCancel(Token());
  auto [child, cancelChild] = WithCancel(parent);
  auto [grandchild, cancelGrandchild] = WithTimeout(child, 1h);

  cancelChild();
  EXPECT_TRUE(child.Err().Is(kCanceled));
  // The grandchild's own deadline is an hour off, so kCanceled can only have come down from child.
  EXPECT_TRUE(grandchild.Err().Is(kCanceled));
  EXPECT_FALSE(parent.Err());

  auto [late, cancelLate] = WithCancel(child);  // made from an ended token
  EXPECT_TRUE(late.Err().Is(kCanceled));
  cancelParent();
  cancelGrandchild();
  cancelLate();
}

TEST(Token, DeadlineIsTheEarlierOfOwnAndParent) {
  auto now = Clock::now();
  auto [parent, cancelParent] = WithDeadline(Token(), now + 1h);
  auto [early, cancelEarly] = WithDeadline(parent, now + 1min);
  auto [late, cancelLate] = WithDeadline(parent, now + 2h);
  EXPECT_EQ(*early.Deadline(), now + 1min);
  EXPECT_EQ(*late.Deadline(), now + 1h);
  auto [plain, cancelPlain] = WithCancel(parent);
  EXPECT_EQ(*plain.Deadline(), now + 1h);
  cancelParent();
  cancelEarly();
  cancelLate();
  cancelPlain();
}

TEST(Token, PastDeadlineAnswersDeadlineExceededAtOnce) {
  auto [t, cancel] = WithDeadline(Token(), Clock::now() - 1ms);
  EXPECT_TRUE(t.Err().Is(kDeadlineExceeded));
  cancel();  // cancelling afterwards does not change the reason
  EXPECT_TRUE(t.Err().Is(kDeadlineExceeded));
}

TEST(Token, DeadlineFiresCallbacks) {
  auto [t, cancel] = WithTimeout(Token(), 30ms);
  // Declared before reg and so destroyed after it: reg's destructor withdraws the callback, or
  // waits for it, while the captured flag still exists.
  std::atomic<bool> fired{false};
  auto reg = t.OnDone([&] { fired = true; });
  EXPECT_TRUE(t.WaitUntil(Clock::now() + 10s));
  EXPECT_TRUE(t.Err().Is(kDeadlineExceeded));
  // The timer thread ends the token right at the deadline; give it a moment.
  auto limit = Clock::now() + 10s;
  while (!fired && Clock::now() < limit) std::this_thread::yield();
  EXPECT_TRUE(fired);
  cancel();
}

TEST(Token, CallbackRunsOnceAndNotAfterReset) {
  auto [t, cancel] = WithCancel(Token());
  int runs = 0, removed = 0;
  auto reg = t.OnDone([&] { ++runs; });
  auto gone = t.OnDone([&] { ++removed; });
  EXPECT_TRUE(gone.Reset());
  cancel();
  cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(removed, 0);
  int immediate = 0;
  auto late = t.OnDone([&] { ++immediate; });
  EXPECT_EQ(immediate, 1);
}

TEST(Token, ResetWaitsForARunningCallback) {
  auto [t, cancel] = WithCancel(Token());
  std::atomic<bool> started{false}, release{false}, finished{false};
  auto reg = t.OnDone([&] {
    started = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  std::thread canceller([&, c = cancel] { c(); });
  while (!started) std::this_thread::yield();
  // The release must come from a third thread, since this one is blocked inside Reset() while the
  // callback spins on the canceller's thread.
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release = true;
  });
  EXPECT_FALSE(reg.Reset());
  EXPECT_TRUE(finished);  // Reset returned only after the callback did
  canceller.join();
  releaser.join();
}

TEST(Token, CallbackMayResetItself) {
  auto [t, cancel] = WithCancel(Token());
  // Declared first so that the lambda can capture it. cancel() runs the callback on this thread,
  // so Reset() is called from inside the very callback it would otherwise wait for.
  Token::Registration reg;
  reg = t.OnDone([&] { reg.Reset(); });
  cancel();  // must not deadlock
  SUCCEED();
}

TEST(Token, ConcurrentCancelsAndRegistrations) {
  for (int round = 0; round < 50; ++round) {
    auto [root, cancelRoot] = WithCancel(Token());
    std::atomic<int> fired{0}, stopped{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, r = root] {
        auto [child, cancelChild] = WithTimeout(r, 1h);
        auto reg = child.OnDone([&] { fired++; });
        EXPECT_TRUE(child.WaitUntil(Clock::now() + 5s));
        EXPECT_TRUE(child.Err().Is(kCanceled));
        // Each callback either ran or was stopped before it started.
        if (reg.Reset()) stopped++;
        cancelChild();
      });
    }
    // This may run before some threads have made their child; such a child starts out ended, and
    // its OnDone runs the callback at once.
    cancelRoot();
    for (auto& th : threads) th.join();
    // WaitUntil may return before the callback has run, so each thread settles it with Reset():
    // true adds to stopped, false means the callback ran and added to fired.
    EXPECT_EQ(fired.load() + stopped.load(), 4);
  }
}

// Checks run for seconds and their deadlines lie minutes ahead; the timer
// must let go of each token when it ends or is dropped, not at its deadline.
TEST(Token, TheTimerLetsGoOfTokensThatEndEarly) {
  const size_t before = PendingDeadlines();
  {
    std::vector<std::pair<Token, CancelFunc>> tokens;
    for (int i = 0; i < 100; ++i) tokens.push_back(WithTimeout(Token(), 1h));
    EXPECT_EQ(PendingDeadlines(), before + 100);
    // The vector still holds these fifty handles, so the count drops because the tokens ended, not
    // because they were dropped.
    for (int i = 0; i < 50; ++i) tokens[static_cast<size_t>(i)].second();
    EXPECT_EQ(PendingDeadlines(), before + 50);
  }
  EXPECT_EQ(PendingDeadlines(), before);  // the rest were dropped unended

  auto [parent, cancelParent] = WithCancel(Token());
  auto [child, cancelChild] = WithTimeout(parent, 1h);
  cancelParent();  // ending the parent ends the child
  EXPECT_EQ(PendingDeadlines(), before);
  cancelChild();
}

// Deadlines passing, cancels and drops race one another on every thread.
TEST(Token, DeadlinesCancelsAndDropsFromManyThreads) {
  const size_t before = PendingDeadlines();
  std::atomic<int> fired{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Timeouts spread over 0 to 299 microseconds: i = 10 and t = 2 give 372 % 300 = 72. By i %
        // 3 the token is then cancelled, waited for, or dropped at once.
        auto [tok, cancel] = WithTimeout(Token(), std::chrono::microseconds((i * 37 + t) % 300));
        auto reg = tok.OnDone([&] { fired++; });
        if (i % 3 == 0) cancel();
        if (i % 3 == 1) tok.WaitUntil(Clock::now() + 5s);
      }
    });
  }
  for (auto& th : threads) th.join();
  // The exact number depends on timing, because reg may withdraw a callback at the end of its
  // iteration before the deadline passes.
  EXPECT_GT(fired.load(), 0);
  EXPECT_EQ(PendingDeadlines(), before);
}

}  // namespace
}  // namespace korbo::base
