#pragma once

#include "monitor/service.h"
#include "rows/check_outcome.h"

namespace korbo::app {

/// What the window's connection test shows of one check's status: whether
/// the router was reached, what it said of itself, how long it took, and the
/// failure's whole text and kind. Pure; any thread.
rows::CheckOutcome CheckOutcomeOf(const monitor::Status& status);

}  // namespace korbo::app
