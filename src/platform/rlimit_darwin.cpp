#include <sys/syslimits.h>

#include "platform/rlimit_os.h"

namespace korbo::platform {

// macOS reports an unlimited hard limit but refuses more than OPEN_MAX.
rlim_t highestSoftFileLimit(rlim_t hard) {
  if (hard == RLIM_INFINITY || hard > OPEN_MAX) return OPEN_MAX;
  return hard;
}

}  // namespace korbo::platform
