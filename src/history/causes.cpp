/*
 * Folds the failures of a round into alerts about their common cause. Failed files each router's
 * key under its cause; EndRound then compares that round with the state kept per cause, collects
 * the alerts and empties the round for the next one. UpstreamAlert, which EndRound calls for both
 * kinds, builds the wording from the cause and a router count.
 */
#include "history/causes.h"

#include <fmt/format.h>

namespace korbo::history {

void UpstreamTracker::Failed(const Upstream& cause, const std::string& key) {
  // A failed check is also an ended one, so Failed alone is enough for EndRound to judge the
  // round.
  checked_ = true;
  round_[cause].insert(key);
}

bool UpstreamTracker::Raised(const Upstream& cause) const {
  auto it = states_.find(cause);
  return it != states_.end() && it->second.raised;
}

std::vector<Alert> UpstreamTracker::EndRound(int64_t confirm) {
  std::vector<Alert> raised, gone;
  if (!checked_) return {};  // a round with no check ended tells nothing
  checked_ = false;
  for (auto it = states_.begin(); it != states_.end();) {
    if (round_.count(it->first) != 0) {
      ++it;
      continue;
    }
    // A cause that never reached `confirm` is dropped without an alert. The count comes from the
    // state, since this round holds no keys for the cause.
    if (it->second.raised) gone.push_back(UpstreamAlert(it->first, it->second.routers, false));
    it = states_.erase(it);
  }
  for (const auto& [cause, keys] : round_) {
    State& s = states_[cause];
    ++s.rounds;
    // With `confirm` 2, the first round leaves rounds at 1 and raises nothing, the second raises,
    // and later ones stop at s.raised.
    if (s.raised || s.rounds < confirm) continue;
    s.raised = true;
    // The keys form a set, so a router that failed twice counts once.
    s.routers = keys.size();
    raised.push_back(UpstreamAlert(cause, s.routers, true));
  }
  round_.clear();
  raised.insert(raised.end(), gone.begin(), gone.end());
  return raised;
}

namespace {

std::string routers(size_t n) { return n == 1 ? "1 router" : fmt::format("{} routers", n); }

std::string proxy(const Upstream& cause) {
  return cause.Where.empty() ? "The SOCKS5 proxy" : "The SOCKS5 proxy " + cause.Where;
}

}  // namespace

namespace {

Alert texts(const Upstream& cause, size_t n, bool raised) {
  const std::string hidden = fmt::format("; {} could not be checked.", routers(n));
  const std::string again =
      fmt::format("; {} {} checked again.", routers(n), n == 1 ? "is" : "are");
  switch (cause.What) {
    case Upstream::Kind::kProxyLogin:
      return raised ? Alert{"Proxy login refused", proxy(cause) + " refused the login" + hidden}
                    : Alert{"Proxy login accepted", proxy(cause) + " accepts the login" + again};
    case Upstream::Kind::kProxyUnreachable:
      return raised ? Alert{"Proxy unreachable", proxy(cause) + " cannot be reached" + hidden}
                    : Alert{"Proxy reachable", proxy(cause) + " can be reached again" + again};
    case Upstream::Kind::kNameServer:
      return raised ? Alert{"Name server not answering", "The name server does not answer" + hidden}
                    : Alert{"Name server answering", "The name server answers again" + again};
    case Upstream::Kind::kNetworkDown:
      return raised ? Alert{"Network down", "This computer has no network" + hidden}
                    : Alert{"Network back", "This computer has its network back" + again};
  }
  return {};
}

}  // namespace

Alert UpstreamAlert(const Upstream& cause, size_t n, bool raised) {
  Alert a = texts(cause, n, raised);
  a.Kind = "cause";
  return a;
}

}  // namespace korbo::history
