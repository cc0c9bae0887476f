#pragma once

// Fibers: lightweight threads that share a few OS threads. Each has a small
// stack of its own and runs blocking code as written; it gives up its thread
// only where it would block (a connection waiting for its socket, a CondVar),
// and an epoll poller resumes it when the socket is ready, it is woken, or
// its deadline passes. A round of thousands of checks then costs what their
// I/O costs, not a thread and a pair of context switches per wait each.
//
// Code that may run on a fiber blocks only through this file's waits (or
// through calls that end quickly); anything else stalls every fiber of the
// same thread. On an ordinary thread every wait here falls back to the
// thread's own blocking.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/token.h"

namespace korbo::fiber {

using base::Clock;

struct Fiber;
class Scheduler;

/// Whether this system runs fibers (they need Linux's epoll). Elsewhere
/// Pool::Spawn fails and every wait blocks its own thread.
#ifdef __linux__
inline constexpr bool kAvailable = true;
#else
inline constexpr bool kAvailable = false;
#endif

/// True when the caller runs on a fiber.
bool OnFiber();

/// How a fiber's wait ended.
enum class Woke {
  kReady,     // the descriptor became ready
  kWoken,     // its Waiter was woken
  kTimedOut,  // the deadline passed
};

/// Wakes one wait of one fiber, from any thread. Waking after that wait has
/// ended does nothing, so a stale wake-up never disturbs a later wait.
class Waiter {
 public:
  Waiter() = default;  // wakes nothing
  explicit operator bool() const { return fiber_ != nullptr; }
  void Wake() const;

 private:
  friend Waiter PrepareWait();
  friend Woke Suspend(const Waiter&, Clock::time_point);
  friend class FdWatch;
  friend class CondVar;
  std::shared_ptr<Fiber> fiber_;
  uint64_t ticket_ = 0;
};

/// Begins a wait of the calling fiber: hand the returned Waiter to whoever
/// may wake it, then call Suspend (or FdWatch::Wait) with it. Only on a fiber.
Waiter PrepareWait();

/// Suspends the calling fiber until `w` is woken or `deadline` passes
/// (Clock::time_point::max(): no deadline). `w` must come from the calling
/// fiber's newest PrepareWait.
Woke Suspend(const Waiter& w, Clock::time_point deadline);

/// A descriptor watched by the poller of the fiber that opened it. Made and
/// waited on by fibers of one scheduler; destroyed from any thread, before
/// the descriptor is closed.
class FdWatch {
 public:
  /// Watches `fd` for the calling fiber's scheduler; nullptr with errno set
  /// when it cannot (EPERM when not on a fiber).
  static std::unique_ptr<FdWatch> Open(int fd);
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

  /// True when the calling fiber's scheduler is the one that watches.
  bool OnCurrentScheduler() const;
  /// Suspends the calling fiber until the descriptor is ready for reading
  /// (`write` false) or writing, `w` is woken, or `deadline` passes. A ready
  /// answer may be spurious: the caller retries its call, which would block
  /// again, and waits again.
  Woke Wait(const Waiter& w, bool write, Clock::time_point deadline);

  // What the poller knows of the descriptor, for the fibers of the watching
  // scheduler only (OnCurrentScheduler). A system call costs about a
  // microsecond on a virtual machine, so a reader skips the read that could
  // only say "nothing yet".

  /// Records that a read found nothing left to read (a short read on a
  /// stream socket, or one that would block). Until the poller sees the
  /// descriptor readable again, Drained() is true and a wait for reading
  /// does not end at once on an earlier readiness. Once the peer has hung up
  /// or the socket failed, nothing counts as drained.
  void MarkDrained();
  bool Drained() const;
  /// True once the poller has seen the peer hang up or an error on the
  /// socket.
  bool Faulted() const;

  struct Desc;

 private:
  FdWatch(std::shared_ptr<Scheduler> s, Desc* d) : sched_(std::move(s)), desc_(d) {}
  std::shared_ptr<Scheduler> sched_;
  Desc* desc_;
};

/// A condition variable for code that may run on a fiber or on an ordinary
/// thread. Waits may wake spuriously; notify with the mutex held.
class CondVar {
 public:
  /// Waits until notified or `deadline`; false when the deadline passed.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);
  template <class Pred>
  bool WaitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Pred pred) {
    while (!pred()) {
      if (!WaitUntil(lock, deadline)) return pred();
    }
    return true;
  }
  /// Wakes every waiter. Call with the waiters' mutex held.
  void NotifyAll();

 private:
  std::condition_variable cv_;
  std::vector<Waiter> fibers_;
};

/// Runs `fn` on a new fiber of the calling fiber's own scheduler, with
/// `stackSize` bytes of stack. Fails when the caller is not on a fiber, or as
/// Pool::Spawn does; `fn` then never runs.
[[nodiscard]] base::Error SpawnHere(std::function<void()> fn, size_t stackSize);

/// OS threads that run fibers, started at the first Spawn. Destroying the
/// pool waits for every fiber to end.
class Pool {
 public:
  /// `threads` 0 means one per processor, at most four.
  explicit Pool(size_t threads = 0);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  /// Runs `fn` on a new fiber with `stackSize` bytes of stack (rounded up to
  /// whole pages, plus a guard page). Fails when the stack or a thread
  /// cannot be had; `fn` then never runs. Thread-safe.
  [[nodiscard]] base::Error Spawn(std::function<void()> fn, size_t stackSize);

 private:
  std::mutex mu_;
  size_t want_;
  size_t next_ = 0;
  std::vector<std::shared_ptr<Scheduler>> scheds_;
};

}  // namespace korbo::fiber
