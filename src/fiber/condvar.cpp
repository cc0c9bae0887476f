/*
 * Lets fibers and plain threads wait on one condition: a fiber parks through fibers_, a thread
 * blocks on cv_, and NotifyAll wakes both.
 */
#include "fiber/fiber.h"

#include <algorithm>

namespace korbo::fiber {

bool CondVar::WaitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
  if (!OnFiber()) {
    if (deadline == Clock::time_point::max()) {
      cv_.wait(lock);
      return true;
    }
    return cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
  }
  Waiter w = PrepareWait();
  // Queued before the unlock, so a NotifyAll in that gap still reaches this wait.
  fibers_.push_back(w);
  lock.unlock();
  const Woke why = Suspend(w, deadline);
  lock.lock();
  std::erase_if(fibers_, [&](const Waiter& o) {
    return o.fiber_ == w.fiber_ && o.ticket_ == w.ticket_;
  });
  return why != Woke::kTimedOut;
}

void CondVar::NotifyAll() {
  for (const auto& w : fibers_) w.Wake();
  fibers_.clear();
  cv_.notify_all();
}

}  // namespace korbo::fiber
