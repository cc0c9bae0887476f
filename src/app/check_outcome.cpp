/*
 * Maps one monitoring status to the connection test's outcome, copying most fields and deriving
 * the model and failure kind through DisplayModel and CauseOf.
 */
#include "app/check_outcome.h"

#include "rows/cause.h"

namespace korbo::app {

rows::CheckOutcome CheckOutcomeOf(const monitor::Status& status) {
  return {.Online = status.Online,
          .Identity = status.Info.Identity,
          .Model = status.Info.DisplayModel(),
          .Version = status.Info.Version,
          .Latency = status.Latency,
          .Error = status.Error,
          .Why = rows::CauseOf(status.Err)};
}

}  // namespace korbo::app
