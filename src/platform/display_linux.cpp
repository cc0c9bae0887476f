// X11 and Wayland desktops: the toolkit's default platforms there (xcb,
// wayland) need a display server named in the environment.
#include <string_view>

#include "platform/display.h"

namespace korbo::platform {

namespace {

// "xcb", "wayland", "wayland-egl", ...: the platforms that talk to a display
// server. An entry may carry options after a colon ("xcb:nograb").
bool needsDisplayServer(std::string_view entry) {
  entry = entry.substr(0, entry.find(':'));
  return entry == "xcb" || entry.substr(0, 7) == "wayland";
}

bool isSet(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

bool HasDisplay(const GetenvFunc& getenv) {
  if (isSet(getenv("DISPLAY")) || isSet(getenv("WAYLAND_DISPLAY"))) return true;
  // The variable may list platforms to try in turn, separated by ';'.
  std::string_view platforms = isSet(getenv("QT_QPA_PLATFORM")) ? getenv("QT_QPA_PLATFORM") : "";
  while (!platforms.empty()) {
    const size_t end = platforms.find(';');
    const std::string_view entry = platforms.substr(0, end);
    if (!entry.empty() && !needsDisplayServer(entry)) return true;
    platforms = end == std::string_view::npos ? std::string_view() : platforms.substr(end + 1);
  }
  return false;
}

}  // namespace korbo::platform
