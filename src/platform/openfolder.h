#pragma once

#include <chrono>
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
/// Starts `name` with `args`; returns an error when it could not be started
/// or failed at once.
using RunFunc =
    std::function<base::Error(const std::string& name, const std::vector<std::string>& args)>;

/// Shows `path` in the desktop's file manager. Returns once a program has
/// started and not failed within kExitGrace, or every candidate failed: it
/// may block for a few seconds, so call it off the event thread. Any thread.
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

/// How long a started opener is watched: one that ends with a failure status
/// within this time (no file manager behind `gio open`, say) did not open
/// the folder; one still running after it, or ended well, did.
inline constexpr std::chrono::milliseconds kExitGrace{3000};

/// Starts `name` with `args` without a shell; a detached background thread
/// reaps the program. Fails when the program cannot be started (not found,
/// not executable), or ends within `grace` with a failure status ("exited
/// with status 2", "killed by signal 9"). Returns when the program ends or
/// `grace` has passed, whichever comes first. On Windows, where a file
/// manager's exit status means nothing, it returns once started.
[[nodiscard]] base::Error runCommand(const std::string& name, const std::vector<std::string>& args,
                                     std::chrono::milliseconds grace = kExitGrace);

}  // namespace korbo::platform
