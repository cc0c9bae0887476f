/*
 * Runs a callable on a POSIX thread. Start hands a heap-allocated function to runWorker, which
 * frees it after the call. running_ tells whether thread_ still names a thread to join; Join
 * clears it, and a move passes it on so that one object joins.
 */
#include "monitor/worker_thread.h"

#include <cstring>
#include <memory>
#include <utility>

namespace korbo::monitor {

namespace {

void* runWorker(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

WorkerThread::WorkerThread(WorkerThread&& o) noexcept
    : thread_(o.thread_), running_(std::exchange(o.running_, false)) {}

WorkerThread& WorkerThread::operator=(WorkerThread&& o) noexcept {
  if (this != &o) {
    // Blocks until the current thread ends; overwriting its handle first would leave that thread
    // impossible to join.
    Join();
    thread_ = o.thread_;
    running_ = std::exchange(o.running_, false);
  }
  return *this;
}

WorkerThread::~WorkerThread() { Join(); }

base::Error WorkerThread::Start(std::function<void()> fn, size_t stackSize) {
  Join();
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return base::Errorf("start thread: {}", std::strerror(rc));
  rc = pthread_attr_setstacksize(&attr, stackSize);
  if (rc == 0) {
    auto* arg = new std::function<void()>(std::move(fn));
    rc = pthread_create(&thread_, &attr, runWorker, arg);
    // No thread took ownership, so the function is freed here.
    if (rc != 0) delete arg;
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return base::Errorf("start thread: {}", std::strerror(rc));
  running_ = true;
  return {};
}

void WorkerThread::Join() {
  if (!running_) return;
  running_ = false;
  pthread_join(thread_, nullptr);
}

}  // namespace korbo::monitor
