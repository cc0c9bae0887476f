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

/// Writes `encoded` to `path` through a temporary file
/// ".<base>.tmp<digits>" in the same directory: mode 0600, flushed to disk,
/// then renamed over `path`. No temporary file is left behind on any path;
/// a failure leaves `path` as it was. Errors: "write <path>: <cause>".
[[nodiscard]] base::Error writeFileAtomic(const std::string& path, std::string_view encoded);
/// Removes the temporary files of writeFileAtomic that saves cut short (a
/// crash, a kill) left in `dir` for the settings and router files; those of
/// saves still running elsewhere stay. Returns the names removed.
std::vector<std::string> RemoveAbandonedTemporaryFiles(const std::string& dir);
/// Encodes `value` in the written form and writes it; "encode <path>: ..."
/// when it cannot be encoded.
[[nodiscard]] base::Error writeJSONFile(const std::string& path, const Settings& value);
[[nodiscard]] base::Error writeJSONFile(const std::string& path, const std::vector<Router>& value);
/// Writes routers.example.json into `dir` unless a file of that name exists.
[[nodiscard]] base::Error writeExampleFile(const std::string& dir);

}  // namespace korbo::config
