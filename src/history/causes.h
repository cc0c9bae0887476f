#pragma once

// Failures above the routers: one alert when a cause fails a round's checks,
// one when it is gone, instead of a down alert per router.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "history/tracker.h"

namespace korbo::history {

/// Something above the routers that failed their checks.
struct Upstream {
  enum class Kind {
    kProxyUnreachable,  // no connection to the SOCKS5 proxy
    kProxyLogin,        // the SOCKS5 proxy refused the login
    kNameServer,        // the name server did not answer
    kNetworkDown,       // this computer has no network
  };
  Kind What = Kind::kNetworkDown;
  std::string Where;  // the proxy's endpoint ("10.0.0.5:1080"); empty: not known

  friend auto operator<=>(const Upstream&, const Upstream&) = default;
};

/// Counts the routers each cause above them kept from being checked, round
/// by round. A cause seen in `confirm` rounds in a row raises one alert
/// ("The SOCKS5 proxy 10.0.0.5:1080 refused the login; 188 routers could not
/// be checked"); the first round that ends with checks but without it raises
/// one that it is gone. Not thread-safe: the recorder holds its lock.
class UpstreamTracker {
 public:
  /// A check of `key` failed by `cause` in the round under way.
  void Failed(const Upstream& cause, const std::string& key);
  /// A check of any router ended in the round under way (failed by a cause
  /// or not).
  void Checked() { checked_ = true; }
  /// Ends the round: the alerts it raises, raised ones first.
  std::vector<Alert> EndRound(int64_t confirm);
  /// Whether `cause` has raised its alert and not yet been reported gone.
  bool Raised(const Upstream& cause) const;

 private:
  struct State {
    int64_t rounds = 0;  // rounds in a row it was seen
    bool raised = false;
    size_t routers = 0;  // when raised: how many routers it kept from their checks
  };
  std::map<Upstream, std::unordered_set<std::string>> round_;  // the round under way
  std::map<Upstream, State> states_;
  bool checked_ = false;
};

/// The texts of the alerts about `cause`: raised, hiding `routers` routers,
/// or gone.
Alert UpstreamAlert(const Upstream& cause, size_t routers, bool raised);

}  // namespace korbo::history
