// The records' small pure operations.
#include "config/config.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "config/hostport.h"

namespace korbo::config {
namespace {

// The shared tail of Router::Endpoint and Proxy::Endpoint: an address that
// already names a port wins; otherwise the (unbracketed) host gets `port`.
std::string endpoint(std::string_view address, int64_t port) {
  std::string_view a = base::TrimSpace(address);
  if (auto hp = SplitHostPort(a); hp && !hp->host.empty() && !hp->port.empty()) {
    return std::string(a);
  }
  std::string h = unbracket(a);
  // A colon left in the host would run into the one before the port, so the host goes back into
  // brackets. Both "fe80::1" and "[fe80::1]" reach this line without brackets and, with port 8728,
  // give "[fe80::1]:8728".
  if (h.find(':') != std::string::npos) return "[" + h + "]:" + std::to_string(port);
  return h + ":" + std::to_string(port);
}

}  // namespace

std::string Router::DisplayName() const {
  if (!base::TrimSpace(Name).empty()) return Name;
  if (!Address.empty()) return Address;
  return kUnnamedRouter;
}

int64_t Router::EffectivePort() const {
  if (Port > 0) return Port;
  return UseTLS ? kDefaultTLSPort : kDefaultPlainPort;
}

std::string Router::Endpoint() const { return endpoint(Address, EffectivePort()); }

// The endpoint is part of the identity, so a change of address or port makes a new key even under
// the same name. With Port 0, switching on TLS does so too, as EffectivePort moves from 8728 to
// 8729.
std::string Router::Key() const {
  std::string_view id = base::TrimSpace(Name);
  if (id.empty()) id = base::TrimSpace(Address);
  return std::string(id) + "@" + Endpoint();
}

std::string Router::LogName() const {
  return base::Quote(base::Shorten(DisplayName(), kLogNameWidth));
}

base::Error ValidateParents(const std::vector<Router>& routers) {
  std::unordered_map<std::string_view, size_t> byName;
  for (size_t i = 0; i < routers.size(); ++i) {
    const std::string_view name = base::TrimSpace(routers[i].Name);
    // try_emplace keeps the first index for a repeated name, so a parent shared by two routers
    // resolves to the earlier one. The keys are views into the routers' own strings, which must
    // stay unchanged while the map is in use.
    if (!name.empty()) byName.try_emplace(name, i);
  }
  // parentOf[i]: the index of router i's parent, or none.
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> parentOf(routers.size(), kNone);
  for (size_t i = 0; i < routers.size(); ++i) {
    const std::string_view parent = base::TrimSpace(routers[i].Parent);
    if (parent.empty()) continue;
    auto it = byName.find(parent);
    if (it == byName.end()) {
      return base::Errorf("router {}: parent {} is not in the list", routers[i].LogName(),
                          base::Quote(base::Shorten(parent, kLogNameWidth)));
    }
    parentOf[i] = it->second;
  }
  // Following parents from each router in turn: a walk longer than the list
  // goes round a loop, named from where it first repeats.
  for (size_t start = 0; start < routers.size(); ++start) {
    std::vector<size_t> path;
    // Fresh for each start: two routers behind the same parent would otherwise look like a loop.
    std::vector<bool> seen(routers.size(), false);
    for (size_t i = start; i != kNone; i = parentOf[i]) {
      if (seen[i]) {
        // The search always finds i, since seen and path are filled together. With A → B → C → B,
        // the walk from A holds A, B, C when B comes up again; the names then start at B and read
        // B → C → B, leaving out A, which only leads into the loop.
        auto first = std::find(path.begin(), path.end(), i);
        std::string names;
        for (auto at = first; at != path.end(); ++at) names += routers[*at].LogName() + " → ";
        return base::Errorf("routers {}{} form a loop", names, routers[i].LogName());
      }
      seen[i] = true;
      path.push_back(i);
    }
  }
  return {};
}

base::Error ValidateMaintenance(const std::vector<Router>& routers) {
  auto inDay = [](int minute) { return minute >= 0 && minute < 24 * 60; };
  for (const Router& r : routers) {
    if (r.Maintenance.size() > kMaxMaintenanceWindows) {
      return base::Errorf("router {}: maintenance: more than {} windows", r.LogName(),
                          kMaxMaintenanceWindows);
    }
    for (size_t i = 0; i < r.Maintenance.size(); ++i) {
      const MaintenanceWindow& w = r.Maintenance[i];
      const char* problem = nullptr;
      // The mask ignores bit 7, which is no weekday: Days of 0x80 counts as no day at all.
      if ((w.Days & MaintenanceWindow::kEveryDay) == 0) {
        problem = "no day given";
      } else if (!inDay(w.From) || !inDay(w.To)) {
        problem = "a time outside 00:00 to 23:59";
      } else if (w.From == w.To) {
        // Contains would take equal times for a window past midnight and cover a full 24 hours
        // from the start.
        problem = "from and to are the same time";
      }
      if (problem != nullptr) {
        return base::Errorf("router {}: maintenance[{}]: {}", r.LogName(), i + 1, problem);
      }
    }
  }
  return {};
}

base::Error Router::Validate() const {
  if (base::TrimSpace(Address).empty())
    return base::Errorf("router {}: address is empty", LogName());
  // Port 0 passes, since EffectivePort turns it into the default for the connection type.
  if (Port < 0 || Port > kMaxPort) {
    return base::Errorf("router {}: port {} is out of range", LogName(), Port);
  }
  if (base::CodePointCount(Name) > kMaxNameLength) {
    return base::Errorf("router {}: name is longer than {} characters", LogName(), kMaxNameLength);
  }
  if (base::CodePointCount(Address) > kMaxAddressLength) {
    return base::Errorf("router {}: address is longer than {} characters", LogName(),
                        kMaxAddressLength);
  }
  if (base::CodePointCount(Username) > kMaxUsernameLength) {
    return base::Errorf("router {}: user name is longer than {} characters", LogName(),
                        kMaxUsernameLength);
  }
  return {};
}

bool Proxy::Enabled() const { return !base::TrimSpace(Address).empty(); }

int64_t Proxy::EffectivePort() const {
  // Proxy has no Validate to refuse a bad port, so anything out of range becomes the default here:
  // 0 and 70000 both give 1080.
  return (Port >= 1 && Port <= kMaxPort) ? Port : kDefaultProxyPort;
}

std::string Proxy::Endpoint() const { return endpoint(Address, EffectivePort()); }

Proxy Proxy::Normalize() const {
  Proxy p = *this;
  p.Address = std::string(base::TrimSpace(Address));
  p.Username = std::string(base::TrimSpace(Username));
  p.Port = EffectivePort();
  return p;
}

bool QuietHours::Contains(int minuteOfDay) const {
  if (From < To) return minuteOfDay >= From && minuteOfDay < To;
  // Past midnight the span is two pieces of the day, so either test is enough. For 22:00 to 07:00
  // (1320 to 420), 23:00 (1380) passes the first and 05:00 (300) the second, while noon (720)
  // fails both. 07:00 itself is already outside.
  return minuteOfDay >= From || minuteOfDay < To;
}

bool MaintenanceWindow::Contains(int weekday, int minuteOfDay) const {
  // The remainder of a negative number is negative in C++, hence the added 7: on Monday the day
  // before is -1, which becomes 6, Sunday's bit.
  auto startsOn = [this](int day) { return (Days >> (((day % 7) + 7) % 7) & 1) != 0; };
  if (From < To) return startsOn(weekday) && minuteOfDay >= From && minuteOfDay < To;
  // The part after midnight belongs to the day before. A window with only Saturday set, 23:00 to
  // 02:00, contains Sunday 01:00 because startsOn(5) holds, but not Sunday 23:30, as Sunday's own
  // bit is clear.
  return (startsOn(weekday) && minuteOfDay >= From) || (startsOn(weekday - 1) && minuteOfDay < To);
}

std::string Webhook::Host() const {
  std::string_view u = base::TrimSpace(URL);
  size_t scheme = u.find("://");
  if (scheme != std::string_view::npos) u.remove_prefix(scheme + 3);
  u = u.substr(0, u.find_first_of("/?#"));
  // "user:token@host" keeps only the host.
  size_t at = u.rfind('@');
  if (at != std::string_view::npos) u.remove_prefix(at + 1);
  return std::string(u);
}

int64_t DefaultEmailPort(EmailSecurity security) {
  switch (security) {
    case EmailSecurity::kTLS:
      return kDefaultSMTPSPort;
    case EmailSecurity::kNone:
      return kDefaultSMTPPort;
    // Leaving by break lets the last return also serve a value outside the enumerators.
    case EmailSecurity::kStartTLS:
      break;
  }
  return kDefaultSubmissionPort;
}

bool Email::Enabled() const { return !base::TrimSpace(Server).empty(); }

Alerts Alerts::Normalize() const {
  Alerts a = *this;
  // A value that is too low jumps to the default, not to the least: 0 gives 90, while 150 gives
  // 100. The default lies within the bounds, so normalising twice changes nothing more.
  if (a.CPUPercent < kMinAlertCPUPercent) a.CPUPercent = kDefaultAlertCPUPercent;
  if (a.CPUPercent > kMaxAlertCPUPercent) a.CPUPercent = kMaxAlertCPUPercent;
  if (a.TemperatureCelsius < kMinAlertTemperatureCelsius) {
    a.TemperatureCelsius = kDefaultAlertTemperatureCelsius;
  }
  if (a.TemperatureCelsius > kMaxAlertTemperatureCelsius) {
    a.TemperatureCelsius = kMaxAlertTemperatureCelsius;
  }
  if (a.ConfirmChecks < kMinConfirmChecks) a.ConfirmChecks = kDefaultConfirmChecks;
  if (a.ConfirmChecks > kMaxConfirmChecks) a.ConfirmChecks = kMaxConfirmChecks;
  for (Webhook& w : a.Webhooks) w.URL = std::string(base::TrimSpace(w.URL));
  // The type needs its namespace here, because inside Alerts the plain name Email means the
  // member.
  config::Email& e = a.Email;
  e.Server = std::string(base::TrimSpace(e.Server));
  e.Username = std::string(base::TrimSpace(e.Username));
  e.From = std::string(base::TrimSpace(e.From));
  for (std::string& to : e.To) to = std::string(base::TrimSpace(to));
  if (e.Port < 1 || e.Port > kMaxPort) e.Port = DefaultEmailPort(e.Security);
  return a;
}

namespace {

bool hasSchemeAndHost(std::string_view url) {
  url = base::TrimSpace(url);
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string scheme = base::ToLower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return false;
  // Read as unsigned char so that the bytes of non-ASCII UTF-8 text pass; where char is signed
  // they would be negative and count as controls.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return !Webhook{.URL = std::string(url)}.Host().empty();
}

// Enough of RFC 5321 to refuse what would break the message's headers or
// the SMTP dialogue: one "@" inside, no spaces, controls or brackets.
bool looksLikeMailbox(std::string_view address) {
  size_t at = address.find('@');
  // Also refuses an empty address, as find then returns npos. "a@b" is the shortest form that
  // passes.
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  if (address.find('@', at + 1) != std::string_view::npos) return false;
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"') {
      return false;
    }
  }
  return true;
}

// A host name or address literal that goes into "smtp://<server>:<port>"
// unchanged: nothing that would end the host part.
bool looksLikeHost(std::string_view host) {
  // Colons and brackets pass, so that IPv6 literals do. An empty host passes too; Alerts::Validate
  // gets here only after Email.Enabled() has found a server.
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7f || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\') {
      return false;
    }
  }
  return true;
}

std::string quoteShort(std::string_view s) { return base::Quote(base::Shorten(s, 64)); }

}  // namespace

base::Error Alerts::Validate() const {
  for (size_t i = 0; i < Webhooks.size(); ++i) {
    const std::string& url = Webhooks[i].URL;
    if (base::CodePointCount(url) > kMaxWebhookURLLength) {
      return base::Errorf("alerts.webhooks[{}].url: longer than {} characters", i + 1,
                          kMaxWebhookURLLength);
    }
    if (!hasSchemeAndHost(url)) {
      return base::Errorf(
          "alerts.webhooks[{}].url: expected an address starting with http:// or https://", i + 1);
    }
  }
  // Without a server the other e-mail fields go unchecked, so a half-filled form with no server is
  // no error.
  if (!Email.Enabled()) return {};
  const std::string_view server = base::TrimSpace(Email.Server);
  if (!looksLikeHost(server)) {
    return base::Errorf("alerts.email.server: expected a host name, not {}", quoteShort(server));
  }
  // The user name counts only when it is not blank, but the password is taken as it stands: even
  // one made of spaces is a login.
  if (Email.Security == EmailSecurity::kNone &&
      (!base::TrimSpace(Email.Username).empty() || !Email.Password.empty())) {
    return base::Errorf(
        "alerts.email: a login is sent only over TLS: set security to \"starttls\" or \"tls\"");
  }
  const std::string_view from = base::TrimSpace(Email.From);
  if (!looksLikeMailbox(from)) {
    return base::Errorf("alerts.email.from: expected an e-mail address, not {}", quoteShort(from));
  }
  if (Email.To.empty()) return base::Errorf("alerts.email.to: no address given");
  for (size_t i = 0; i < Email.To.size(); ++i) {
    const std::string_view to = base::TrimSpace(Email.To[i]);
    if (!looksLikeMailbox(to)) {
      return base::Errorf("alerts.email.to[{}]: expected an e-mail address, not {}", i + 1,
                          quoteShort(to));
    }
  }
  return {};
}

Settings Settings::Normalize() const {
  Settings s = *this;
  std::string theme = base::ToLower(base::TrimSpace(Theme));
  // Matching ignores case and outer blanks, so " Dark " becomes "dark"; an unknown or empty theme
  // falls back to "system".
  s.Theme = (theme == "dark" || theme == "light") ? theme : kDefaultTheme;
  if (s.RefreshIntervalSeconds < kMinRefreshIntervalSeconds) {
    s.RefreshIntervalSeconds = kDefaultRefreshIntervalSeconds;
  }
  if (s.RefreshIntervalSeconds > kMaxRefreshIntervalSeconds) {
    s.RefreshIntervalSeconds = kMaxRefreshIntervalSeconds;
  }
  // There is no separate least value here: 1 second is kept, 0 and negative values give 5, and 500
  // gives 120.
  if (s.ConnectTimeoutSeconds <= 0) s.ConnectTimeoutSeconds = kDefaultConnectTimeoutSeconds;
  if (s.ConnectTimeoutSeconds > kMaxConnectTimeoutSeconds) {
    s.ConnectTimeoutSeconds = kMaxConnectTimeoutSeconds;
  }
  s.Proxy = Proxy.Normalize();
  s.Alerts = Alerts.Normalize();
  s.MetricsListen = std::string(base::TrimSpace(MetricsListen));
  s.MetricsWebConfig = std::string(base::TrimSpace(MetricsWebConfig));
  return s;
}

std::chrono::seconds Settings::RefreshInterval() const {
  // Works on a normalised copy, so a caller gets a usable interval even from raw fields: 0 answers
  // 30 seconds. The copy takes in the whole record, webhooks and recipients included.
  return std::chrono::seconds(Normalize().RefreshIntervalSeconds);
}

std::chrono::seconds Settings::ConnectTimeout() const {
  return std::chrono::seconds(Normalize().ConnectTimeoutSeconds);
}

Settings DefaultSettings() { return Settings{}; }

std::string unbracket(std::string_view s) {
  // The size test comes first because front() and back() must not be called on an empty view. One
  // pair is removed at most, and "[]" gives an empty string.
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    return std::string(s.substr(1, s.size() - 2));
  }
  return std::string(s);
}

std::vector<Router> ExampleRouters() {
  // Designated initialisers must keep the order of Router's fields. Parent and Maintenance stay at
  // their empty defaults, and Port 0 in the first sample makes EffectivePort answer 8728.
  return {
      Router{.Name = "Home router",
             .Address = "192.168.88.1",
             .Port = 0,
             .Username = "admin",
             .Password = "put-yours",
             .UseTLS = false,
             .InsecureSkipVerify = false},
      Router{.Name = "Office router (TLS)",
             .Address = "office-router.example",
             .Port = kDefaultTLSPort,
             .Username = "korbo",
             .Password = "put-yours",
             .UseTLS = true,
             .InsecureSkipVerify = true},
  };
}

}  // namespace korbo::config
