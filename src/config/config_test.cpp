#include "config/config.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "config/hostport.h"
#include "tests/support/testing.h"

namespace korbo::config {
namespace {

TEST(SettingsNormalize, BringsEveryFieldToItsBounds) {
  struct Case {
    std::string theme;
    int64_t refresh, timeout, proxyPort;
    std::string wantTheme;
    int64_t wantRefresh, wantTimeout, wantProxyPort;
  };
  const Case cases[] = {
      {" Dark ", 4, 0, 0, "dark", 30, 5, 1080},
      {"LIGHT", 5, -3, -1, "light", 5, 5, 1080},
      {"blue", 86401, 1, 70000, "system", 86400, 1, 1080},
      {"", 86400, 121, 65535, "system", 86400, 120, 65535},
      {"\u3000dark\t", 30, 120, 1, "dark", 30, 120, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme);
    Settings s;
    s.Theme = c.theme;
    s.RefreshIntervalSeconds = c.refresh;
    s.ConnectTimeoutSeconds = c.timeout;
    s.Proxy.Port = c.proxyPort;
    s.Proxy.Address = "  proxy.lan ";
    s.Proxy.Username = " bob ";
    s.Proxy.Password = " secret ";
    Settings n = s.Normalize();
    EXPECT_EQ(n.Theme, c.wantTheme);
    EXPECT_EQ(n.RefreshIntervalSeconds, c.wantRefresh);
    EXPECT_EQ(n.ConnectTimeoutSeconds, c.wantTimeout);
    EXPECT_EQ(n.Proxy.Port, c.wantProxyPort);
    EXPECT_EQ(n.Proxy.Address, "proxy.lan");
    EXPECT_EQ(n.Proxy.Username, "bob");
    EXPECT_EQ(n.Proxy.Password, " secret ");
    EXPECT_EQ(n.Normalize(), n) << "normalising twice changes nothing";
    EXPECT_EQ(s.RefreshInterval(), std::chrono::seconds(c.wantRefresh));
    EXPECT_EQ(s.ConnectTimeout(), std::chrono::seconds(c.wantTimeout));
  }
}

TEST(SettingsNormalize, BringsAlertThresholdsToTheirBounds) {
  struct Case {
    int64_t cpu, temperature, confirm;
    int64_t wantCPU, wantTemperature, wantConfirm;
  };
  const Case cases[] = {
      {90, 70, 2, 90, 70, 2},
      {1, -40, 1, 1, -40, 1},
      {100, 150, 20, 100, 150, 20},
      {0, -41, 0, 90, 70, 2},
      {-5, -1000, -1, 90, 70, 2},
      {101, 151, 21, 100, 150, 20},
      {INT64_MAX, INT64_MAX, INT64_MAX, 100, 150, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cpu << " %, " << c.temperature << " C, " << c.confirm);
    Settings s;
    s.Alerts = {c.cpu, c.temperature, c.confirm};
    Settings n = s.Normalize();
    EXPECT_EQ(n.Alerts, (Alerts{c.wantCPU, c.wantTemperature, c.wantConfirm}));
    EXPECT_EQ(n.Normalize(), n);
  }
}

TEST(AlertsNormalize, TrimsAddressesAndGivesTheEmailPortItsDefault) {
  struct Case {
    EmailSecurity security;
    int64_t port, wantPort;
  };
  const Case cases[] = {
      {EmailSecurity::kStartTLS, 0, 587},  {EmailSecurity::kTLS, 0, 465},
      {EmailSecurity::kNone, 65536, 25},   {EmailSecurity::kTLS, 2525, 2525},
      {EmailSecurity::kTLS, 65535, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    Alerts a;
    a.Webhooks = {{.URL = " https://ntfy.example.net/x\n"}};
    a.Email = {.Server = " smtp.lan ",
               .Port = c.port,
               .Security = c.security,
               .Username = " korbo ",
               .Password = " secret ",
               .From = " k@lan ",
               .To = {" a@lan", "b@lan "}};
    Alerts n = a.Normalize();
    EXPECT_EQ(n.Email.Port, c.wantPort);
    EXPECT_EQ(n.Email.Server, "smtp.lan");
    EXPECT_EQ(n.Email.Username, "korbo");
    EXPECT_EQ(n.Email.Password, " secret ");
    EXPECT_EQ(n.Email.From, "k@lan");
    EXPECT_EQ(n.Email.To, (std::vector<std::string>{"a@lan", "b@lan"}));
    EXPECT_EQ(n.Webhooks[0].URL, "https://ntfy.example.net/x");
    EXPECT_EQ(n.Normalize(), n);
  }
}

TEST(QuietHours, ContainsWrapsPastMidnight) {
  const QuietHours night{.From = 22 * 60, .To = 7 * 60};
  const QuietHours day{.From = 9 * 60, .To = 17 * 60 + 30};
  struct Case {
    QuietHours q;
    int minute;
    bool want;
  };
  const Case cases[] = {
      {night, 22 * 60, true},
      {night, 23 * 60 + 59, true},
      {night, 0, true},
      {night, 7 * 60 - 1, true},
      {night, 7 * 60, false},
      {night, 21 * 60 + 59, false},
      {day, 9 * 60, true},
      {day, 17 * 60 + 29, true},
      {day, 17 * 60 + 30, false},
      {day, 8 * 60 + 59, false},
      {day, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.q.From << "-" << c.q.To << " at " << c.minute);
    EXPECT_EQ(c.q.Contains(c.minute), c.want);
  }
}

TEST(MaintenanceWindow, ContainsCountsTheDayItBegan) {
  constexpr int kMon = 0, kTue = 1, kSat = 5, kSun = 6;
  constexpr uint8_t kWeekend = 1 << kSat | 1 << kSun;
  // Saturday and Sunday nights, 23:00 to 02:00: Sunday's runs into Monday.
  const MaintenanceWindow nights{.Days = kWeekend, .From = 23 * 60, .To = 2 * 60};
  const MaintenanceWindow mornings{.Days = 1 << kTue, .From = 6 * 60, .To = 7 * 60};
  const MaintenanceWindow daily{.From = 22 * 60, .To = 6 * 60};
  struct Case {
    MaintenanceWindow w;
    int weekday, minute;
    bool want;
  };
  const Case cases[] = {
      {nights, kSat, 23 * 60, true},
      {nights, kSat, 22 * 60 + 59, false},
      {nights, kSun, 0, true},           // Saturday's, past midnight
      {nights, kSun, 2 * 60 - 1, true},  //
      {nights, kSun, 2 * 60, false},
      {nights, kSun, 23 * 60 + 30, true},
      {nights, kMon, 1 * 60, true},  // Sunday's, into Monday
      {nights, kMon, 2 * 60, false},
      {nights, kMon, 23 * 60, false},  // Monday starts none
      {nights, kSat, 1 * 60, false},   // Friday starts none
      {mornings, kTue, 6 * 60, true},
      {mornings, kTue, 7 * 60, false},
      {mornings, kTue, 6 * 60 - 1, false},
      {mornings, kMon, 6 * 60 + 30, false},
      {daily, kSun, 23 * 60, true},
      {daily, kMon, 5 * 60 + 59, true},  // Sunday's, every day's
      {daily, kMon, 6 * 60, false},
      {daily, kTue, 12 * 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.w.Days} << " " << c.w.From << "-" << c.w.To << " on "
                                      << c.weekday << " at " << c.minute);
    EXPECT_EQ(c.w.Contains(c.weekday, c.minute), c.want);
  }
}

TEST(Webhook, HostLeavesOutTokensAndPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://ntfy.example.net/routers", "ntfy.example.net"},
      {"http://127.0.0.1:8080/hook?token=s3cret", "127.0.0.1:8080"},
      {"https://user:s3cret@hooks.example.net:8443/services/T/B/X", "hooks.example.net:8443"},
      {" HTTPS://[fe80::1]:443#frag ", "[fe80::1]:443"},
  };
  for (const auto& [url, want] : cases) {
    EXPECT_EQ(Webhook{.URL = url}.Host(), want) << url;
  }
}

TEST(DefaultSettings, HoldTheDocumentedValues) {
  Settings d = DefaultSettings();
  EXPECT_EQ(d.Theme, "system");
  EXPECT_EQ(d.RefreshIntervalSeconds, 30);
  EXPECT_EQ(d.ConnectTimeoutSeconds, 5);
  EXPECT_EQ(d.Proxy, (Proxy{"", 1080, "", ""}));
  EXPECT_EQ(d.Alerts, (Alerts{90, 70}));
  EXPECT_EQ(d.Normalize(), d);
}

TEST(RouterEndpoint, SplitsHostAndPort) {
  struct Case {
    std::string address;
    int64_t port;
    bool tls;
    std::string want;
  };
  const Case cases[] = {
      {"192.168.88.1", 0, false, "192.168.88.1:8728"},
      {"192.168.88.1", 0, true, "192.168.88.1:8729"},
      {"192.168.88.1", 8750, false, "192.168.88.1:8750"},
      {"192.168.88.1:9000", 8750, false, "192.168.88.1:9000"},
      {"fe80::1", 0, false, "[fe80::1]:8728"},
      {"[fe80::1]", 0, true, "[fe80::1]:8729"},
      {"[fe80::1]:9000", 0, false, "[fe80::1]:9000"},
      {"", 0, false, ":8728"},
      {"  router.lan  ", -5, false, "router.lan:8728"},
      {" router.lan:8000 ", 0, false, "router.lan:8000"},
      {"router.lan:", 0, false, "[router.lan:]:8728"},  // empty port
      {":9000", 0, false, "[:9000]:8728"},              // empty host
      {"[]", 0, false, ":8728"},
      {"[", 0, false, "[:8728"},
      {"host", 70000, false, "host:70000"},
  };
  for (const Case& c : cases) {
    Router r;
    r.Address = c.address;
    r.Port = c.port;
    r.UseTLS = c.tls;
    EXPECT_EQ(r.Endpoint(), c.want) << base::Quote(c.address);
  }
}

TEST(ProxyEndpoint, UsesTheProxyPortRules) {
  EXPECT_EQ((Proxy{"proxy.lan", 0, "", ""}).Endpoint(), "proxy.lan:1080");
  EXPECT_EQ((Proxy{" ::1 ", 9050, "", ""}).Endpoint(), "[::1]:9050");
  EXPECT_EQ((Proxy{"proxy.lan:3128", 9050, "", ""}).Endpoint(), "proxy.lan:3128");
  EXPECT_EQ((Proxy{"proxy.lan", 70000, "", ""}).Endpoint(), "proxy.lan:1080");
  EXPECT_FALSE((Proxy{" \t ", 1080, "", ""}).Enabled());
  EXPECT_TRUE((Proxy{" p ", 1080, "", ""}).Enabled());
}

TEST(RouterNames, DisplayNameAndKey) {
  struct Case {
    std::string name, address;
    std::string wantDisplay, wantKey;
  };
  const Case cases[] = {
      {"   ", "", "(unnamed router)", "@:8728"},
      {"   ", "  10.0.0.1", "  10.0.0.1", "10.0.0.1@10.0.0.1:8728"},
      {" Home router ", "192.168.88.1", " Home router ", "Home router@192.168.88.1:8728"},
      {"", "fe80::1", "fe80::1", "fe80::1@[fe80::1]:8728"},
  };
  for (const Case& c : cases) {
    Router r;
    r.Name = c.name;
    r.Address = c.address;
    EXPECT_EQ(r.DisplayName(), c.wantDisplay);
    EXPECT_EQ(r.Key(), c.wantKey);
  }
}

TEST(RouterEffectivePort, DefaultsByTransport) {
  auto port = [](int64_t p, bool tls) {
    Router r;
    r.Port = p;
    r.UseTLS = tls;
    return r.EffectivePort();
  };
  EXPECT_EQ(port(0, false), 8728);
  EXPECT_EQ(port(-1, true), 8729);
  EXPECT_EQ(port(70000, false), 70000);
}

TEST(RouterValidate, FirstFailureWins) {
  struct Case {
    std::string name, address;
    int64_t port;
    std::string want;  // "" = valid
  };
  const Case cases[] = {
      {"", "", 70000, "router \"(unnamed router)\": address is empty"},
      {"a\"b\n", "  ", 0, "router \"a\\\"b\\n\": address is empty"},
      {"edge", "10.0.0.1", -1, "router \"edge\": port -1 is out of range"},
      {"", "10.0.0.1", 65536, "router \"10.0.0.1\": port 65536 is out of range"},
      {"edge", "10.0.0.1", 0, ""},
      {"edge", "10.0.0.1", 65535, ""},
  };
  for (const Case& c : cases) {
    Router r;
    r.Name = c.name;
    r.Address = c.address;
    r.Port = c.port;
    EXPECT_EQ(r.Validate().Text(), c.want);
  }
}

TEST(RouterValidate, OverlongFieldsNameTheRouterShortened) {
  const std::string n256(256, 'n');
  const std::string shown = "\"" + std::string(63, 'n') + "\u2026\"";
  struct Case {
    std::string name, address, user;
    std::string want;
  };
  const Case cases[] = {
      {std::string(255, 'n'), std::string(1024, 'a'), std::string(255, 'u'), ""},
      {n256, "10.0.0.1", "", "router " + shown + ": name is longer than 255 characters"},
      {"", std::string(1025, 'a'), "",
       "router \"" + std::string(63, 'a') + "\u2026\": address is longer than 1024 characters"},
      {"edge", "10.0.0.1", std::string(256, 'u'),
       "router \"edge\": user name is longer than 255 characters"},
      // The earlier rules still come first.
      {n256, "", "", "router " + shown + ": address is empty"},
  };
  for (const Case& c : cases) {
    Router r{.Name = c.name, .Address = c.address, .Username = c.user};
    EXPECT_EQ(r.Validate().Text(), c.want);
  }
}

TEST(Unbracket, RemovesOnlyAWholePair) {
  EXPECT_EQ(unbracket("[fe80::1]"), "fe80::1");
  EXPECT_EQ(unbracket("[]"), "");
  EXPECT_EQ(unbracket("["), "[");
  EXPECT_EQ(unbracket("]"), "]");
  EXPECT_EQ(unbracket("[a"), "[a");
}

TEST(JoinPath, CleansTheResult) {
  using korbo::testing::Native;
  EXPECT_EQ(JoinPath("/home/u/.config/korbo", "settings.json"),
            Native("/home/u/.config/korbo/settings.json"));
  EXPECT_EQ(JoinPath("/home//u/korbo/", "settings.json"), Native("/home/u/korbo/settings.json"));
  EXPECT_EQ(JoinPath("./cfg/../korbo", "routers.json"), Native("korbo/routers.json"));
  EXPECT_EQ(JoinPath("../cfg", "routers.json"), Native("../cfg/routers.json"));
  EXPECT_EQ(JoinPath("/", "x"), Native("/x"));
}

}  // namespace
}  // namespace korbo::config
