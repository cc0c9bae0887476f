#pragma once
// `korbo --headless`: the engine with no window, ending on a signal.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace korbo::engine {

/// What the program takes from its command line besides --help and --version.
struct CommandLine {
  bool headless = false;                        // --headless
  std::optional<std::string> metricsListen;     // --metrics-listen ADDRESS:PORT
  std::optional<std::string> metricsWebConfig;  // --web.config.file FILE
  /// The arguments not recognised here, in order (the toolkit's options, for
  /// the desktop program).
  std::vector<std::string> others;
};

/// Reads the command line (argv[0] is the program): --headless, and
/// --metrics-listen and --web.config.file with their value as the next
/// argument or after "=". Errors: "<option> needs a value", and for
/// --metrics-listen "--metrics-listen: " and config::CheckListenAddress's
/// error.
base::Result<CommandLine> ParseCommandLine(int argc, const char* const* argv);

/// Runs Korbo without a window until SIGINT or SIGTERM: reads the
/// configuration as the desktop program does (KORBO_CONFIG_DIR,
/// KORBO_STATE_DIR), raises the open-file limit, runs an Engine with its
/// history, watcher and metrics endpoint, logs alerts as
/// "alert: <title>: <text>" ("alert: <title>" when an alert has no text),
/// and stops it cleanly. Returns the exit status:
/// 0 after a signal; 1 when the configuration does not load, or when the
/// endpoint cannot listen at an address the command line gave; 2 when
/// `cl.others` is not empty (an unknown option). Main thread, before any
/// other thread is started.
int RunHeadless(const CommandLine& cl);

}  // namespace korbo::engine
