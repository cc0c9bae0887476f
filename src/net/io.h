#pragma once

// The program's I/O context and the two pieces every coroutine of a check
// needs: running one to completion from ordinary code, and bounding an
// operation by a deadline and a cancellation token.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/token.h"

namespace korbo::net {

template <class T>
using Task = asio::awaitable<T>;
/// The executor of one I/O thread's own context: its handlers run on that
/// one thread, so never two at once, without a strand's locking.
using ThreadExecutor = asio::io_context::executor_type;

/// The I/O threads: each runs an asio::io_context of its own, for the life
/// of the object. A connection's work runs on one of them (NextExecutor
/// hands them out in turn), so its handlers never run on two threads at once,
/// without a strand's locking, while different connections spread over the
/// threads; handlers of one thread never wake another. Thread-safe.
class IoContext {
 public:
  /// `threads` 0 means one per processor, at most two.
  explicit IoContext(size_t threads = 0);
  /// Stops the contexts and joins their threads. Coroutines still suspended
  /// are destroyed without resuming.
  ~IoContext();
  IoContext(const IoContext&) = delete;
  IoContext& operator=(const IoContext&) = delete;

  /// The executor for a new connection's work: the next thread's, in turn.
  ThreadExecutor NextExecutor();
  /// The first thread's executor, where RunSync runs every task.
  ThreadExecutor First();
  size_t Threads() const { return threads_.size(); }

 private:
  struct thread;
  std::vector<std::unique_ptr<thread>> threads_;
  std::atomic<size_t> next_{0};
};

/// The program's one I/O context, made on first use with the default number
/// of threads. It is never destroyed: its threads end with the process, so
/// nothing that outlives main (a late name lookup's answer) finds it gone.
IoContext& ProgramIo();

/// Runs `task` on io's first thread and blocks the calling thread until it
/// has ended. Returns its result, or throws what it threw. For callers that
/// are not coroutines (tests, tools); never call it on one of io's threads.
/// Every task runs on that one thread, so what one call makes (a client,
/// which belongs to the thread that dialled it) the next may use.
template <class T>
T RunSync(IoContext& io, Task<T> task) {
  std::promise<T> done;
  std::future<T> result = done.get_future();
  asio::co_spawn(io.First(), std::move(task), [&done](std::exception_ptr e, T value) {
    if (e) {
      done.set_exception(e);
    } else {
      done.set_value(std::move(value));
    }
  });
  return result.get();
}

inline void RunSync(IoContext& io, Task<void> task) {
  std::promise<void> done;
  std::future<void> result = done.get_future();
  asio::co_spawn(io.First(), std::move(task), [&done](std::exception_ptr e) {
    if (e) {
      done.set_exception(e);
    } else {
      done.set_value();
    }
  });
  result.get();
}

/// RunSync on the program's I/O context.
template <class T>
T RunSync(Task<T> task) {
  return RunSync(ProgramIo(), std::move(task));
}

/// Why Expiry completed.
enum class Expired {
  kDeadline,  // `deadline` passed
  kToken,     // the token ended: cancelled, or its own deadline passed
};

/// Completes once `deadline` passes or `token` ends, whichever comes first.
/// Raced with an operation through asio's `||`, it bounds that operation:
/// whichever completes first cancels the other. A token that has already
/// ended completes it at once. The caller reports token.Err() when the token
/// has ended, its own time-out otherwise, so the text never depends on which
/// clock woke first. Runs on the caller's executor, which must be a strand
/// (or run by one thread). Its arguments are copied: the task may start
/// after the caller's values are gone.
Task<Expired> Expiry(base::Token token, base::Clock::time_point deadline);

/// Bounds the I/O of one coroutine by a deadline and a token without a
/// second coroutine, for paths taken thousands of times a round (Expiry
/// with `||` spawns one, and a group to join them). While armed, the
/// deadline's passing or the token's end runs `onExpire` on the strand the
/// watch was made for; it cancels the I/O under way, which then ends with an
/// error, and the coroutine asks Disarm what happened. Used from that strand
/// only; may be armed again after Disarm.
class Watch {
 public:
  explicit Watch(const asio::any_io_executor& strand);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  /// Starts watching; min(deadline, token's deadline) bounds it. A token
  /// that has already ended expires it soon after (never inside Arm).
  /// `onExpire` must stay callable until Disarm.
  void Arm(const base::Token& token, base::Clock::time_point deadline,
           std::function<void()> onExpire);
  /// Stops watching. Returns why it expired, or nothing when it did not.
  std::optional<Expired> Disarm();

 private:
  struct state;
  std::shared_ptr<state> s_;
  base::Token::Registration watch_;
};

}  // namespace korbo::net
