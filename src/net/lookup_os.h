#pragma once

// Internal to net: the system's wording of a failed name lookup, one
// definition per system (lookup_posix.cpp, lookup_windows.cpp).

#include <string>

namespace korbo::net {

/// The system's text for `code`, an error of getaddrinfo.
std::string lookupFailureText(int code);

}  // namespace korbo::net
