#include "platform/rlimit.h"

namespace korbo::platform {

// Windows has no per-process limit on sockets to raise or to respect.
base::Result<uint64_t> RaiseOpenFileLimit() { return uint64_t{0}; }

uint64_t OpenFileLimit() { return 0; }

}  // namespace korbo::platform
