#pragma once

#include <memory>
#include <string>

namespace korbo::engine {

/// While it lives, the signals that ask the program to end (SIGINT and
/// SIGTERM; on Windows, Ctrl+C and the console closing) no longer end it:
/// they wait for Wait. Make it on the main thread before any other thread
/// starts, so that every thread started later leaves the signals to Wait.
/// One at a time.
class StopSignals {
 public:
  StopSignals();
  /// Lets the signals act as before.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  /// Blocks until one of the signals arrives (or has arrived since the
  /// object was made); returns its name ("SIGTERM").
  std::string Wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korbo::engine
