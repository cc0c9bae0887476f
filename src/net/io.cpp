#include "net/io.h"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>

#include "base/thread_name.h"

namespace korbo::net {

struct IoContext::thread {
  // Run by one thread: Asio may skip some of its locking.
  asio::io_context ctx{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ctx);
  std::thread runner;
};

IoContext::IoContext(size_t threads) {
  if (threads == 0) threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 2);
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    auto t = std::make_unique<thread>();
    t->runner = std::thread([ctx = &t->ctx] {
      base::NameThisThread("korbo-io");
      ctx->run();
    });
    threads_.push_back(std::move(t));
  }
}

IoContext::~IoContext() {
  for (auto& t : threads_) {
    t->work.reset();
    t->ctx.stop();
  }
  for (auto& t : threads_) t->runner.join();
}

ThreadExecutor IoContext::First() { return threads_.front()->ctx.get_executor(); }

ThreadExecutor IoContext::NextExecutor() {
  return threads_[next_.fetch_add(1, std::memory_order_relaxed) % threads_.size()]->ctx.get_executor();
}

IoContext& ProgramIo() {
  static IoContext* const io = new IoContext();
  return *io;
}

Task<Expired> Expiry(base::Token token, base::Clock::time_point deadline) {
  if (token.Err()) co_return Expired::kToken;
  if (auto td = token.Deadline(); td && *td < deadline) deadline = *td;
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, deadline);
  // The token may end on any thread; the timer is touched only on this
  // coroutine's executor. Moving the expiry to the past ends a wait under
  // way and one not started yet alike.
  base::Token::Registration watch = token.OnDone([executor, weak = std::weak_ptr(timer)] {
    asio::post(executor, [weak] {
      if (auto t = weak.lock()) t->expires_at(base::Clock::time_point::min());
    });
  });
  std::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return token.Err() ? Expired::kToken : Expired::kDeadline;
}

}  // namespace korbo::net

namespace korbo::net {

struct Watch::state {
  explicit state(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  std::function<void()> onExpire;
  uint64_t generation = 0;  // which arming a late timer or token event belongs to
  bool armed = false;
  std::optional<Expired> expired;

  void expire(uint64_t gen, Expired why) {
    if (!armed || gen != generation || expired) return;
    expired = why;
    onExpire();
  }
};

Watch::Watch(const asio::any_io_executor& strand) : s_(std::make_shared<state>(strand)) {}

Watch::~Watch() { (void)Disarm(); }

void Watch::Arm(const base::Token& token, base::Clock::time_point deadline,
                std::function<void()> onExpire) {
  (void)Disarm();
  s_->onExpire = std::move(onExpire);
  s_->armed = true;
  s_->expired.reset();
  const uint64_t gen = ++s_->generation;
  // A token whose own deadline comes first ends by itself, and its end is
  // watched below: no timer is needed (the common case of a check's token).
  if (auto td = token.Deadline(); !td || *td > deadline) {
    s_->timer.expires_at(deadline);
    s_->timer.async_wait([weak = std::weak_ptr(s_), gen, token](std::error_code ec) {
      auto live = weak.lock();
      if (ec || !live) return;
      live->expire(gen, token.Err() ? Expired::kToken : Expired::kDeadline);
    });
  }
  // The token ends on any thread; the watch hears of it on its strand.
  watch_ = token.OnDone([ex = s_->timer.get_executor(), weak = std::weak_ptr(s_), gen] {
    asio::post(ex, [weak, gen] {
      if (auto live = weak.lock()) live->expire(gen, Expired::kToken);
    });
  });
}

std::optional<Expired> Watch::Disarm() {
  if (!s_->armed) return s_->expired;
  s_->armed = false;
  ++s_->generation;
  watch_.Reset();
  s_->timer.cancel();
  s_->onExpire = nullptr;
  return s_->expired;
}

}  // namespace korbo::net
