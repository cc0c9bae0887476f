#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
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

/// A TCP port on 127.0.0.1 that was free a moment ago, for a server that a
/// test starts on it.
int FreePort();

/// A TCP port on loopback where nothing listens, for as long as the object
/// lives: connecting to it is refused. The port stays bound (127.0.0.1 and,
/// where there is one, ::1), so neither another process's server nor a
/// connect's own source port can take it meanwhile (a connect from the port
/// to itself would succeed).
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  struct Sockets;
  std::unique_ptr<Sockets> sockets_;
  int port_ = 0;
};

/// Whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::filesystem::path& p);
/// Writes `content` to `p`, replacing it.
void WriteFile(const std::filesystem::path& p, const std::string& content);

}  // namespace korbo::testing
