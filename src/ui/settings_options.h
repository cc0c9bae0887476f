#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "ui/settings_controller.h"

namespace korbo::ui {

struct ThemeOption {
  const char* label;
  const char* value;
  const char* hint;  // what the choice does, shown under the select
};

/// The theme select's choices, in order.
inline constexpr std::array<ThemeOption, 3> kThemeOptions{{
    {"System", "system", "System follows your operating system setting."},
    {"Dark", "dark", "Dark keeps the windows dark, whatever your operating system uses."},
    {"Light", "light", "Light keeps the windows light, whatever your operating system uses."},
}};

struct IntervalOption {
  const char* label;
  int64_t seconds;
};

/// The refresh interval select's choices, in order.
inline constexpr std::array<IntervalOption, 9> kIntervalOptions{{
    {"5 seconds", 5},
    {"10 seconds", 10},
    {"30 seconds", 30},
    {"1 minute", 60},
    {"2 minutes", 120},
    {"5 minutes", 300},
    {"15 minutes", 900},
    {"30 minutes", 1800},
    {"1 hour", 3600},
}};

inline constexpr char kSelectPlaceholder[] = "(Select one)";
inline constexpr char kNotKnown[] = "(not known)";

/// The option label of a stored theme value (trimmed, any case); "System"
/// when none matches.
QString ThemeLabel(std::string_view value);

/// The hint of the option ThemeLabel(value) names.
QString ThemeHint(std::string_view value);

/// The interval option nearest to `seconds`; on a tie the earlier one.
QString NearestIntervalLabel(int64_t seconds);

/// The port entry's text: the proxy's Port in 1..65535, else "1080".
std::string ProxyPortText(const config::Proxy& proxy);

struct PortParse {
  int64_t port = 0;
  bool valid = false;
};

/// The trimmed text as a base-10 integer in 1..65535 (an optional sign as in
/// the usual integer syntax); else port 0 and invalid.
PortParse ProxyPort(std::string_view text);

/// No error when proxyPort accepts `text`, else
/// "enter a port between 1 and 65535".
base::Error ProxyPortValidator(std::string_view text);

struct SecurityOption {
  const char* label;
  config::EmailSecurity value;
};

/// The e-mail security select's choices, in order.
inline constexpr std::array<SecurityOption, 3> kSecurityOptions{{
    {"STARTTLS", config::EmailSecurity::kStartTLS},
    {"TLS", config::EmailSecurity::kTLS},
    {"None", config::EmailSecurity::kNone},
}};

/// The e-mail recipients as typed in one entry: separated by commas or
/// semicolons, each trimmed, empty ones left out.
std::vector<std::string> SplitAddresses(std::string_view text);
/// The recipients as the entry shows them: "a@example.net, b@example.net".
std::string JoinAddresses(const std::vector<std::string>& addresses);

/// What config::Alerts::Validate says of the alerts entered, in the
/// settings window's words: the entry's label where the file's member is
/// named ("To: expected an e-mail address, not "desk"" for
/// "alerts.email.to[2]: ..."), and an empty entry asked for ("From: enter an
/// e-mail address"). Other texts come back as they are.
std::string DeliveryEntryMessage(std::string_view validateError);

/// One line of the test's outcome: "<channel> took the test alert: <answer>"
/// or "<channel> did not take the test alert: <answer>" (without ": <answer>"
/// when there is none).
QString AlertTestText(const AlertTestOutcome& outcome);

/// What "Send test alert" says when no webhook or e-mail server is entered.
inline constexpr char kNoAlertChannel[] =
    "No webhook or e-mail server is set, so there is nothing to test.";

/// Under the quiet hours when From and To are the same time.
inline constexpr char kSameQuietHours[] =
    "From and To are the same time: choose a span of at least a minute.";

/// The widest minimum width of a caption-size QLabel showing each text
/// (QLabel's own measure, margins included); 0 for none.
int WidestLabelWidth(const QStringList& texts, const QFont& base);

}  // namespace korbo::ui
