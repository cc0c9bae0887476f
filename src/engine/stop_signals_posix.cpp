// The signals are blocked in every thread and taken synchronously with
// sigwait: no handler runs in the middle of another thread's work.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include "engine/stop_signals.h"

namespace korbo::engine {

struct StopSignals::Impl {
  sigset_t stop;
  sigset_t before;
};

StopSignals::StopSignals() : impl_(std::make_unique<Impl>()) {
  sigemptyset(&impl_->stop);
  sigaddset(&impl_->stop, SIGINT);
  sigaddset(&impl_->stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &impl_->stop, &impl_->before);
}

StopSignals::~StopSignals() {
  // A second signal sent while the program was stopping would otherwise end
  // it the moment it is unblocked, with a status that says it was killed.
  const timespec now{};
  while (sigtimedwait(&impl_->stop, nullptr, &now) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &impl_->before, nullptr);
}

std::string StopSignals::Wait() {
  int sig = 0;
  while (sigwait(&impl_->stop, &sig) != 0) {
  }
  return sig == SIGINT ? "SIGINT" : "SIGTERM";
}

}  // namespace korbo::engine
