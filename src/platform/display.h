#pragma once

#include <functional>

namespace korbo::platform {

/// Reads one environment variable: its value, or nullptr when it is not set.
using GetenvFunc = std::function<const char*(const char* name)>;

/// Whether the window system can be reached, judged from the environment
/// before any toolkit is started (the toolkit aborts the process instead).
/// On X11 and Wayland systems: false when QT_QPA_PLATFORM is unset, empty or
/// names only xcb and wayland platforms, and neither DISPLAY nor
/// WAYLAND_DISPLAY is set to a non-empty value; a platform that needs no
/// display server (offscreen, minimal, vnc, eglfs, linuxfb, ...) is always
/// reachable. On Windows always true. Pure; any thread.
bool HasDisplay(const GetenvFunc& getenv);

/// HasDisplay over the process environment.
bool HasDisplay();

}  // namespace korbo::platform
