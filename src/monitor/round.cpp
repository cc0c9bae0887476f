#include "monitor/round.h"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <iterator>
#include <memory>
#include <utility>

#include "base/mutex.h"

namespace korbo::monitor {

namespace {

using std::chrono::nanoseconds;
using Clock = base::Clock;

// The round's bookkeeping. Touched only on the round's executor (the round
// coroutine and `take`), except `inbox`, where checks leave their results.
struct roundState : std::enable_shared_from_this<roundState> {
  // The round waits on it; a result may cut the wait short. It lives in the
  // round's frame: a check's last reference to this state may be let go on
  // an I/O thread after the round, and the service with its executor, are
  // gone.
  asio::steady_timer* wake = nullptr;
  std::vector<CheckResult> ready;  // results not yet handed on
  size_t next = 0;                 // the first router not yet started
  size_t end = 0;                  // how many routers the round has
  size_t running = 0;
  size_t taken = 0;  // results handed on
  enum class Waiting { kNothing, kAny, kAll } waiting = Waiting::kNothing;
  std::function<void()> fill;  // starts checks while there is room

  // Results of ended checks. A check posts `take` only when it finds the
  // inbox empty: one wake-up of the round's thread serves every result that
  // came meanwhile, however many thousand end at once.
  base::Mutex inboxMu;
  std::vector<CheckResult> inbox GUARDED_BY(inboxMu);

  // Whether the round is waiting for what has now come.
  bool shouldWake() const {
    if (waiting == Waiting::kAny) return !ready.empty();
    if (waiting == Waiting::kAll) return taken + ready.size() >= end;
    return false;
  }

  // Moves the inbox to `ready` and fills the slots that freed. On the
  // round's executor.
  void take() EXCLUDES(inboxMu) {
    size_t before = ready.size();
    {
      base::MutexLock lock(inboxMu);
      if (ready.empty()) {
        ready.swap(inbox);
      } else {
        std::move(inbox.begin(), inbox.end(), std::back_inserter(ready));
        inbox.clear();
      }
    }
    running -= ready.size() - before;
    fill();
    if (shouldWake()) wake->cancel();
  }
};

}  // namespace

base::Error CheckFailed(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& x) {
    return base::Errorf("check failed: {}", x.what());
  } catch (...) {
    return base::Errorf("check failed: unknown exception");
  }
}

net::Task<CheckResult> CheckRouter(base::Token token, Fetcher fetch, config::Router router,
                                   nanoseconds timeout) {
  CheckResult r;
  const auto start = Clock::now();
  auto [checkToken, cancelCheck] = base::WithDeadline(token, start + timeout);
  try {
    r.Got = co_await fetch(checkToken, std::move(router));
  } catch (...) {
    r.Got = CheckFailed(std::current_exception());
  }
  r.Latency = std::chrono::duration_cast<nanoseconds>(Clock::now() - start);
  cancelCheck();
  co_return r;
}

net::Task<void> RunRound(base::Token token, RoundPlan plan) {
  const auto ex = co_await asio::this_coro::executor;
  const std::vector<config::Router>& routers = *plan.Routers;
  const size_t limit = std::max<size_t>(plan.MaxInFlight, 1);
  asio::steady_timer wake(ex);
  auto st = std::make_shared<roundState>();
  st->wake = &wake;
  st->end = routers.size();

  // The completion of each check frees a slot for the next router, so a
  // slot is never idle while routers wait.
  st->fill = [st = st.get(), &token, &plan, &routers, limit, ex] {
    if (auto err = token.Err()) {
      // The round is over: those still waiting are not started.
      for (; st->next < st->end; ++st->next) st->ready.push_back({st->next, err, {}});
      return;
    }
    while (st->running < limit && st->next < st->end) {
      const size_t i = st->next++;
      ++st->running;
      asio::co_spawn(plan.Io->NextExecutor(),
                     CheckRouter(token, plan.Fetch, routers[i], plan.Timeout),
                     [st = st->shared_from_this(), i, ex](std::exception_ptr e, CheckResult r) {
                       // CheckRouter catches what a fetch throws; what is
                       // left (no memory for the frame) still fails just
                       // this router.
                       if (e) r.Got = CheckFailed(e);
                       r.Index = i;
                       bool wasEmpty;
                       {
                         base::MutexLock lock(st->inboxMu);
                         wasEmpty = st->inbox.empty();
                         st->inbox.push_back(std::move(r));
                       }
                       if (wasEmpty) asio::post(ex, [st] { st->take(); });
                     });
    }
  };
  st->fill();

  auto lastBatch = Clock::now() - plan.BatchWindow;
  std::vector<CheckResult> batch;
  while (st->taken < st->end || st->running > 0) {
    asio::error_code ignored;
    if (st->ready.empty()) {
      st->waiting = roundState::Waiting::kAny;
      st->wake->expires_at(Clock::time_point::max());
      co_await st->wake->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      st->waiting = roundState::Waiting::kNothing;
      continue;
    }
    if (st->taken + st->ready.size() < st->end && Clock::now() < lastBatch + plan.BatchWindow) {
      st->waiting = roundState::Waiting::kAll;
      st->wake->expires_at(lastBatch + plan.BatchWindow);
      co_await st->wake->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      st->waiting = roundState::Waiting::kNothing;
      if (st->taken + st->ready.size() < st->end && Clock::now() < lastBatch + plan.BatchWindow) {
        continue;
      }
    }
    batch.swap(st->ready);
    st->taken += batch.size();
    const bool last = st->taken >= st->end && st->running == 0;
    plan.OnBatch(batch, last);
    batch.clear();
    lastBatch = Clock::now();
  }
}

}  // namespace korbo::monitor
