#pragma once

#include <chrono>
#include <string>

#include "rows/cause.h"

namespace korbo::rows {

/// What one check of a router as entered found, as the router dialog's
/// connection test shows it. Made from the monitoring service's status
/// outside the window, which sees routers only as rows and outcomes.
struct CheckOutcome {
  bool Online = false;
  // What the router said of itself when reached; empty when it said none.
  std::string Identity;
  std::string Model;  // the model as the table shows it (DeviceInfo::DisplayModel)
  std::string Version;
  std::chrono::nanoseconds Latency{0};
  std::string Error;         // the whole text of the failure; empty when online
  Cause Why = Cause::kNone;  // the kind of the failure (rows::CauseOf)

  friend bool operator==(const CheckOutcome&, const CheckOutcome&) = default;
};

}  // namespace korbo::rows
