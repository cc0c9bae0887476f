#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace korbo::platform {

/// One way to open a folder: a program and its separate arguments (no shell).
/// A `name` without a directory part is looked up on the executable search path.
struct command {
  std::string name;
  std::vector<std::string> args;

  friend bool operator==(const command&, const command&) = default;
};

using CandidatesFunc = std::function<std::vector<command>(const std::string& path)>;
/// Starts `name` with `args`; returns an error only when nothing was started.
using RunFunc =
    std::function<base::Error(const std::string& name, const std::vector<std::string>& args)>;

/// Shows `path` in the desktop's file manager. Returns once a program has
/// started (without waiting for it) or every candidate failed. Any thread.
/// Errors: "platform: folder path is empty",
/// "platform: opening a folder is not supported on <os>",
/// "platform: cannot open <path>: <name>: <cause>\n<name>: <cause>...".
[[nodiscard]] base::Error OpenFolder(const std::string& path);

/// OpenFolder with its two seams: the candidate list and the way to start a
/// program. Tries the candidates in order; the first that starts wins.
[[nodiscard]] base::Error openFolder(const std::string& path, const CandidatesFunc& candidates,
                                     const RunFunc& run);

/// The file managers of the operating system this build runs on (empty when
/// there are none). Defined in the per-OS files.
std::vector<command> platformCandidates(const std::string& path);

/// The short lower-case name of this operating system ("linux", "windows").
std::string osName();

/// Starts `name` with `args` without a shell and returns at once; a detached
/// background thread reaps the program and ignores its exit status. Fails only
/// when the program cannot be started (not found, not executable).
[[nodiscard]] base::Error runCommand(const std::string& name, const std::vector<std::string>& args);

}  // namespace korbo::platform
