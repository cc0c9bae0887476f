#pragma once
// Why a router's alerts are held back now, and until when: the one answer
// that both the alerts and the window's marks go by.

#include <chrono>
#include <optional>

namespace korbo::alerts {

/// A router's alerts held back: muted from the window, or in one of its
/// maintenance windows.
struct Silence {
  enum Kind {
    kNone,
    kMuted,        // muted from the window
    kMaintenance,  // in one of its maintenance windows
  };
  Kind Why = kNone;
  /// When it ends; none: when the user unmutes (a mute only).
  std::optional<std::chrono::system_clock::time_point> Until;

  friend bool operator==(const Silence&, const Silence&) = default;
};

}  // namespace korbo::alerts
