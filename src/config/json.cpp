// Reading and writing the two configuration documents.
//
// nlohmann::ordered_json does the lexing and the indentation; the rules that
// decide which files are accepted (exactly one value, no byte-order mark, keys
// matched without regard to case, strict types) are ours.
#include "config/json.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/text.h"
#include "config/hostport.h"

namespace korbo::config {
namespace {

using Json = nlohmann::ordered_json;

// ---- writing ---------------------------------------------------------------

Json proxyJSON(const Proxy& p) {
  // ordered_json keeps members in the order they are added, so the order of these lines is the
  // order in the file.
  Json j = Json::object();
  j["address"] = p.Address;
  j["port"] = p.Port;
  j["username"] = p.Username;
  j["password"] = p.Password;
  return j;
}

// A maintenance window's weekdays as written, Monday first (bit 0).
constexpr const char* kDayNames[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

// Writes minutes after midnight in the form readClock takes back: 485 gives 08:05. The value must
// be 0 to 1439, or the text is refused when the file is read again.
std::string clockText(int minutes) {
  return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
}

// decodeWebhook must know both names, or a saved file could not be read back.
const char* formatName(WebhookFormat f) { return f == WebhookFormat::kText ? "text" : "json"; }

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// one is added. kStartTLS breaks out to the shared return, which also gives the function a result
// for a value outside the enumeration.
const char* securityName(EmailSecurity s) {
  switch (s) {
    case EmailSecurity::kTLS:
      return "tls";
    case EmailSecurity::kNone:
      return "none";
    case EmailSecurity::kStartTLS:
      break;
  }
  return "starttls";
}

Json emailJSON(const Email& e) {
  Json j = Json::object();
  j["server"] = e.Server;
  j["port"] = e.Port;
  j["security"] = securityName(e.Security);
  j["username"] = e.Username;
  j["password"] = e.Password;
  j["from"] = e.From;
  j["to"] = e.To;
  return j;
}

// Every member is written, as the proxy's are, so the file shows what can be
// set; quiet hours that are off are null.
Json alertsJSON(const Alerts& a) {
  Json j = Json::object();
  j["cpu_percent"] = a.CPUPercent;
  j["temperature_celsius"] = a.TemperatureCelsius;
  j["confirm_checks"] = a.ConfirmChecks;
  if (a.QuietHours) {
    // nlohmann turns a list of pairs that each start with a string into an object, so this does
    // not become an array of arrays. The webhooks below rely on the same rule.
    j["quiet_hours"] = {{"from", clockText(a.QuietHours->From)},
                        {"to", clockText(a.QuietHours->To)}};
  } else {
    // decodeAlerts passes over null, so on reading this leaves quiet hours as they are in the
    // target, and does not switch them off.
    j["quiet_hours"] = nullptr;
  }
  j["webhooks"] = Json::array();
  for (const Webhook& w : a.Webhooks) {
    j["webhooks"].push_back({{"url", w.URL}, {"format", formatName(w.Format)}});
  }
  j["email"] = emailJSON(a.Email);
  return j;
}

// The keys must be those that DecodeSettings looks for. It ignores a key it does not know, so a
// mismatch would give no error, and the setting would be lost on the next read.
Json settingsJSON(const Settings& s) {
  Json j = Json::object();
  j["theme"] = s.Theme;
  j["refresh_interval_seconds"] = s.RefreshIntervalSeconds;
  j["connect_timeout_seconds"] = s.ConnectTimeoutSeconds;
  j["proxy"] = proxyJSON(s.Proxy);
  j["notify_on_status_change"] = s.NotifyOnStatusChange;
  j["alerts"] = alertsJSON(s.Alerts);
  j["metrics_listen"] = s.MetricsListen;
  j["metrics_web_config"] = s.MetricsWebConfig;
  return j;
}

Json routerJSON(const Router& r) {
  Json j = Json::object();
  j["name"] = r.Name;
  j["address"] = r.Address;
  j["port"] = r.Port;
  j["username"] = r.Username;
  j["password"] = r.Password;
  j["use_tls"] = r.UseTLS;
  j["insecure_skip_verify"] = r.InsecureSkipVerify;
  // Optional: a list without parents reads as it always did.
  if (!r.Parent.empty()) j["parent"] = r.Parent;
  // Optional too, and "days" only when not every day.
  if (!r.Maintenance.empty()) {
    Json windows = Json::array();
    for (const MaintenanceWindow& w : r.Maintenance) {
      Json o = Json::object();
      // A window needs at least one day: an empty array would be written here, and readDays
      // refuses that.
      if (w.Days != MaintenanceWindow::kEveryDay) {
        o["days"] = Json::array();
        for (int d = 0; d < 7; ++d) {
          // The shift binds tighter than the &, so this tests bit d. Days of 96, which is 32 + 64,
          // has bits 5 and 6 set and gives sat and sun.
          if ((w.Days >> d & 1) != 0) o["days"].push_back(kDayNames[d]);
        }
      }
      o["from"] = clockText(w.From);
      o["to"] = clockText(w.To);
      windows.push_back(std::move(o));
    }
    j["maintenance"] = std::move(windows);
  }
  return j;
}

// Turns a document into the text of the file, indented by two spaces and ended by a line feed.
// Exceptions stop here and become an Error, so callers have one way to see a failure.
base::Result<std::string> encode(const Json& j) {
  try {
    // Text is kept as typed (UTF-8, &, <, >): only what JSON requires is
    // escaped (quote, backslash, control characters), so the file reads the
    // way it was entered. Invalid UTF-8 (never produced by the reader)
    // becomes U+FFFD rather than failing the save.
    std::string text = j.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
    return text + "\n";
  } catch (const std::exception& e) {
    return base::Error::New(e.what());
  }
}

// ---- reading ---------------------------------------------------------------

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// nlohmann's messages start with "[json.exception.parse_error.101] parse
// error at "; people reading the failure window need only the rest.
std::string plainParseMessage(std::string_view what) {
  if (!what.empty() && what[0] == '[') {
    size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  constexpr std::string_view kPrefix = "parse error at ";
  if (what.substr(0, kPrefix.size()) == kPrefix) what.remove_prefix(kPrefix.size());
  constexpr std::string_view kNoise = "parse error: ";
  if (what.substr(0, kNoise.size()) == kNoise) what.remove_prefix(kNoise.size());
  // Copied, because the view points into the text of the exception, which is gone once the catch
  // block ends.
  return std::string(what);
}

// Reads the text as exactly one JSON value; parse also throws when something other than white
// space follows it. The byte-order mark has to be caught beforehand because the library skips it,
// and blank text is caught to give it a plain message.
base::Result<Json> parseDocument(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return base::Errorf("line 1, column 1: a byte-order mark is not allowed before the value");
  }
  bool blank = true;
  for (char c : text) {
    if (!isJSONSpace(c)) {
      blank = false;
      break;
    }
  }
  if (blank) return base::Errorf("unexpected end of JSON input");
  try {
    return Json::parse(text.begin(), text.end(), /*cb=*/nullptr, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const Json::exception& e) {
    return base::Error::New(plainParseMessage(e.what()));
  }
}

// A short description of a value for "expected ..., not X".
std::string describe(const Json& v) {
  // Keeps messages to a readable length: objects, arrays and strings of more than 32 characters
  // are only named, and shorter values are shown as JSON.
  switch (v.type()) {
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (base::CodePointCount(s) > 32) return "a string";
      // Shown with its quotes and escapes; the replace handler keeps dump from throwing on invalid
      // UTF-8.
      return v.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    // Numbers, true, false and null hold no text, so the default error handling of dump has
    // nothing to throw about.
    default:
      return v.dump();
  }
}

// An empty path stands for the document itself and gives no prefix, not even the colon.
std::string where(std::string_view path) {
  return path.empty() ? std::string() : std::string(path) + ": ";
}

// Like the other read functions here, it writes to *out only on success, so after an error the
// field keeps its earlier value.
base::Error readString(const Json& v, std::string_view path, std::string* out) {
  if (!v.is_string()) return base::Errorf("{}expected a string, not {}", where(path), describe(v));
  *out = v.get<std::string>();
  return {};
}

// A string of at most `max` characters (code points): a longer one would
// only be shortened everywhere it is shown, logged or sent.
base::Error readBoundedString(const Json& v, std::string_view path, size_t max, std::string* out) {
  if (!v.is_string()) return base::Errorf("{}expected a string, not {}", where(path), describe(v));
  const auto& s = v.get_ref<const std::string&>();
  // Counts code points, not bytes, so letters that take several bytes in UTF-8 do not shorten the
  // limit. A string of exactly max characters is accepted.
  if (base::CodePointCount(s) > max) {
    return base::Errorf("{}longer than {} characters", where(path), max);
  }
  *out = s;
  return {};
}

// An address to listen on, checked when the file is read: a typing mistake
// is reported with the file rather than when the endpoint would start.
base::Error readListenAddress(const Json& v, std::string_view path, std::string* out) {
  std::string text;
  if (auto err = readBoundedString(v, path, kMaxAddressLength, &text)) return err;
  // Blanks are ignored for the check only. The text is stored as written, so code that uses it has
  // to trim it again. Empty or blank text passes without a check.
  std::string_view trimmed = base::TrimSpace(text);
  if (!trimmed.empty()) {
    if (auto err = CheckListenAddress(trimmed)) return base::Errorf("{}{}", where(path), err);
  }
  *out = std::move(text);
  return {};
}

base::Error readInt(const Json& v, std::string_view path, int64_t* out) {
  // The library stores a non-negative integer as unsigned, and is_number_integer is true for those
  // as well, so this branch must come first. Without the limit, 9223372036854775808 would turn
  // negative in the conversion to int64_t.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return base::Errorf("{}{} is too large for an integer", where(path), u);
    }
    *out = static_cast<int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    *out = v.get<int64_t>();
    return {};
  }
  // 3.0 and 1e3 end up here as well, because the library stores them as floating point, and so
  // does an integer too big for 64 bits.
  return base::Errorf("{}expected an integer, not {}", where(path), describe(v));
}

base::Error readBool(const Json& v, std::string_view path, bool* out) {
  if (!v.is_boolean()) {
    return base::Errorf("{}expected true or false, not {}", where(path), describe(v));
  }
  *out = v.get<bool>();
  return {};
}

// "proxy" and "port" give "proxy.port"; at the top level, where the path is empty, no dot is
// added.
std::string join(std::string_view path, std::string_view key) {
  if (path.empty()) return std::string(key);
  return std::string(path) + "." + std::string(key);
}

base::Error requireObject(const Json& v, std::string_view path) {
  if (v.is_object()) return {};
  return base::Errorf("{}expected an object, not {}", where(path), describe(v));
}

// Members are visited in document order, so of two keys that differ only in
// case the later one wins.
base::Error decodeProxy(const Json& j, std::string_view path, Proxy* p) {
  if (auto err = requireObject(j, path)) return err;
  for (const auto& [key, v] : j.items()) {
    // null counts as not given and leaves the field as it was.
    if (v.is_null()) continue;
    base::Error err;
    if (base::EqualFold(key, "address")) {
      // The path takes the known spelling, so an error under the key "ADDRESS" is still reported
      // for proxy.address.
      err = readString(v, join(path, "address"), &p->Address);
    } else if (base::EqualFold(key, "port")) {
      err = readInt(v, join(path, "port"), &p->Port);
    } else if (base::EqualFold(key, "username")) {
      err = readString(v, join(path, "username"), &p->Username);
    } else if (base::EqualFold(key, "password")) {
      err = readString(v, join(path, "password"), &p->Password);
    }
    // A key that matches no branch leaves err empty, so unknown members are passed over without an
    // error.
    if (err) return err;
  }
  return {};
}

// "HH:MM" (or "H:MM"), 00:00 to 23:59, as minutes after midnight.
base::Error readClock(const Json& v, std::string_view path, int* out) {
  auto bad = [&] {
    return base::Errorf("{}expected a time as HH:MM, not {}", where(path), describe(v));
  };
  if (!v.is_string()) return bad();
  const auto& t = v.get_ref<const std::string&>();
  const size_t colon = t.find(':');
  // One or two characters must stand before the colon and exactly two after it. 8:05 has its colon
  // at 1 and a size of 4, which fits; 8:5 has a size of 3 and is refused.
  if (colon == std::string::npos || colon < 1 || colon > 2 || t.size() != colon + 3) return bad();
  auto hours = base::ParseUint64(std::string_view(t).substr(0, colon));
  auto minutes = base::ParseUint64(std::string_view(t).substr(colon + 1));
  // With both limits checked before the arithmetic, the result lies between 0 and 1439. 24:00 is
  // refused; midnight is 00:00.
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return bad();
  *out = static_cast<int>(*hours * 60 + *minutes);
  return {};
}

// The "from" and "to" of a span of the day (quiet hours, a maintenance
// window): both given, and not the same time. Other members are the caller's.
base::Error readSpan(const Json& j, std::string_view path, int* from, int* to) {
  if (auto err = requireObject(j, path)) return err;
  // Optional values, so that a missing time can be told from 00:00, which is 0.
  std::optional<int> f, t;
  for (const auto& [key, v] : j.items()) {
    if (v.is_null()) continue;
    int minutes = 0;
    if (base::EqualFold(key, "from")) {
      if (auto err = readClock(v, join(path, "from"), &minutes)) return err;
      f = minutes;
    } else if (base::EqualFold(key, "to")) {
      if (auto err = readClock(v, join(path, "to"), &minutes)) return err;
      t = minutes;
    }
  }
  if (!f || !t) return base::Errorf("{}expected both from and to", where(path));
  // Only equal times are refused: from may be later than to, as in 22:00 to 06:00.
  if (*f == *t) return base::Errorf("{}from and to are the same time", where(path));
  *from = *f;
  *to = *t;
  return {};
}

base::Error decodeQuietHours(const Json& j, std::string_view path, std::optional<QuietHours>* q) {
  // Filled aside, so that an error leaves the caller's quiet hours alone.
  QuietHours hours;
  if (auto err = readSpan(j, path, &hours.From, &hours.To)) return err;
  *q = hours;
  return {};
}

// "days": three-letter English day names in any case; at least one.
base::Error readDays(const Json& j, std::string_view path, uint8_t* days) {
  if (!j.is_array()) {
    return base::Errorf("{}expected an array of days, not {}", where(path), describe(j));
  }
  if (j.empty()) return base::Errorf("{}no day given", where(path));
  // Days are merged as bits, so one given twice counts once, and their order does not matter: mon
  // and wed give 1 | 4 = 5.
  uint8_t out = 0;
  for (const Json& v : j) {
    if (!v.is_string())
      return base::Errorf("{}expected a day name, not {}", where(path), describe(v));
    const auto& name = v.get_ref<const std::string&>();
    int d = 0;
    while (d < 7 && !base::EqualFold(name, kDayNames[d])) ++d;
    // The loop reaches 7 only if no name matched. Without this check the next line would set bit
    // 7, which stands for no day.
    if (d == 7) return base::Errorf("{}unknown day {}", where(path), describe(v));
    out = static_cast<uint8_t>(out | 1 << d);
  }
  *days = out;
  return {};
}

base::Error decodeMaintenance(const Json& j, std::string_view path,
                              std::vector<MaintenanceWindow>* out) {
  if (!j.is_array()) return base::Errorf("{}expected an array, not {}", where(path), describe(j));
  // Checked before the vector below is sized, so an overlong list allocates nothing.
  if (j.size() > kMaxMaintenanceWindows) {
    return base::Errorf("{}more than {} windows", where(path), kMaxMaintenanceWindows);
  }
  // Starts with default windows, so one without "days" keeps the default of MaintenanceWindow.
  std::vector<MaintenanceWindow> windows(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    // Counted from 1 for the people who read the message: the first window is [1].
    const std::string at = fmt::format("{}[{}]", path, i + 1);
    MaintenanceWindow& w = windows[i];
    if (auto err = readSpan(j[i], at, &w.From, &w.To)) return err;
    // readSpan has made sure that j[i] is an object and passes over members other than from and
    // to, which leaves "days" to this loop.
    for (const auto& [key, v] : j[i].items()) {
      if (v.is_null() || !base::EqualFold(key, "days")) continue;
      if (auto err = readDays(v, join(at, "days"), &w.Days)) return err;
    }
  }
  *out = std::move(windows);
  return {};
}

base::Error decodeWebhook(const Json& j, std::string_view path, Webhook* w) {
  if (auto err = requireObject(j, path)) return err;
  for (const auto& [key, v] : j.items()) {
    if (v.is_null()) continue;
    if (base::EqualFold(key, "url")) {
      if (auto err = readString(v, join(path, "url"), &w->URL)) return err;
    } else if (base::EqualFold(key, "format")) {
      std::string f;
      // A value that is not a string leaves f empty. It then matches neither name and gets the
      // same message as a wrong word, with the value shown.
      if (v.is_string()) f = v.get<std::string>();
      if (base::EqualFold(f, "json")) {
        w->Format = WebhookFormat::kJSON;
      } else if (base::EqualFold(f, "text")) {
        w->Format = WebhookFormat::kText;
      } else {
        return base::Errorf("{}expected \"json\" or \"text\", not {}", where(join(path, "format")),
                            describe(v));
      }
    }
  }
  return {};
}

base::Error decodeWebhooks(const Json& j, std::string_view path, std::vector<Webhook>* out) {
  if (!j.is_array()) return base::Errorf("{}expected an array, not {}", where(path), describe(j));
  // Built aside and moved in at the end: a bad element leaves the old list whole, and a good list
  // replaces the old one instead of adding to it.
  std::vector<Webhook> hooks(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    if (auto err = decodeWebhook(j[i], fmt::format("{}[{}]", path, i + 1), &hooks[i])) return err;
  }
  *out = std::move(hooks);
  return {};
}

base::Error readSecurity(const Json& v, std::string_view path, EmailSecurity* out) {
  std::string s;
  // As for a webhook's format, a value of another type stays an empty text and falls through to
  // the error.
  if (v.is_string()) s = v.get<std::string>();
  if (base::EqualFold(s, "starttls")) {
    *out = EmailSecurity::kStartTLS;
  } else if (base::EqualFold(s, "tls")) {
    *out = EmailSecurity::kTLS;
  } else if (base::EqualFold(s, "none")) {
    *out = EmailSecurity::kNone;
  } else {
    return base::Errorf("{}expected \"starttls\", \"tls\" or \"none\", not {}", where(path),
                        describe(v));
  }
  return {};
}

// A password of the wrong type is not shown back: it may be the password.
base::Error readSecret(const Json& v, std::string_view path, std::string* out) {
  if (!v.is_string()) return base::Errorf("{}expected a string", where(path));
  *out = v.get<std::string>();
  return {};
}

base::Error readAddresses(const Json& j, std::string_view path, std::vector<std::string>* out) {
  if (!j.is_array()) {
    return base::Errorf("{}expected an array of addresses, not {}", where(path), describe(j));
  }
  // Only the type of each element is checked here. The index in the message starts at 1, so the
  // second address is reported as alerts.email.to[2].
  std::vector<std::string> list(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    if (auto err = readString(j[i], fmt::format("{}[{}]", path, i + 1), &list[i])) return err;
  }
  *out = std::move(list);
  return {};
}

base::Error decodeEmail(const Json& j, std::string_view path, Email* e) {
  if (auto err = requireObject(j, path)) return err;
  bool portGiven = false;
  for (const auto& [key, v] : j.items()) {
    if (v.is_null()) continue;
    base::Error err;
    if (base::EqualFold(key, "server")) {
      err = readBoundedString(v, join(path, "server"), kMaxAddressLength, &e->Server);
    } else if (base::EqualFold(key, "port")) {
      err = readInt(v, join(path, "port"), &e->Port);
      portGiven = true;
    } else if (base::EqualFold(key, "security")) {
      err = readSecurity(v, join(path, "security"), &e->Security);
    } else if (base::EqualFold(key, "username")) {
      err = readBoundedString(v, join(path, "username"), kMaxUsernameLength, &e->Username);
    } else if (base::EqualFold(key, "password")) {
      err = readSecret(v, join(path, "password"), &e->Password);
    } else if (base::EqualFold(key, "from")) {
      err = readBoundedString(v, join(path, "from"), kMaxAddressLength, &e->From);
    } else if (base::EqualFold(key, "to")) {
      err = readAddresses(v, join(path, "to"), &e->To);
    }
    if (err) return err;
  }
  // "security": "tls" alone means port 465, not the submission port.
  if (!portGiven) e->Port = DefaultEmailPort(e->Security);
  return {};
}

// The members of "alerts", one line each: the object grows with every kind
// of alert, and each member reads its own type under its own path.
struct AlertsMember {
  const char* key;
  // A plain function pointer is enough because the lambdas in the table capture nothing, and it
  // lets the table be constexpr.
  base::Error (*read)(const Json& v, std::string_view path, Alerts* a);
};

// A new member needs a row here and a line in alertsJSON. With only one of the two it would be
// written and then ignored, or read and dropped at the next save.
constexpr AlertsMember kAlertsMembers[] = {
    {"cpu_percent", [](const Json& v, std::string_view path,
                       Alerts* a) { return readInt(v, path, &a->CPUPercent); }},
    {"temperature_celsius", [](const Json& v, std::string_view path,
                               Alerts* a) { return readInt(v, path, &a->TemperatureCelsius); }},
    {"confirm_checks", [](const Json& v, std::string_view path,
                          Alerts* a) { return readInt(v, path, &a->ConfirmChecks); }},
    {"quiet_hours", [](const Json& v, std::string_view path,
                       Alerts* a) { return decodeQuietHours(v, path, &a->QuietHours); }},
    {"webhooks", [](const Json& v, std::string_view path,
                    Alerts* a) { return decodeWebhooks(v, path, &a->Webhooks); }},
    {"email", [](const Json& v, std::string_view path,
                 Alerts* a) { return decodeEmail(v, path, &a->Email); }},
};

// Types first, member by member; then what only the whole object can tell
// (a login without TLS, an e-mail without recipients).
base::Error decodeAlerts(const Json& j, std::string_view path, Alerts* a) {
  if (auto err = requireObject(j, path)) return err;
  for (const auto& [key, v] : j.items()) {
    if (v.is_null()) continue;
    // The first matching row reads the value. A key without a row is ignored, as in the other
    // objects.
    for (const AlertsMember& m : kAlertsMembers) {
      if (!base::EqualFold(key, m.key)) continue;
      if (auto err = m.read(v, join(path, m.key), a)) return err;
      break;
    }
  }
  // Judges the object as it stands after the merge, so values that *a held before the call are
  // checked together with those from the file.
  return a->Validate();
}

base::Error decodeRouter(const Json& j, std::string_view path, Router* r) {
  if (auto err = requireObject(j, path)) return err;
  // Gives "router 2, name": the path here is a place in the list, not a key, so a comma is used
  // instead of the dot that join puts in.
  auto field = [&](std::string_view key) { return std::string(path) + ", " + std::string(key); };
  // Read once the name is known: its errors name the router, as the
  // parents' do, since a window is easier found by name than by number.
  const Json* maintenance = nullptr;
  for (const auto& [key, v] : j.items()) {
    if (v.is_null()) continue;
    base::Error err;
    if (base::EqualFold(key, "name")) {
      err = readBoundedString(v, field("name"), kMaxNameLength, &r->Name);
    } else if (base::EqualFold(key, "address")) {
      err = readBoundedString(v, field("address"), kMaxAddressLength, &r->Address);
    } else if (base::EqualFold(key, "port")) {
      err = readInt(v, field("port"), &r->Port);
    } else if (base::EqualFold(key, "username")) {
      err = readBoundedString(v, field("username"), kMaxUsernameLength, &r->Username);
    } else if (base::EqualFold(key, "password")) {
      err = readString(v, field("password"), &r->Password);
    } else if (base::EqualFold(key, "use_tls")) {
      err = readBool(v, field("use_tls"), &r->UseTLS);
    } else if (base::EqualFold(key, "insecure_skip_verify")) {
      err = readBool(v, field("insecure_skip_verify"), &r->InsecureSkipVerify);
    } else if (base::EqualFold(key, "parent")) {
      err = readBoundedString(v, field("parent"), kMaxNameLength, &r->Parent);
    } else if (base::EqualFold(key, "maintenance")) {
      // v refers to the element inside j and is not a copy, so the pointer stays good after the
      // loop.
      maintenance = &v;
    }
    if (err) return err;
  }
  if (maintenance != nullptr) {
    // The other fields are filled by now, wherever "maintenance" stood in the object, so LogName
    // works on the values from the file.
    return decodeMaintenance(*maintenance, fmt::format("router {}: maintenance", r->LogName()),
                             &r->Maintenance);
  }
  return {};
}

}  // namespace

base::Result<std::string> EncodeSettings(const Settings& s) { return encode(settingsJSON(s)); }

base::Result<std::string> EncodeRouters(const std::vector<Router>& routers) {
  // Made an array explicitly, so that an empty list is written as [] and not as null.
  Json j = Json::array();
  for (const Router& r : routers) j.push_back(routerJSON(r));
  return encode(j);
}

// Lays the document over *s: only members that are present and not null are written, so the caller
// puts the defaults in first. After an error, the members read before the faulty one have already
// been changed, so *s may be a mixture of old and new values.
base::Error DecodeSettings(std::string_view text, Settings* s) {
  auto doc = parseDocument(text);
  if (doc.err) return doc.err;
  const Json& j = doc.value;
  // A document that is just null changes nothing and is no error.
  if (j.is_null()) return {};
  if (auto err = requireObject(j, "")) return err;
  for (const auto& [key, v] : j.items()) {
    if (v.is_null()) continue;
    base::Error err;
    if (base::EqualFold(key, "theme")) {
      err = readString(v, "theme", &s->Theme);
    } else if (base::EqualFold(key, "refresh_interval_seconds")) {
      // Only the type is checked at this point, not the range, so 0 or a negative number is stored
      // as read.
      err = readInt(v, "refresh_interval_seconds", &s->RefreshIntervalSeconds);
    } else if (base::EqualFold(key, "connect_timeout_seconds")) {
      err = readInt(v, "connect_timeout_seconds", &s->ConnectTimeoutSeconds);
    } else if (base::EqualFold(key, "proxy")) {
      err = decodeProxy(v, "proxy", &s->Proxy);
    } else if (base::EqualFold(key, "notify_on_status_change")) {
      err = readBool(v, "notify_on_status_change", &s->NotifyOnStatusChange);
    } else if (base::EqualFold(key, "alerts")) {
      err = decodeAlerts(v, "alerts", &s->Alerts);
    } else if (base::EqualFold(key, "metrics_listen")) {
      err = readListenAddress(v, "metrics_listen", &s->MetricsListen);
    } else if (base::EqualFold(key, "metrics_web_config")) {
      err = readString(v, "metrics_web_config", &s->MetricsWebConfig);
    }
    if (err) return err;
  }
  return {};
}

// All or nothing: the first bad element ends the read with its error, and no partial list is
// returned.
base::Result<std::vector<Router>> DecodeRouters(std::string_view text) {
  auto doc = parseDocument(text);
  if (doc.err) return doc.err;
  const Json& j = doc.value;
  std::vector<Router> routers;
  // null reads as an empty list.
  if (j.is_null()) return routers;
  if (!j.is_array()) return base::Errorf("expected an array of routers, not {}", describe(j));
  routers.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    // Made anew for each element, so a field that is left out cannot carry over from the router
    // before.
    Router r;
    // A null element is a router with every field empty.
    if (!j[i].is_null()) {
      if (auto err = decodeRouter(j[i], fmt::format("router {}", i + 1), &r)) return err;
    }
    routers.push_back(std::move(r));
  }
  // Needs the whole list, because a parent may stand after the router that names it.
  if (auto err = ValidateParents(routers)) return err;
  return routers;
}

}  // namespace korbo::config
