/*
 * Translates between stored settings and the texts the settings window shows, in both directions,
 * and words validation and test results for display. The functions share no mutable state: each
 * works from its arguments and the constexpr option tables. On a reload, SettingsWindow::Sync
 * passes stored values through the theme, interval and port functions to fill the controls. On a
 * commit, the typed port comes back through ProxyPort, and an invalid result leaves the port in
 * force unchanged.
 */
#include "ui/settings_options.h"

#include <fmt/format.h>

#include <QLabel>
#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "base/text.h"
#include "ui/router_text.h"
#include "ui/theme.h"

namespace korbo::ui {

QString ThemeLabel(std::string_view value) {
  std::string_view v = base::TrimSpace(value);
  for (const ThemeOption& o : kThemeOptions) {
    if (base::EqualFold(v, o.value)) return QString::fromLatin1(o.label);
  }
  // The fallback is whichever option stands first, so reordering kThemeOptions changes what an
  // unknown value shows.
  return QString::fromLatin1(kThemeOptions.front().label);
}

QString ThemeHint(std::string_view value) {
  // Going through ThemeLabel gives an unknown value the fallback's hint too, so label and hint
  // agree.
  const QString label = ThemeLabel(value);
  for (const ThemeOption& o : kThemeOptions) {
    if (label == QLatin1String(o.label)) return QString::fromLatin1(o.hint);
  }
  return {};
}

QString NearestIntervalLabel(int64_t seconds) {
  const IntervalOption* best = &kIntervalOptions.front();
  auto distance = [seconds](const IntervalOption& o) {
    // Unsigned arithmetic: a hand-edited extreme value must not overflow.
    auto a = static_cast<uint64_t>(o.seconds);
    auto b = static_cast<uint64_t>(seconds);
    // The smaller is taken from the larger, and modular arithmetic keeps negative input right: 5
    // against -1 gives 6.
    return o.seconds > seconds ? a - b : b - a;
  };
  for (const IntervalOption& o : kIntervalOptions) {
    // Strictly less keeps the earlier option on a tie: 45 is 15 away from both 30 and 60, and "30
    // seconds" stays.
    if (distance(o) < distance(*best)) best = &o;
  }
  return QString::fromLatin1(best->label);
}

std::string ProxyPortText(const config::Proxy& proxy) {
  if (proxy.Port >= 1 && proxy.Port <= config::kMaxPort) return std::to_string(proxy.Port);
  return std::to_string(config::kDefaultProxyPort);
}

PortParse ProxyPort(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  bool negative = false;
  // std::from_chars accepts no leading plus, so it is taken off first: "+8080" gives 8080.
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return {};
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n, 10);
  // Parsing must use up the whole text: "80a" stops at the "a" and is refused, as is a number too
  // large for int64_t.
  if (ec != std::errc() || end != t.data() + t.size()) return {};
  if (negative) n = -n;
  if (n < 1 || n > config::kMaxPort) return {};
  return {n, true};
}

base::Error ProxyPortValidator(std::string_view text) {
  if (ProxyPort(text).valid) return {};
  return base::Errorf("enter a port between {} and {}", 1, config::kMaxPort);
}

std::vector<std::string> SplitAddresses(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const size_t end = text.find_first_of(",;");
    std::string_view one = base::TrimSpace(text.substr(0, end));
    if (!one.empty()) out.emplace_back(one);
    // Leave before the remove_prefix below: npos + 1 wraps to 0, so the last piece would be read
    // forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// SplitAddresses restores the same list if no address is empty, has outer spaces or contains a
// comma or semicolon.
std::string JoinAddresses(const std::vector<std::string>& addresses) {
  std::string out;
  for (const std::string& a : addresses) {
    if (!out.empty()) out += ", ";
    out += a;
  }
  return out;
}

std::string DeliveryEntryMessage(std::string_view text) {
  // By the member named first, a list index written "[N]".
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"alerts.webhooks[N].url", "Webhook {} address"},  // "{}": the index
      {"alerts.email.server", "Server"},
      {"alerts.email.port", "Port"},
      {"alerts.email.username", "User name"},
      {"alerts.email.password", "Password"},
      {"alerts.email.from", "From"},
      {"alerts.email.to[N]", "To"},
      {"alerts.email.to", "To"},
      {"alerts.email", "E-mail"},
  };
  const size_t colon = text.find(": ");
  if (colon == std::string_view::npos) return std::string(text);
  std::string_view named = text.substr(0, colon);
  std::string member(named);
  std::string_view index;
  if (size_t open = named.find('['), close = named.find(']');
      open != std::string_view::npos && close != std::string_view::npos && open + 1 < close) {
    index = named.substr(open + 1, close - open - 1);
    if (!std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::string(text);
    }
    // "alerts.email.to[2]" becomes "alerts.email.to[N]" with index "2", so one table row serves
    // every index.
    member = std::string(named.substr(0, open + 1)) + "N" + std::string(named.substr(close));
  }
  const auto* label = std::find_if(std::begin(kLabels), std::end(kLabels),
                                   [&](const auto& l) { return l.first == member; });
  if (label == std::end(kLabels)) return std::string(text);

  // Starts at the colon, so the rest can follow the label directly.
  std::string rest(text.substr(colon));
  // The file's words for the security choice, as the entries show it.
  constexpr std::string_view kFileSecurity = "set security to \"starttls\" or \"tls\"";
  if (size_t at = rest.find(kFileSecurity); at != std::string::npos) {
    rest.replace(at, kFileSecurity.size(),
                 "choose STARTTLS or TLS as Security, or clear User name and Password");
  }
  // An entry left empty: "expected an e-mail address, not """ asks for one.
  constexpr std::string_view kExpected = ": expected ", kNothing = ", not \"\"";
  // The two patterns cannot overlap, since kExpected has no comma, so the length below does not
  // underflow.
  if (rest.starts_with(kExpected) && rest.ends_with(kNothing)) {
    rest = ": enter " +
           rest.substr(kExpected.size(), rest.size() - kExpected.size() - kNothing.size());
  }
  // Only the label is used as a format string; the rest is appended afterwards, so braces in it
  // stay literal. Labels without "{}" ignore the index.
  return fmt::format(fmt::runtime(label->second), index) + rest;
}

QString AlertTestText(const AlertTestOutcome& outcome) {
  QString text = FromRouterBytes(outcome.Channel) +
                 (outcome.Ok ? QStringLiteral(" took the test alert")
                             : QStringLiteral(" did not take the test alert"));
  if (!outcome.Answer.empty()) text += QStringLiteral(": ") + FromRouterBytes(outcome.Answer);
  return text;
}

int WidestLabelWidth(const QStringList& texts, const QFont& base) {
  int widest = 0;
  // A QLabel, even one never shown, needs a running QApplication and the GUI thread.
  QLabel probe;
  probe.setFont(CaptionFont(base));
  for (const QString& t : texts) {
    probe.setText(t);
    widest = std::max(widest, probe.minimumSizeHint().width());
  }
  return widest;
}

}  // namespace korbo::ui
