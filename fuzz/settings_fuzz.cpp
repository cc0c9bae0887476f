// Reads settings.json from arbitrary text, as a hand edit may leave it, the
// way loading does (over the defaults, then normalised). What is read must
// survive being written and read again unchanged, and normalising must be
// idempotent and stay within its bounds.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "config/config.h"
#include "config/json.h"

#include "check.h"

using korbo::config::DecodeSettings;
using korbo::config::DefaultSettings;
using korbo::config::EncodeSettings;
using korbo::config::Settings;

using korbo::fuzz::check;

namespace {

void checkNormal(const Settings& n) {
  check(n.Theme == "system" || n.Theme == "light" || n.Theme == "dark");
  check(n.RefreshIntervalSeconds >= korbo::config::kMinRefreshIntervalSeconds &&
        n.RefreshIntervalSeconds <= korbo::config::kMaxRefreshIntervalSeconds);
  check(n.ConnectTimeoutSeconds >= 1 &&
        n.ConnectTimeoutSeconds <= korbo::config::kMaxConnectTimeoutSeconds);
  check(n.Proxy.Port >= 1 && n.Proxy.Port <= korbo::config::kMaxPort);
  check(n.Alerts.ConfirmChecks >= korbo::config::kMinConfirmChecks &&
        n.Alerts.ConfirmChecks <= korbo::config::kMaxConfirmChecks);
  check(n.Alerts.Email.Port >= 1 && n.Alerts.Email.Port <= korbo::config::kMaxPort);
  check(!n.Alerts.Validate());
  check(n.Normalize() == n);
  check(n.RefreshInterval().count() == n.RefreshIntervalSeconds);
  check(n.ConnectTimeout().count() == n.ConnectTimeoutSeconds);
  (void)n.Proxy.Endpoint();
}

// Written and read back over the defaults: the same record, and the same
// text when written again.
void checkRoundTrip(const Settings& s) {
  auto text = EncodeSettings(s);
  check(!text.err);
  check(korbo::base::IsValidUtf8(text.value));
  Settings back = DefaultSettings();
  check(!DecodeSettings(text.value, &back));
  check(back == s);
  auto again = EncodeSettings(back);
  check(!again.err && again.value == text.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Settings s = DefaultSettings();
  if (auto err = DecodeSettings(text, &s)) {
    check(!err.Text().empty());
    return 0;
  }
  // Strings that were read are JSON strings: valid UTF-8.
  check(korbo::base::IsValidUtf8(s.Theme) && korbo::base::IsValidUtf8(s.Proxy.Address) &&
        korbo::base::IsValidUtf8(s.Proxy.Username) && korbo::base::IsValidUtf8(s.Proxy.Password));
  checkRoundTrip(s);
  const Settings n = s.Normalize();
  checkNormal(n);
  checkRoundTrip(n);
  return 0;
}
