#pragma once

#include <functional>
#include <string>

#include "ui/fatal_window.h"

class QApplication;

namespace korbo::app {

class Controller;

/// What the program entry may be given besides the command line.
struct MainOptions {
  /// Reverse-domain application identifier (the desktop file name).
  std::string appId;
  /// Seam for tests: called when the start-up failure window is shown.
  ui::FatalShownFunc onFatalShown;
  /// Seam for tests: called with the controller just before it runs.
  std::function<void(Controller&)> onRunning;
};

/// The program: plain log lines, the configuration, the start line, the Qt
/// application, the controller and its run; on a failed load or build the
/// start-up failure window instead. With --headless, engine::RunHeadless
/// instead, before any display is looked for, and its exit status. Returns
/// the exit status: 0; 2 for a command line that does not read
/// (engine::ParseCommandLine), after "korbo: <reason> (see korbo --help)";
/// or 1 when no display can be reached (platform::HasDisplay), after the one
/// line "korbo: no display: set DISPLAY or WAYLAND_DISPLAY, or run korbo
/// --headless" on stderr and before anything is read or created. Main thread
/// only.
int Main(int argc, char** argv, const MainOptions& options);

}  // namespace korbo::app
