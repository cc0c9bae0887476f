#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace korbo::config {

inline constexpr int64_t kDefaultPlainPort = 8728;
inline constexpr int64_t kDefaultTLSPort = 8729;
inline constexpr int64_t kDefaultProxyPort = 1080;
inline constexpr int64_t kMaxPort = 65535;
inline constexpr const char* kDefaultTheme = "system";
inline constexpr int64_t kDefaultRefreshIntervalSeconds = 30;
inline constexpr int64_t kMinRefreshIntervalSeconds = 5;
inline constexpr int64_t kMaxRefreshIntervalSeconds = 86400;
inline constexpr int64_t kDefaultConnectTimeoutSeconds = 5;
inline constexpr int64_t kMaxConnectTimeoutSeconds = 120;
inline constexpr const char* kUnnamedRouter = "(unnamed router)";

// Bounds on what a configuration may hold, far above anything real: a file
// that passes them cannot take the program's memory, nor fill its log.
/// A configuration file larger than this is refused unread; written as
/// Korbo writes it, a router takes about 200 bytes, so this is some 40,000.
inline constexpr int64_t kMaxConfigFileBytes = int64_t{8} << 20;
/// The longest router name and user name, in characters (code points).
inline constexpr size_t kMaxNameLength = 255;
inline constexpr size_t kMaxUsernameLength = 255;
/// The longest router address, in characters: a DNS name has at most 253,
/// so this leaves room for any port, brackets and typing slack.
inline constexpr size_t kMaxAddressLength = 1024;
/// How many characters of a router's name a log line or an error text shows.
inline constexpr size_t kLogNameWidth = 64;

inline constexpr const char* kSettingsFile = "settings.json";
inline constexpr const char* kRoutersFile = "routers.json";
inline constexpr const char* kExampleFile = "routers.example.json";

/// The most maintenance windows a router may have.
inline constexpr size_t kMaxMaintenanceWindows = 32;

/// A weekly span when a router's alerts are held back for planned work: one
/// item of the router's "maintenance" in routers.json, {"days": ["sat",
/// "sun"], "from": "01:00", "to": "03:00"}, in local time. Days are the
/// weekdays the window starts on, bit 0 Monday to bit 6 Sunday ("days"
/// absent: every day); times are minutes after midnight (0..1439); From after
/// To runs past midnight into the next day. From never equals To.
struct MaintenanceWindow {
  static constexpr uint8_t kEveryDay = 0x7f;
  uint8_t Days = kEveryDay;
  int From = 0;
  int To = 0;

  /// Whether the local time `weekday` (0 Monday .. 6 Sunday), `minuteOfDay`
  /// (0..1439) falls in the window; past midnight it counts the day it began.
  bool Contains(int weekday, int minuteOfDay) const;

  friend bool operator==(const MaintenanceWindow&, const MaintenanceWindow&) = default;
};

/// One monitored device, as written in routers.json.
struct Router {
  std::string Name;
  std::string Address;
  int64_t Port = 0;
  std::string Username;
  std::string Password;
  bool UseTLS = false;
  bool InsecureSkipVerify = false;
  /// The Name of the router this one is reached through ("parent"); empty:
  /// none. While the parent is offline this router raises no alerts.
  std::string Parent;
  /// When its alerts are held back for planned work ("maintenance"); at
  /// most kMaxMaintenanceWindows. Written only when there is one, so a list
  /// without any reads and writes as it always did.
  std::vector<MaintenanceWindow> Maintenance;

  /// The label shown for the router: Name (untrimmed) unless blank, else
  /// Address unless empty, else "(unnamed router)".
  std::string DisplayName() const;
  /// Port when above 0, else 8729 with TLS and 8728 without.
  int64_t EffectivePort() const;
  /// The host-and-port text that is dialled ("[fe80::1]:8728").
  std::string Endpoint() const;
  /// Identity across reloads: trimmed name (or address) + "@" + Endpoint().
  std::string Key() const;
  /// DisplayName() shortened to kLogNameWidth characters and quoted, for log
  /// lines and error texts.
  std::string LogName() const;
  /// The first failure of, in this order, where <name> is LogName() and
  /// <port> the port in decimal: "router <name>: address is empty",
  /// "router <name>: port <port> is out of range", "router <name>: name is
  /// longer than 255 characters", "router <name>: address is longer than 1024
  /// characters", "router <name>: user name is longer than 255 characters".
  base::Error Validate() const;

  friend bool operator==(const Router&, const Router&) = default;
};

/// The first failure of the routers' parents, names compared trimmed:
/// "router <name>: parent <parent> is not in the list", or "routers <a> →
/// <b> → <a> form a loop" (a router that is its own parent: "routers <a> →
/// <a> form a loop"), names as Router::LogName() writes them.
base::Error ValidateParents(const std::vector<Router>& routers);

/// The first router whose maintenance windows routers.json would refuse,
/// counting windows from 1: "router <name>: maintenance: more than 32
/// windows", "router <name>: maintenance[<i>]: no day given", "...: a time
/// outside 00:00 to 23:59", "...: from and to are the same time"; names as
/// Router::LogName() writes them.
base::Error ValidateMaintenance(const std::vector<Router>& routers);

/// The SOCKS5 proxy for all router connections.
struct Proxy {
  std::string Address;
  int64_t Port = kDefaultProxyPort;
  std::string Username;
  std::string Password;

  bool Enabled() const;
  /// Port when in 1..65535, else 1080.
  int64_t EffectivePort() const;
  std::string Endpoint() const;
  /// Address and Username trimmed, Port = EffectivePort(), Password as is.
  Proxy Normalize() const;

  friend bool operator==(const Proxy&, const Proxy&) = default;
};

inline constexpr int64_t kDefaultAlertCPUPercent = 90;
inline constexpr int64_t kDefaultAlertTemperatureCelsius = 70;
inline constexpr int64_t kMinAlertCPUPercent = 1;
inline constexpr int64_t kMaxAlertCPUPercent = 100;
inline constexpr int64_t kMinAlertTemperatureCelsius = -40;
inline constexpr int64_t kMaxAlertTemperatureCelsius = 150;
inline constexpr int64_t kDefaultConfirmChecks = 2;
inline constexpr int64_t kMinConfirmChecks = 1;
inline constexpr int64_t kMaxConfirmChecks = 20;
/// The mail submission port (STARTTLS), implicit TLS, and plain SMTP.
inline constexpr int64_t kDefaultSubmissionPort = 587;
inline constexpr int64_t kDefaultSMTPSPort = 465;
inline constexpr int64_t kDefaultSMTPPort = 25;
/// The longest webhook address, in characters.
inline constexpr size_t kMaxWebhookURLLength = 2048;

/// A daily span when desktop notifications are held back: "alerts"
/// "quiet_hours". Times are minutes after midnight (0..1439), local time;
/// From after To wraps past midnight (22:00-07:00). From never equals To.
struct QuietHours {
  int From = 0;
  int To = 0;

  /// Whether `minuteOfDay` (0..1439) falls in [From, To).
  bool Contains(int minuteOfDay) const;

  friend bool operator==(const QuietHours&, const QuietHours&) = default;
};

/// What a webhook receives: a JSON document, or plain text as ntfy, Gotify
/// and Slack-compatible receivers take it.
enum class WebhookFormat { kJSON, kText };

/// One receiver of alerts over HTTP POST.
struct Webhook {
  std::string URL;
  WebhookFormat Format = WebhookFormat::kJSON;

  /// The host of URL ("ntfy.example.net"), the only part of it that log
  /// lines and error texts show: the rest may carry a token.
  std::string Host() const;

  friend bool operator==(const Webhook&, const Webhook&) = default;
};

/// How the SMTP connection is protected: STARTTLS on the submission port,
/// TLS from the first byte, or not at all (for a relay on the local network,
/// and then without a login: a password never travels unencrypted).
enum class EmailSecurity { kStartTLS, kTLS, kNone };

/// The port of `security` when none is given: 587, 465 or 25.
int64_t DefaultEmailPort(EmailSecurity security);

/// Delivery of alerts by e-mail. The password is kept as a router's is: in
/// the user's own file (0600), never in a log line or an error text.
struct Email {
  std::string Server;
  int64_t Port = kDefaultSubmissionPort;
  EmailSecurity Security = EmailSecurity::kStartTLS;
  std::string Username;
  std::string Password;
  std::string From;
  std::vector<std::string> To;

  /// A server is set: alerts go out by e-mail.
  bool Enabled() const;

  friend bool operator==(const Email&, const Email&) = default;
};

/// When a router's figures raise an alert, and where alerts go:
/// settings.json's "alerts".
struct Alerts {
  int64_t CPUPercent = kDefaultAlertCPUPercent;                  // "cpu_percent"
  int64_t TemperatureCelsius = kDefaultAlertTemperatureCelsius;  // "temperature_celsius"
  /// Failed checks in a row that confirm a router is down.
  int64_t ConfirmChecks = kDefaultConfirmChecks;  // "confirm_checks"
  std::optional<config::QuietHours> QuietHours;   // "quiet_hours"
  std::vector<Webhook> Webhooks;                  // "webhooks"
  config::Email Email;                            // "email"

  /// A copy within bounds: a threshold below its least (1 %, -40 °C, one
  /// check) takes its default, one above its most (100 %, 150 °C, 20 checks)
  /// the most; an e-mail port outside 1..65535 takes DefaultEmailPort; the
  /// server, user name, sender, recipients and webhook addresses are trimmed.
  Alerts Normalize() const;

  /// The first of these failures, counting webhooks and recipients from 1:
  /// "alerts.webhooks[<i>].url: expected an address starting with http:// or
  /// https://" (also for a missing host), "alerts.webhooks[<i>].url: longer
  /// than 2048 characters"; and, when e-mail is enabled:
  /// "alerts.email.server: expected a host name, not <quoted>",
  /// "alerts.email: a login is sent only over TLS: set security to
  /// "starttls" or "tls"", "alerts.email.from: expected an e-mail
  /// address, not <quoted>", "alerts.email.to: no address given",
  /// "alerts.email.to[<i>]: expected an e-mail address, not <quoted>".
  /// No text holds a password or a webhook address.
  base::Error Validate() const;

  friend bool operator==(const Alerts&, const Alerts&) = default;
};

/// The user's preferences, as written in settings.json.
struct Settings {
  std::string Theme = kDefaultTheme;
  int64_t RefreshIntervalSeconds = kDefaultRefreshIntervalSeconds;
  int64_t ConnectTimeoutSeconds = kDefaultConnectTimeoutSeconds;
  config::Proxy Proxy;
  /// Raise a desktop notification when a router goes down or comes back.
  bool NotifyOnStatusChange = true;
  config::Alerts Alerts;
  /// Where the Prometheus metrics endpoint listens, "ADDRESS:PORT"
  /// ("127.0.0.1:9436"; port 0 takes a free one); empty: no endpoint.
  /// Edited by hand: the window has no field for it and keeps it as it is.
  std::string MetricsListen;
  /// The endpoint's web configuration file (TLS, basic authentication);
  /// empty: plain HTTP, no login.
  std::string MetricsWebConfig;

  /// A copy brought to the defaults and bounds; idempotent.
  Settings Normalize() const;
  std::chrono::seconds RefreshInterval() const;
  std::chrono::seconds ConnectTimeout() const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

Settings DefaultSettings();

/// `s` without its first and last character when it is "[...]".
std::string unbracket(std::string_view s);

/// The loaded configuration.
struct Config {
  std::string Dir;
  config::Settings Settings;
  std::vector<Router> Routers;

  std::string SettingsPath() const;
  std::string RoutersPath() const;
  /// Normalises Settings and writes settings.json.
  [[nodiscard]] base::Error SaveSettings();
  /// Writes routers.json.
  [[nodiscard]] base::Error SaveRouters() const;
};

/// Why a list of routers edited in the window was not saved (the payload of
/// ReplaceRouters' errors): the file on disk is not the one the edit began
/// from, or it does not load at all.
struct RoutersNotSaved {
  enum Kind { kChangedOnDisk, kDoesNotLoad, kOther };
  Kind kind = kOther;
};

/// Writes `next` to `path` (routers.json, in the written form, atomically),
/// but only when the file still holds `base`, the list the edit began from:
/// a hand edit made in between, or a file that does not parse, is never
/// overwritten. A missing file counts as an empty list. Errors carry
/// RoutersNotSaved: "routers.json changed on disk since it was loaded",
/// "parse <path>: <reason>", or the write's error.
[[nodiscard]] base::Error ReplaceRouters(const std::string& path, const std::vector<Router>& base,
                                         const std::vector<Router>& next);

/// Why settings changed in the window were not written (the payload of
/// ReplaceSettings' errors): the file on disk no longer holds the settings
/// last loaded from or written to it, or it cannot be read at all.
struct SettingsNotSaved {
  enum Kind { kChangedOnDisk, kDoesNotLoad, kOther };
  Kind kind = kOther;
};

/// The settings in the file at `path`, as LoadFrom reads them: decoded over
/// the defaults and normalised; a missing file gives the defaults. Error:
/// "settings.json cannot be read: <reason>", where the reason is the read's
/// error ("open <path>: ...") or "parse <path>: <decoder's message>"; it
/// carries SettingsNotSaved::kDoesNotLoad.
base::Result<Settings> LoadSettings(const std::string& path);

/// Writes `next` to `path` (settings.json, in the written form, atomically),
/// but only when the file still loads (LoadSettings) to `base`, the settings
/// last loaded from or written to it: a hand edit not yet reloaded, or a file
/// that cannot be read, is never overwritten. Errors carry SettingsNotSaved:
/// "settings.json was changed outside Korbo" (kChangedOnDisk),
/// "settings.json cannot be read: <reason>" (kDoesNotLoad), or the write's
/// error (kOther).
[[nodiscard]] base::Error ReplaceSettings(const std::string& path, const Settings& base,
                                          const Settings& next);

/// KORBO_CONFIG_DIR (trimmed) or the per-user configuration directory + "korbo".
base::Result<std::string> DefaultDir();
/// DefaultDir() then LoadFrom().
base::Result<Config> Load();
/// Loads (and on first start creates) the configuration in `dir`.
base::Result<Config> LoadFrom(const std::string& dir);
/// The two sample routers of routers.example.json.
std::vector<Router> ExampleRouters();

}  // namespace korbo::config
