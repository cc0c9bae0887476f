#pragma once

// Internal to platform: where the POSIX systems differ on the open-file limit,
// one definition per system (rlimit_linux.cpp, rlimit_darwin.cpp).

#include <sys/resource.h>

namespace korbo::platform {

/// The highest soft limit on open files that setrlimit accepts when the hard
/// limit is `hard`.
rlim_t highestSoftFileLimit(rlim_t hard);

}  // namespace korbo::platform
