// Linux desktops: the freedesktop opener first, then GLib's, which is present
// on desktops without xdg-utils.
#include "platform/openfolder.h"

namespace korbo::platform {

std::vector<command> platformCandidates(const std::string& path) {
  return {{"xdg-open", {path}}, {"gio", {"open", path}}};
}

std::string osName() { return "linux"; }

}  // namespace korbo::platform
