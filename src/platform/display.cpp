/*
 * Passes `std::getenv` to the other overload, which makes the decision.
 */
#include "platform/display.h"

#include <cstdlib>

namespace korbo::platform {

bool HasDisplay() {
  return HasDisplay([](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace korbo::platform
