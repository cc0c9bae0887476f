// The Windows build has no libcurl yet: every attempt fails at once, with a
// text that says why, so the engine and its wiring stay the same there.
#include "alerts/transfer.h"

namespace korbo::alerts {

namespace {
Attempt unavailable() {
  return {.Ok = false,
          .Retry = false,
          .Answer = "delivery beyond the desktop is not part of this build"};
}
}  // namespace

Transfer::Transfer(Options options) : options_(std::move(options)), multi_(nullptr) {}

Transfer::~Transfer() = default;

void Transfer::Cancel() { canceled_.store(true); }

int Transfer::perform(Exchange&) { return -1; }

Attempt Transfer::Post(const config::Webhook&, const Alert&) { return unavailable(); }

Attempt Transfer::Mail(const config::Email&, const std::string&) { return unavailable(); }

}  // namespace korbo::alerts
