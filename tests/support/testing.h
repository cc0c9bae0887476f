#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace korbo::testing {

/// How soon "at once" must be in a test: 1 s, far below the time-outs that a
/// late cancellation would run into, and safe on a machine busy with other
/// builds or slowed by the sanitizers or Wine.
inline constexpr std::chrono::milliseconds kPrompt{1000};

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

/// `path`, written with '/', in this system's own separators ("\\" on
/// Windows), as the program's path joining writes it.
std::string Native(std::string path);

/// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

/// Whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::filesystem::path& p);
/// Writes `content` to `p`, replacing it.
void WriteFile(const std::filesystem::path& p, const std::string& content);

}  // namespace korbo::testing
