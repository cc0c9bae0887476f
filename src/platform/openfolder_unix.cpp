// Linux and the other free Unix desktops: the freedesktop opener first, then
// GLib's, which is present on desktops without xdg-utils.
#if !defined(_WIN32) && !defined(__APPLE__)

#include "platform/openfolder.h"

namespace korbo::platform {

std::vector<command> platformCandidates(const std::string& path) {
  return {{"xdg-open", {path}}, {"gio", {"open", path}}};
}

std::string osName() {
#if defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(__OpenBSD__)
  return "openbsd";
#elif defined(__NetBSD__)
  return "netbsd";
#else
  return "unix";
#endif
}

}  // namespace korbo::platform

#endif
