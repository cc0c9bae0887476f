#pragma once

// The file routines behind Config's load and save, exposed for tests.

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace korbo::config {

/// An operating-system error as "<op> <path>: <reason>" (reason in lower
/// case, as people read it); the std::error_code is reachable through
/// As<std::error_code>().
base::Error PathError(std::string_view op, std::string_view path, int errnum);
/// The reason alone ("permission denied"), for messages that name the path
/// themselves; the std::error_code is reachable as with PathError.
base::Error OSError(int errnum);

/// Writes `encoded` to `path` through a temporary file
/// ".<base>.tmp<digits>" in the same directory: mode 0600, flushed to disk,
/// then renamed over `path`. When `path` is a symbolic link (or a chain of
/// them), the file it finally names is written that way instead, so the link
/// stays a link. No temporary file is left behind on any path; a failure
/// leaves the file as it was. Errors: "write <path>: <cause>", among them
/// "write <path>: not a regular file" when the file is a pipe, a device or
/// the like, which a rename would replace.
[[nodiscard]] base::Error writeFileAtomic(const std::string& path, std::string_view encoded);
/// The whole of the regular file `path` when it holds at most `maxBytes`,
/// read as the configuration files are: never blocking on a pipe or a
/// device. For the small files the program keeps besides them. `*missing`
/// tells a file that does not exist apart from other failures. Errors:
/// "read <path>: <reason>", among them "not a regular file" and "file too
/// large (more than <maxBytes> bytes)".
base::Result<std::string> ReadSmallFile(const std::string& path, int64_t maxBytes, bool* missing);
/// Creates the directory `dir` and its missing parents, for the owner only;
/// an existing directory is fine. Errors: "mkdir <path>: <reason>".
[[nodiscard]] base::Error MakeDirs(const std::string& dir);
/// Removes the temporary files of writeFileAtomic that saves cut short (a
/// crash, a kill) left for the settings and router files in `dir`, or beside
/// the files they link to; those of saves still running elsewhere stay.
/// Returns the names removed.
std::vector<std::string> RemoveAbandonedTemporaryFiles(const std::string& dir);
/// Encodes `value` in the written form and writes it; "encode <path>: ..."
/// when it cannot be encoded.
[[nodiscard]] base::Error writeJSONFile(const std::string& path, const Settings& value);
[[nodiscard]] base::Error writeJSONFile(const std::string& path, const std::vector<Router>& value);
/// Writes routers.example.json into `dir` unless a file of that name exists.
[[nodiscard]] base::Error writeExampleFile(const std::string& dir);

}  // namespace korbo::config
