/*
 * Runs a function without root's rights and carries its string back through a pipe from a child,
 * whose exit status tells whether the switch of user worked.
 */
#include "tests/support/unprivileged.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace korbo::testing {

bool RunningAsRoot() { return ::geteuid() == 0; }

std::optional<std::string> RunUnprivileged(const std::function<std::string()>& fn) {
  if (!RunningAsRoot()) return fn();
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    int status = 1;
    // The group goes first: once setuid has given up root, setgid to another group would be
    // refused.
    if (::setgid(kNobodyUid) == 0 && ::setuid(kNobodyUid) == 0) {
      std::string out = fn();
      const char* p = out.data();
      size_t left = out.size();
      while (left > 0) {
        ssize_t n = ::write(fds[1], p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
      }
      status = 0;
    }
    ::_exit(status);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Drained before waitpid: a child blocked on a full pipe would not exit while the parent waited
  // for it.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return out;
}

}  // namespace korbo::testing
