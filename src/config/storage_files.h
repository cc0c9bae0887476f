#pragma once

// Internal to config: the file-system steps that differ between operating
// systems, one implementation per OS (storage_posix.cpp, storage_windows.cpp).

#include <string>

#include "base/error.h"
#include "base/result.h"

namespace korbo::config {

/// Creates `path` and its missing parents, accessible to the owner only; an
/// existing directory is fine, an existing non-directory fails (ENOTDIR).
/// Errors: PathError("mkdir", ...).
[[nodiscard]] base::Error mkdirAll(const std::string& path);

/// The whole file. `*missing` tells a file that does not exist apart from
/// other failures (PathError("open" or "read", ...)).
base::Result<std::string> readWhole(const std::string& path, bool* missing);

/// Removes `path`, a temporary file of writeFileAtomic, unless the save that
/// made it is still running; true when it was removed.
bool removeIfAbandoned(const std::string& path);

}  // namespace korbo::config
