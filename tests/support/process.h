#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace korbo::testing {

/// A child process that a test started; it is stopped (SIGTERM, then SIGKILL
/// after a grace period) and reaped when the object goes away, on every way
/// out of the test.
class Process {
 public:
  /// Starts argv[0] (a path, no shell) with `argv`. Standard output and error
  /// go to `outputPath` when given, else to /dev/null. Returns nullptr and
  /// sets `*error` when the program cannot be started.
  static std::unique_ptr<Process> Start(const std::vector<std::string>& argv,
                                        const std::string& outputPath = "",
                                        std::string* error = nullptr);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  /// Whether the process has not ended yet (reaps it when it has).
  bool Running();
  /// Stops and reaps the process now; returns its wait status.
  int Stop();

 private:
  explicit Process(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool reaped_ = false;
  int status_ = 0;
};

/// Waits until something accepts TCP connections on 127.0.0.1:`port`;
/// false when nothing does within `limit`.
bool WaitForPort(int port, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace korbo::testing
