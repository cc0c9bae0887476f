#include "platform/allocator.h"

namespace korbo::platform {

// The system's allocator has neither setting.
void SetUpAllocator() {}
void ReturnFreeMemory() {}

}  // namespace korbo::platform
