#pragma once

// Internal to base: how each system names a thread, one definition per
// system (thread_name_linux.cpp, thread_name_darwin.cpp,
// thread_name_windows.cpp).

#include <string>

namespace korbo::base {

/// Gives the calling thread the name `name` (at most 15 bytes) where the
/// system keeps thread names; does nothing elsewhere.
void setThisThreadName(const std::string& name);

}  // namespace korbo::base
