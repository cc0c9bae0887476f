#pragma once

// Internal to config: the file-system steps that differ between operating
// systems, one implementation per OS (storage_posix.cpp, storage_windows.cpp),
// and the user's configuration directory (user_config_dir_<os>.cpp).

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "config/config.h"

namespace korbo::config {

/// The value of the environment variable `name`; empty when it is not set.
std::string_view envOrEmpty(const char* name);

/// The directory where this system keeps users' configuration, from the
/// environment. Errors name the variables that are not set ("$HOME is not
/// defined").
base::Result<std::string> userConfigDir();

/// Creates `path` and its missing parents, accessible to the owner only; an
/// existing directory is fine, an existing non-directory fails (ENOTDIR).
/// Errors: PathError("mkdir", ...).
[[nodiscard]] base::Error mkdirAll(const std::string& path);

/// The whole of the regular file `path`. Never blocks on what is not a
/// regular file (a pipe, a device) and reads no more than `maxBytes`.
/// `*missing` tells a file that does not exist apart from other failures.
/// Errors name no path (callers say "read <path>: ..."): OSError(...),
/// OSError(EISDIR) for a directory, notRegularFile(), fileTooLarge(maxBytes).
base::Result<std::string> readWhole(const std::string& path, bool* missing,
                                    int64_t maxBytes = kMaxConfigFileBytes);

/// "not a regular file".
base::Error notRegularFile();
/// "file too large (more than 8388608 bytes)", with EFBIG reachable.
base::Error fileTooLarge(int64_t maxBytes = kMaxConfigFileBytes);

/// The file that `path` finally names: `path` itself unless it is a symbolic
/// link, else the link's target, followed through up to 40 links (a longer
/// chain or a loop ends there). A relative target is taken from its link's
/// directory. The file need not exist.
std::string finalTarget(const std::string& path);

/// Removes `path`, a temporary file of writeFileAtomic, unless the save that
/// made it is still running; true when it was removed.
bool removeIfAbandoned(const std::string& path);

}  // namespace korbo::config
