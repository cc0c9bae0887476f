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

IoContext::IoContext(size_t threads) : work_(asio::make_work_guard(ctx_)) {
  if (threads == 0) threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 2);
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      base::NameThisThread("korbo-io");
      ctx_.run();
    });
  }
}

IoContext::~IoContext() {
  work_.reset();
  ctx_.stop();
  for (auto& t : threads_) t.join();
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
