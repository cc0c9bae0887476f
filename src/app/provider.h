#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace korbo::app {

/// One display row of the main window.
struct Row {
  std::string Name;
  std::string Address;
  std::string Status;  // "Checking", "Online", "Offline", "Unknown"
  std::string Model;
  std::string Version;
  std::string Detail;

  friend bool operator==(const Row&, const Row&) = default;
};

/// How the user interface sees the rows.
class StatusProvider {
 public:
  virtual ~StatusProvider() = default;
  /// Asks for an immediate check round; returns at once.
  virtual void Refresh() = 0;
  /// A copy of the current rows.
  virtual std::vector<Row> Rows() const = 0;
  virtual void SetInterval(std::chrono::nanoseconds interval) = 0;
  /// Registers `callback` (called on any thread, with a list it must treat as
  /// read-only); returns the function that ends the subscription.
  virtual std::function<void()> Subscribe(
      std::function<void(const std::vector<Row>&)> callback) = 0;
};

}  // namespace korbo::app
