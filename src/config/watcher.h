#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/token.h"
#include "config/config.h"

namespace korbo::config {

/// Polls the modification times of settings.json and routers.json and loads
/// the whole configuration again (LoadFrom) when either changed: created,
/// deleted, or given any other time, earlier ones included. Changes to both
/// files within one period give one load; a failed load is reported once and
/// not retried until a file changes again.
///
/// A Watcher belongs to the thread that runs Watch; it is not thread-safe.
class Watcher {
 public:
  /// Receives the reloaded configuration, or nothing and the load's error.
  using Callback = std::function<void(std::optional<Config> cfg, base::Error err)>;
  using Snapshot = std::map<std::string, std::filesystem::file_time_type>;

  /// A watcher of `dir` polling every `interval` (the program uses 3 s).
  Watcher(std::string dir, std::chrono::nanoseconds interval);

  /// Polls on the calling thread until `token` ends. The first poll comes one
  /// period after the start, measured against the times seen at the start;
  /// `callback` runs on this thread once per detected change, and polls that
  /// fall due while it runs are not made up.
  void Watch(const base::Token& token, const Callback& callback);

  // Internal steps, public for tests.
  /// Modification times of the watched files whose status can be read.
  Snapshot TakeSnapshot() const;
  /// True when `s` differs from the times last seen.
  bool Changed(const Snapshot& s) const;
  /// JoinPath(dir, name): the path LoadFrom reads the file from.
  std::string FilePath(const std::string& name) const;

 private:
  std::string dir_;
  std::chrono::nanoseconds interval_;
  Snapshot lastSeen_;
};

/// A watcher of `dir` with an empty record of times seen.
Watcher NewWatcher(std::string dir, std::chrono::nanoseconds interval);

}  // namespace korbo::config
