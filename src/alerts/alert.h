#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace korbo::alerts {

/// One alert as it leaves Korbo: what the desktop notification says, for
/// the channels beyond the desktop.
struct Alert {
  /// One line: "188 routers could not be checked".
  std::string Title;
  /// The detail, possibly several lines; may be empty.
  std::string Text;
  /// The display names of the routers it concerns, in the order shown.
  std::vector<std::string> Routers;
  /// What happened, one lower-case word a receiver may filter on ("down",
  /// "up", "cause", "flapping", "health", "test").
  std::string Kind;
  /// When it happened.
  std::chrono::system_clock::time_point Time;

  friend bool operator==(const Alert&, const Alert&) = default;
};

}  // namespace korbo::alerts
