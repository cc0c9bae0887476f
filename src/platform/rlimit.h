#pragma once

#include <cstdint>

#include "base/result.h"

namespace korbo::platform {

/// Raises the soft limit on open files (RLIMIT_NOFILE) to the hard limit, so
/// that thousands of router connections can be open at once. Returns the soft
/// limit in effect afterwards, or "platform: ..." naming the failed system
/// call. When the soft limit already equals the hard limit nothing changes.
/// On Windows, which has no such limit, returns 0 and no error.
/// Thread-safe (it only changes process state); call it once at start.
base::Result<uint64_t> RaiseOpenFileLimit();

/// The soft limit on open files in force now; 0 when there is none (Windows,
/// RLIM_INFINITY) or it cannot be read. Thread-safe and cheap.
uint64_t OpenFileLimit();

}  // namespace korbo::platform
