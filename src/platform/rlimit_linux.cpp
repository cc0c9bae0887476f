#include "platform/rlimit_os.h"

namespace korbo::platform {

// Linux takes the soft limit up to the hard one.
rlim_t highestSoftFileLimit(rlim_t hard) { return hard; }

}  // namespace korbo::platform
