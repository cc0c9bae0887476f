/*
 * Turns SIGINT and SIGTERM into a normal quit of the event loop: the handler writes one byte to a
 * pipe, and a notifier on its read end empties the pipe and calls quit.
 */
#include "app/signal_quit.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>

namespace korbo::app {
namespace {

std::atomic<int> writeFd{-1};
struct sigaction oldInt, oldTerm;

extern "C" void onSignal(int sig) {
  int fd = writeFd.load();
  if (fd >= 0) {
    char c = static_cast<char>(sig);
    // Only async-signal-safe calls here; a full pipe already holds a wake-up.
    ssize_t n = ::write(fd, &c, 1);
    (void)n;
  }
}

}  // namespace

SignalQuit::SignalQuit() {
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Stored before the handlers are installed, so that the first signal already finds the pipe.
  writeFd.store(fds_[1]);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &oldInt);
  ::sigaction(SIGTERM, &sa, &oldTerm);
  installed_ = true;
  notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char buf[16];
    // The read end does not block, so the loop ends once the pipe is empty.
    while (::read(fds_[0], buf, sizeof buf) > 0) {
    }
    QCoreApplication::quit();
  });
}

SignalQuit::~SignalQuit() {
  // When pipe2 failed, no old handlers were saved, so there are none to put back.
  if (installed_) {
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
  }
  writeFd.store(-1);
  delete notifier_;
  notifier_ = nullptr;
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace korbo::app
