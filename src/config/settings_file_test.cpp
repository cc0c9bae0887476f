#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "config/config.h"
#include "config/json.h"
#include "tests/support/testing.h"

namespace korbo::config {
namespace {

namespace fs = std::filesystem;
using korbo::testing::ReadFile;
using korbo::testing::TempDir;
using korbo::testing::WriteFile;
using ::testing::StartsWith;

// The text a decoder failure gives, for exact expectations.
std::string decodeError(const std::string& text) {
  Settings s;
  return DecodeSettings(text, &s).Text();
}

// Alerts over their defaults, for the cases below.
template <class F>
Alerts alerts(F change) {
  Alerts a;
  change(a);
  return a;
}

// Every member of "alerts" as read, written and read back, and the whole
// message a wrong one gives. No message shows a password or a webhook's
// address, which may carry a token.
TEST(DecodeSettings, AlertsObject) {
  struct Case {
    const char* text;
    Alerts want;
    const char* fails = nullptr;
  };
  const Email mail{.Server = "smtp.example.net",
                   .Port = 587,
                   .Username = "korbo",
                   .Password = "pa55",
                   .From = "korbo@example.net",
                   .To = {"noc@example.net", "ops@example.net"}};
  const Case cases[] = {
      {R"({})", {90, 70}},
      {R"({"alerts": {}})", {90, 70}},
      {R"({"alerts": {"cpu_percent": 80}})", {80, 70}},
      {R"({"alerts": {"temperature_celsius": -3, "quiet": true}})", {90, -3}},
      {R"({"alerts": {"CPU_Percent": 1, "cpu_percent": 2}})", {2, 70}},
      {R"({"alerts": []})", {}, "alerts: expected an object, not an array"},
      {R"({"alerts": {"cpu_percent": true}})",
       {},
       "alerts.cpu_percent: expected an integer, not true"},
      {R"({"alerts": {"cpu_percent": 95.5}})",
       {},
       "alerts.cpu_percent: expected an integer, not 95.5"},
      {R"({"alerts": {"temperature_celsius": "70"}})",
       {},
       "alerts.temperature_celsius: expected an integer, not \"70\""},
      {R"({"alerts": {"Temperature_Celsius": 18446744073709551615}})",
       {},
       "alerts.temperature_celsius: 18446744073709551615 is too large for an integer"},
      // Confirmation.
      {R"({"alerts": {"confirm_checks": 5}})", alerts([](Alerts& a) { a.ConfirmChecks = 5; })},
      {R"({"alerts": {"confirm_checks": "2"}})",
       {},
       "alerts.confirm_checks: expected an integer, not \"2\""},
      // Quiet hours: both ends, wrapping past midnight or not.
      {R"({"alerts": {"quiet_hours": {"from": "22:00", "to": "07:00"}}})",
       alerts([](Alerts& a) { a.QuietHours = QuietHours{.From = 22 * 60, .To = 7 * 60}; })},
      {R"({"alerts": {"quiet_hours": {"From": "7:05", "TO": "23:59"}}})",
       alerts([](Alerts& a) { a.QuietHours = QuietHours{.From = 7 * 60 + 5, .To = 1439}; })},
      {R"({"alerts": {"quiet_hours": null}})", {}},
      {R"({"alerts": {"quiet_hours": {"from": "24:00", "to": "07:00"}}})",
       {},
       "alerts.quiet_hours.from: expected a time as HH:MM, not \"24:00\""},
      {R"({"alerts": {"quiet_hours": {"from": "22:00", "to": "7:0"}}})",
       {},
       "alerts.quiet_hours.to: expected a time as HH:MM, not \"7:0\""},
      {R"({"alerts": {"quiet_hours": {"from": "+1:00", "to": "07:60"}}})",
       {},
       "alerts.quiet_hours.from: expected a time as HH:MM, not \"+1:00\""},
      {R"({"alerts": {"quiet_hours": {"from": 2200, "to": "07:00"}}})",
       {},
       "alerts.quiet_hours.from: expected a time as HH:MM, not 2200"},
      {R"({"alerts": {"quiet_hours": {"from": "22:00"}}})",
       {},
       "alerts.quiet_hours: expected both from and to"},
      {R"({"alerts": {"quiet_hours": {"from": "07:00", "to": "7:00"}}})",
       {},
       "alerts.quiet_hours: from and to are the same time"},
      {R"({"alerts": {"quiet_hours": "22:00-07:00"}})",
       {},
       "alerts.quiet_hours: expected an object, not \"22:00-07:00\""},
      // Webhooks.
      {R"({"alerts": {"webhooks": [{"url": "https://ntfy.example.net/routers"},
                                   {"url": "http://10.0.0.9:8080/hook", "format": "TEXT"}]}})",
       alerts([](Alerts& a) {
         a.Webhooks = {{.URL = "https://ntfy.example.net/routers"},
                       {.URL = "http://10.0.0.9:8080/hook", .Format = WebhookFormat::kText}};
       })},
      {R"({"alerts": {"webhooks": [{"url": "ftp://files.example.net/secret-token"}]}})",
       {},
       "alerts.webhooks[1].url: expected an address starting with http:// or https://"},
      {R"({"alerts": {"webhooks": [{"url": "https://ok.example"}, {"url": "https:///x"}]}})",
       {},
       "alerts.webhooks[2].url: expected an address starting with http:// or https://"},
      {R"({"alerts": {"webhooks": [{"format": "json"}]}})",
       {},
       "alerts.webhooks[1].url: expected an address starting with http:// or https://"},
      {R"({"alerts": {"webhooks": [{"url": "https://ok.example", "format": "xml"}]}})",
       {},
       "alerts.webhooks[1].format: expected \"json\" or \"text\", not \"xml\""},
      {R"({"alerts": {"webhooks": [null]}})",
       {},
       "alerts.webhooks[1]: expected an object, not null"},
      {R"({"alerts": {"webhooks": {"url": "https://ok.example"}}})",
       {},
       "alerts.webhooks: expected an array, not an object"},
      // E-mail.
      {R"({"alerts": {"email": {"server": "smtp.example.net", "port": 587,
          "security": "starttls", "username": "korbo", "password": "pa55",
          "from": "korbo@example.net", "to": ["noc@example.net", "ops@example.net"]}}})",
       alerts([&](Alerts& a) { a.Email = mail; })},
      {R"({"alerts": {"email": {"server": "smtp.example.net", "security": "TLS",
          "username": "korbo", "password": "pa55",
          "from": "korbo@example.net", "to": ["noc@example.net", "ops@example.net"]}}})",
       alerts([&](Alerts& a) {
         a.Email = mail;
         a.Email.Security = EmailSecurity::kTLS;
         a.Email.Port = 465;
       })},
      {R"({"alerts": {"email": {"server": "relay.lan", "security": "none",
          "from": "korbo@example.net", "to": ["noc@example.net"]}}})",
       alerts([](Alerts& a) {
         a.Email = {.Server = "relay.lan",
                    .Port = 25,
                    .Security = EmailSecurity::kNone,
                    .From = "korbo@example.net",
                    .To = {"noc@example.net"}};
       })},
      {R"({"alerts": {"email": {"username": "half", "to": ["not an address"]}}})",
       alerts([](Alerts& a) {
         a.Email.Username = "half";
         a.Email.To = {"not an address"};
       })},
      {R"({"alerts": {"email": {"server": "relay.lan", "security": "none", "password": "pa55",
          "from": "korbo@example.net", "to": ["noc@example.net"]}}})",
       {},
       "alerts.email: a login is sent only over TLS: set security to \"starttls\" or \"tls\""},
      {R"({"alerts": {"email": {"server": "smtp.example.net", "security": "ssl"}}})",
       {},
       "alerts.email.security: expected \"starttls\", \"tls\" or \"none\", not \"ssl\""},
      {R"({"alerts": {"email": {"server": "smtp.example.net", "password": 271828}}})",
       {},
       "alerts.email.password: expected a string"},
      {R"({"alerts": {"email": {"server": "smtp.example.net/x", "from": "korbo@example.net",
          "to": ["noc@example.net"]}}})",
       {},
       "alerts.email.server: expected a host name, not \"smtp.example.net/x\""},
      {R"({"alerts": {"email": {"server": "smtp.example.net", "to": ["noc@example.net"]}}})",
       {},
       "alerts.email.from: expected an e-mail address, not \"\""},
      {R"({"alerts": {"email": {"server": "smtp.example.net", "from": "korbo@example.net"}}})",
       {},
       "alerts.email.to: no address given"},
      {R"({"alerts": {"email": {"server": "smtp.example.net", "from": "korbo@example.net",
          "to": ["noc@example.net", "x@y\r\nBcc: z@w"]}}})",
       {},
       "alerts.email.to[2]: expected an e-mail address, not \"x@y\\r\\nBcc: z@w\""},
      {R"({"alerts": {"email": {"server": "smtp.example.net", "to": "noc@example.net"}}})",
       {},
       "alerts.email.to: expected an array of addresses, not \"noc@example.net\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Settings s;
    base::Error err = DecodeSettings(c.text, &s);
    if (c.fails != nullptr) {
      EXPECT_EQ(err.Text(), c.fails);
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(s.Alerts, c.want);
    Settings back;
    ASSERT_FALSE(DecodeSettings(EncodeSettings(s).value, &back));
    EXPECT_EQ(back, s) << "written and read again";
  }
  Settings s;
  s.Alerts = {85, 60};
  s.Alerts.ConfirmChecks = 3;
  s.Alerts.QuietHours = QuietHours{.From = 22 * 60 + 30, .To = 7 * 60};
  s.Alerts.Webhooks = {{.URL = "https://ntfy.example.net/routers", .Format = WebhookFormat::kText}};
  s.Alerts.Email = mail;
  EXPECT_THAT(EncodeSettings(s).value, ::testing::HasSubstr(R"(  "alerts": {
    "cpu_percent": 85,
    "temperature_celsius": 60,
    "confirm_checks": 3,
    "quiet_hours": {
      "from": "22:30",
      "to": "07:00"
    },
    "webhooks": [
      {
        "url": "https://ntfy.example.net/routers",
        "format": "text"
      }
    ],
    "email": {
      "server": "smtp.example.net",
      "port": 587,
      "security": "starttls",
      "username": "korbo",
      "password": "pa55",
      "from": "korbo@example.net",
      "to": [
        "noc@example.net",
        "ops@example.net"
      ]
    }
  },
)"));
}

TEST(ReplaceSettings, WritesOnlyOverTheSettingsLastLoaded) {
  Settings base;
  base.Theme = "dark";
  Settings next = base;
  next.RefreshIntervalSeconds = 300;
  const std::string written = EncodeSettings(base).value;
  const std::string halfEdit = R"({"theme": "dark", "refresh_interval_seconds": )";
  struct Case {
    const char* what;
    std::optional<std::string> onDisk;  // none: no file
    Settings from;
    std::optional<SettingsNotSaved::Kind> fails;
  };
  const Case cases[] = {
      {"the file holds the settings", written, base, std::nullopt},
      {"compared as loaded: case, bounds and missing keys", R"({"THEME":" Dark"})", base,
       std::nullopt},
      {"no file is the defaults", std::nullopt, DefaultSettings(), std::nullopt},
      {"edited by hand in between", R"({"theme": "dark", "connect_timeout_seconds": 9})", base,
       SettingsNotSaved::kChangedOnDisk},
      {"a file gone in between", std::nullopt, base, SettingsNotSaved::kChangedOnDisk},
      {"half-finished hand edit", halfEdit, base, SettingsNotSaved::kDoesNotLoad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path p = tmp.path() / "settings.json";
    if (c.onDisk) WriteFile(p, *c.onDisk);
    base::Error err = ReplaceSettings(p.string(), c.from, next);
    if (!c.fails) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(ReadFile(p), EncodeSettings(next).value);
      continue;
    }
    ASSERT_TRUE(err);
    ASSERT_NE(err.As<SettingsNotSaved>(), nullptr);
    EXPECT_EQ(err.As<SettingsNotSaved>()->kind, *c.fails);
    EXPECT_EQ(fs::exists(p), c.onDisk.has_value());
    if (c.onDisk) {
      EXPECT_EQ(ReadFile(p), *c.onDisk) << "left as it was";
    }
    if (*c.fails == SettingsNotSaved::kDoesNotLoad) {
      EXPECT_EQ(err.Text(), "settings.json cannot be read: parse " + p.string() + ": " +
                                decodeError(*c.onDisk));
    } else {
      EXPECT_EQ(err.Text(), "settings.json was changed outside Korbo");
    }
  }
}

TEST(ReplaceSettings, AFileThatCannotBeReadIsLeftAlone) {
  TempDir tmp;
  const fs::path p = tmp.path() / "settings.json";
  fs::create_directories(p / "inside");
  base::Error err = ReplaceSettings(p.string(), DefaultSettings(), DefaultSettings());
  ASSERT_NE(err.As<SettingsNotSaved>(), nullptr);
  EXPECT_EQ(err.As<SettingsNotSaved>()->kind, SettingsNotSaved::kDoesNotLoad);
  EXPECT_THAT(err.Text(), StartsWith("settings.json cannot be read: "));
  EXPECT_TRUE(fs::is_directory(p / "inside"));
}

TEST(LoadSettings, ReadsAsLoadFromDoes) {
  TempDir tmp;
  const fs::path p = tmp.path() / "settings.json";
  auto missing = LoadSettings(p.string());
  ASSERT_FALSE(missing.err) << missing.err.Text();
  EXPECT_EQ(missing.value, DefaultSettings());
  EXPECT_FALSE(fs::exists(p)) << "reading creates nothing";

  WriteFile(p,
            R"({"theme": "LIGHT", "refresh_interval_seconds": 1, "connect_timeout_seconds": 7})");
  auto loaded = LoadSettings(p.string());
  ASSERT_FALSE(loaded.err) << loaded.err.Text();
  EXPECT_EQ(loaded.value, LoadFrom(tmp.str()).value.Settings);
  EXPECT_EQ(loaded.value.Theme, "light");
  EXPECT_EQ(loaded.value.ConnectTimeoutSeconds, 7);

  WriteFile(p, "{");
  EXPECT_EQ(LoadSettings(p.string()).err.Text(),
            "settings.json cannot be read: parse " + p.string() + ": " + decodeError("{"));
}

}  // namespace
}  // namespace korbo::config
