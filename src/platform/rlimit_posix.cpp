/*
 * Reads and sets RLIMIT_NOFILE for the process, taking the ceiling from highestSoftFileLimit.
 */
#include "platform/rlimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "platform/rlimit_os.h"

namespace korbo::platform {

base::Result<uint64_t> RaiseOpenFileLimit() {
  struct rlimit lim {};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) {
    return base::Errorf("platform: getrlimit: {}", std::strerror(errno));
  }
  // On Linux, soft 1024 with hard 4096 gives a target of 4096.
  rlim_t target = highestSoftFileLimit(lim.rlim_max);
  if (lim.rlim_cur == target) return static_cast<uint64_t>(lim.rlim_cur);
  // Only the soft value changes; rlim_max goes back as it was read, since an unprivileged process
  // cannot regain a lowered hard limit.
  lim.rlim_cur = target;
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
    return base::Errorf("platform: setrlimit: {}", std::strerror(errno));
  }
  return static_cast<uint64_t>(target);
}

uint64_t OpenFileLimit() {
  struct rlimit lim {};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<uint64_t>(lim.rlim_cur);
}

}  // namespace korbo::platform
