#include "platform/rlimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#if defined(__APPLE__)
#include <sys/syslimits.h>
#endif

namespace korbo::platform {

base::Result<uint64_t> RaiseOpenFileLimit() {
  struct rlimit lim {};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) {
    return base::Errorf("platform: getrlimit: {}", std::strerror(errno));
  }
  rlim_t target = lim.rlim_max;
#if defined(__APPLE__)
  // macOS reports an unlimited hard limit but refuses more than OPEN_MAX.
  if (target == RLIM_INFINITY || target > OPEN_MAX) target = OPEN_MAX;
#endif
  if (lim.rlim_cur == target) return static_cast<uint64_t>(lim.rlim_cur);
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
