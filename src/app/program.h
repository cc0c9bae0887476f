#pragma once

#include <functional>
#include <string>

#include "ui/fatal_window.h"

class QApplication;

namespace korbo::app {

class App;

/// What the program entry may be given besides the command line.
struct MainOptions {
  /// Reverse-domain application identifier (the desktop file name).
  std::string appId;
  /// Seam for tests: called when the start-up failure window is shown.
  ui::FatalShownFunc onFatalShown;
  /// Seam for tests: called with the controller just before it runs.
  std::function<void(App&)> onRunning;
};

/// The program: plain log lines, the configuration, the start line, the Qt
/// application, the controller and its run; on a failed load or build the
/// start-up failure window instead. Always returns 0, the exit status.
/// Main thread only.
int Main(int argc, char** argv, const MainOptions& options);

}  // namespace korbo::app
