#include "platform/display.h"

namespace korbo::platform {

// A Windows session always has its desktop.
bool HasDisplay(const GetenvFunc&) { return true; }

}  // namespace korbo::platform
