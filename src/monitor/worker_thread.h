#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace korbo::monitor {

/// A joinable thread with a chosen stack size. A round with a caller's own
/// fetcher starts one per router, so thousands may run at once: a small
/// stack keeps their address space and memory modest.
///
/// Not thread-safe: one owner starts and joins it. The destructor joins a
/// thread that was started and not yet joined.
class WorkerThread {
 public:
  /// Stack size for check workers, threads and fibers alike: the fetch path
  /// (dial, TLS, login, three commands) fits with room to spare; sanitizers
  /// need more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  static constexpr size_t kCheckStackSize = 1024 * 1024;
#else
  static constexpr size_t kCheckStackSize = 256 * 1024;
#endif

  WorkerThread() = default;
  WorkerThread(WorkerThread&& o) noexcept;
  WorkerThread& operator=(WorkerThread&& o) noexcept;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread();

  /// Starts `fn` on a new thread with `stackSize` bytes of stack. Returns the
  /// system's error when the thread cannot be created; `fn` then never runs.
  [[nodiscard]] base::Error Start(std::function<void()> fn, size_t stackSize);
  /// Waits until the thread has ended; does nothing when none runs.
  void Join();

 private:
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace korbo::monitor
