#include "platform/display.h"

namespace korbo::platform {

// Cocoa needs nothing from the environment.
bool HasDisplay(const GetenvFunc&) { return true; }

}  // namespace korbo::platform
