// The records' small pure operations.
#include "config/config.h"

#include <string>
#include <string_view>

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

std::string Router::Key() const {
  std::string_view id = base::TrimSpace(Name);
  if (id.empty()) id = base::TrimSpace(Address);
  return std::string(id) + "@" + Endpoint();
}

std::string Router::LogName() const {
  return base::Quote(base::Shorten(DisplayName(), kLogNameWidth));
}

base::Error Router::Validate() const {
  if (base::TrimSpace(Address).empty())
    return base::Errorf("router {}: address is empty", LogName());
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

Alerts Alerts::Normalize() const {
  Alerts a = *this;
  if (a.CPUPercent < kMinAlertCPUPercent) a.CPUPercent = kDefaultAlertCPUPercent;
  if (a.CPUPercent > kMaxAlertCPUPercent) a.CPUPercent = kMaxAlertCPUPercent;
  if (a.TemperatureCelsius < kMinAlertTemperatureCelsius) {
    a.TemperatureCelsius = kDefaultAlertTemperatureCelsius;
  }
  if (a.TemperatureCelsius > kMaxAlertTemperatureCelsius) {
    a.TemperatureCelsius = kMaxAlertTemperatureCelsius;
  }
  return a;
}

Settings Settings::Normalize() const {
  Settings s = *this;
  std::string theme = base::ToLower(base::TrimSpace(Theme));
  s.Theme = (theme == "dark" || theme == "light") ? theme : kDefaultTheme;
  if (s.RefreshIntervalSeconds < kMinRefreshIntervalSeconds) {
    s.RefreshIntervalSeconds = kDefaultRefreshIntervalSeconds;
  }
  if (s.RefreshIntervalSeconds > kMaxRefreshIntervalSeconds) {
    s.RefreshIntervalSeconds = kMaxRefreshIntervalSeconds;
  }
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
  return std::chrono::seconds(Normalize().RefreshIntervalSeconds);
}

std::chrono::seconds Settings::ConnectTimeout() const {
  return std::chrono::seconds(Normalize().ConnectTimeoutSeconds);
}

Settings DefaultSettings() { return Settings{}; }

std::string unbracket(std::string_view s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    return std::string(s.substr(1, s.size() - 2));
  }
  return std::string(s);
}

std::vector<Router> ExampleRouters() {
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
