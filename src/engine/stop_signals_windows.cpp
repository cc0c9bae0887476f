// Windows has no SIGTERM: a console program is asked to end by a control
// event, delivered on a thread of its own.
#include <windows.h>

#include "base/mutex.h"
#include "engine/stop_signals.h"

namespace korbo::engine {
namespace {

base::Mutex mu;
base::CondVar arrived;
const char* received GUARDED_BY(mu) = nullptr;

BOOL WINAPI onControl(DWORD type) {
  const char* name = type == CTRL_C_EVENT       ? "Ctrl+C"
                     : type == CTRL_BREAK_EVENT ? "Ctrl+Break"
                                                : "console closed";
  base::MutexLock lock(mu);
  if (received == nullptr) received = name;
  arrived.NotifyAll();
  return TRUE;
}

}  // namespace

struct StopSignals::Impl {};

StopSignals::StopSignals() : impl_(std::make_unique<Impl>()) {
  {
    base::MutexLock lock(mu);
    received = nullptr;
  }
  SetConsoleCtrlHandler(onControl, TRUE);
}

StopSignals::~StopSignals() { SetConsoleCtrlHandler(onControl, FALSE); }

std::string StopSignals::Wait() {
  base::MutexLock lock(mu);
  while (received == nullptr) arrived.Wait(mu);
  return received;
}

}  // namespace korbo::engine
