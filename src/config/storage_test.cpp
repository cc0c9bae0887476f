/*
 * Checks how settings and routers are read, refused, written and replaced, mostly by putting real
 * files into a temporary directory and loading them. The larger tests are tables: each case gives
 * a text and either the value it must load as or a part of the error it must cause, and a loop
 * runs them all the same way. Saves are checked twice, against the exact text on disk and by
 * reading that text back into equal values. Tests that touch the disk make their own directory, so
 * none relies on what another left behind.
 */
#include "config/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "base/text.h"
#include "config/config.h"
#include "config/json.h"
#include "tests/support/testing.h"

namespace korbo::config {
namespace {

namespace fs = std::filesystem;
using korbo::testing::ReadFile;
using korbo::testing::TempDir;
using korbo::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Looks beside this source file, so the source tree has to be present when the tests run. If the
// compiler was given a relative path, it counts from the working directory.
fs::path testdata(const char* name) { return fs::path(__FILE__).parent_path() / "testdata" / name; }

// A set, so that the order in which the directory is read does not matter; hidden names count too,
// which exposes temporary files left behind.
std::set<std::string> listDir(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Both directory levels are missing at the start. The written files are compared byte for byte
// with the samples in testdata, so a change to a default value or to the layout means changing the
// sample as well.
TEST(LoadFrom, FirstStartCreatesTheDirectoryAndThreeFiles) {
  TempDir tmp;
  fs::path dir = tmp.path() / "deep" / "korbo";
  auto cfg = LoadFrom(dir.string());
  ASSERT_TRUE(cfg.ok()) << cfg.err.Text();
  EXPECT_EQ(cfg.value.Dir, dir.string());
  EXPECT_EQ(cfg.value.Settings, DefaultSettings());
  EXPECT_TRUE(cfg.value.Routers.empty());

  EXPECT_EQ(listDir(dir),
            (std::set<std::string>{"settings.json", "routers.json", "routers.example.json"}));
  EXPECT_EQ(ReadFile(dir / "settings.json"), ReadFile(testdata("settings.default.json")));
  EXPECT_EQ(ReadFile(dir / "routers.json"), "[]\n");
  EXPECT_EQ(ReadFile(dir / "routers.example.json"), ReadFile(testdata("routers.example.json")));

  // A second load only reads.
  auto again = LoadFrom(dir.string());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value.Settings, DefaultSettings());
}

// The doubled slash and the one at the end must both fold into one: "/tmp//korbo/" plus the file
// name gives "/tmp/korbo/settings.json".
TEST(Config, PathsAreJoinedAndCleaned) {
  Config c;
  c.Dir = "/tmp//korbo/";
  EXPECT_EQ(c.SettingsPath(), korbo::testing::Native("/tmp/korbo/settings.json"));
  EXPECT_EQ(c.RoutersPath(), korbo::testing::Native("/tmp/korbo/routers.json"));
}

// One text for settings.json and its outcome. The reason is looked at only when no value is
// wanted, and it needs to be only a part of the message.
struct SettingsCase {
  const char* text;
  std::optional<Settings> want;  // nothing: a parse failure
  const char* reason = "";       // part of the failure's text
};

// The port is taken as it is, with no range check, so that cases can expect 0 or -1. Fields not
// given here keep the defaults of Router.
Router router(std::string name, std::string address, int64_t port, bool tls = false) {
  Router r;
  r.Name = std::move(name);
  r.Address = std::move(address);
  r.Port = port;
  r.UseTLS = tls;
  return r;
}

// Starts from the defaults and applies one change, so a case states only what its text alters. As
// whole records are compared, the case also proves that every other setting kept its default.
Settings with(std::function<void(Settings&)> f) {
  Settings s = DefaultSettings();
  f(s);
  return s;
}

TEST(LoadFrom, SettingsReadingRules) {
  // Keys match in any letter case, unknown keys are skipped whatever they hold, and null leaves
  // the default. Numbers of the right type but out of range are no error: a refresh interval of 2
  // falls back to the default, while a temperature of 151 is brought down to 150. A wrong type is
  // an error, and so is an integer written as 1.5 or 1e2. 9223372036854775808 is one more than a
  // signed 64-bit integer holds. Positions count from 1: in "{}{}" the first surplus character is
  // at column 3.
  const SettingsCase cases[] = {
      {R"({"theme":"dark"})", with([](Settings& s) { s.Theme = "dark"; })},
      {R"({"THEME":"light","Refresh_Interval_Seconds":60})", with([](Settings& s) {
         // Neither key is written in the usual lower case, and the value 60 is within range, so it
         // is kept as given.
         s.Theme = "light";
         s.RefreshIntervalSeconds = 60;
       })},
      {R"({"theme":null,"proxy":null,"port":"x","other":[1,{}]})", DefaultSettings()},
      {R"({"proxy":{"address":" p.lan ","Port":0}})",
       with([](Settings& s) { s.Proxy.Address = "p.lan"; })},
      {"null", DefaultSettings()},
      {" \n{}\r\n\t", DefaultSettings()},
      {R"({"refresh_interval_seconds":2})", DefaultSettings()},
      {R"({"connect_timeout_seconds":-0})", DefaultSettings()},
      {R"({"Notify_On_Status_Change":false})",
       with([](Settings& s) { s.NotifyOnStatusChange = false; })},
      {R"({"notify_on_status_change":null})", DefaultSettings()},
      {R"({"alerts":{"cpu_percent":75}})", with([](Settings& s) { s.Alerts.CPUPercent = 75; })},
      {R"({"Alerts":{"TEMPERATURE_CELSIUS":-5,"cpu_percent":null,"sound":"x@y"}})",
       with([](Settings& s) { s.Alerts.TemperatureCelsius = -5; })},
      {R"({"alerts":null})", DefaultSettings()},
      {R"({"alerts":{}})", DefaultSettings()},
      {R"({"alerts":{"cpu_percent":0,"temperature_celsius":151}})",
       with([](Settings& s) { s.Alerts.TemperatureCelsius = 150; })},
      {R"({"Metrics_Listen":" 127.0.0.1:9436 ","metrics_web_config":"/etc/korbo/web.yml"})",
       with([](Settings& s) {
         // The address loses its surrounding spaces. An address of spaces only, further down,
         // therefore becomes empty and equals the default instead of failing the ADDRESS:PORT
         // check.
         s.MetricsListen = "127.0.0.1:9436";
         s.MetricsWebConfig = "/etc/korbo/web.yml";
       })},
      {R"({"metrics_listen":"[::1]:0"})", with([](Settings& s) { s.MetricsListen = "[::1]:0"; })},
      {R"({"metrics_listen":"  "})", DefaultSettings()},
      {"", std::nullopt, "unexpected end of JSON input"},
      {"  \n ", std::nullopt, "unexpected end of JSON input"},
      {"\xEF\xBB\xBF{}", std::nullopt, "byte-order mark"},
      {"{} // note", std::nullopt, "line 1, column "},
      {"/* c */ {}", std::nullopt, "line 1, column "},
      {"{}{}", std::nullopt, "line 1, column 3"},
      {"{} x", std::nullopt, "line 1, column 4"},
      {"{\n  \"theme\": \"dark\",\n}", std::nullopt, "line 3, column 1"},
      {"[]", std::nullopt, "expected an object, not an array"},
      {R"({"theme":5})", std::nullopt, "theme: expected a string, not 5"},
      {R"({"refresh_interval_seconds":1.5})", std::nullopt,
       "refresh_interval_seconds: expected an integer, not 1.5"},
      {R"({"connect_timeout_seconds":1e2})", std::nullopt,
       "connect_timeout_seconds: expected an integer"},
      {R"({"connect_timeout_seconds":"5"})", std::nullopt,
       "connect_timeout_seconds: expected an integer, not \"5\""},
      {R"({"refresh_interval_seconds":9223372036854775808})", std::nullopt,
       "refresh_interval_seconds: 9223372036854775808 is too large for an integer"},
      {R"({"proxy":{"port":"1080"}})", std::nullopt, "proxy.port: expected an integer"},
      {R"({"proxy":"socks5://x"})", std::nullopt, "proxy: expected an object"},
      {R"({"notify_on_status_change":"no"})", std::nullopt, "notify_on_status_change: expected"},
      {R"({"alerts":90})", std::nullopt, "alerts: expected an object, not 90"},
      {R"({"alerts":{"cpu_percent":"90"}})", std::nullopt,
       "alerts.cpu_percent: expected an integer, not \"90\""},
      {R"({"alerts":{"temperature_celsius":70.5}})", std::nullopt,
       "alerts.temperature_celsius: expected an integer, not 70.5"},
      {R"({"metrics_listen":"127.0.0.1"})", std::nullopt,
       "metrics_listen: \"127.0.0.1\" is not ADDRESS:PORT (for example 127.0.0.1:9436)"},
      {R"({"metrics_listen":":9436"})", std::nullopt,
       "metrics_listen: \":9436\" is not ADDRESS:PORT"},
      {R"({"metrics_listen":"::1:9436"})", std::nullopt,
       "metrics_listen: \"::1:9436\" is not ADDRESS:PORT"},
      {R"({"metrics_listen":"127.0.0.1:http"})", std::nullopt,
       "metrics_listen: \"127.0.0.1:http\" is not ADDRESS:PORT"},
      {R"({"metrics_listen":"127.0.0.1:65536"})", std::nullopt,
       "metrics_listen: \"127.0.0.1:65536\": port 65536 is out of range"},
      {R"({"metrics_listen":9436})", std::nullopt, "metrics_listen: expected a string, not 9436"},
      {R"({"metrics_web_config":true})", std::nullopt,
       "metrics_web_config: expected a string, not true"},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(base::Quote(c.text));
    TempDir tmp;
    // Only settings.json is written. Whether routers.json exists afterwards then tells if the load
    // went on past the settings.
    WriteFile(tmp.path() / "settings.json", c.text);
    auto cfg = LoadFrom(tmp.str());
    const std::string path = (tmp.path() / "settings.json").string();
    if (c.want) {
      ASSERT_TRUE(cfg.ok()) << cfg.err.Text();
      EXPECT_EQ(cfg.value.Settings, *c.want);
      // This matters for the cases whose values were replaced or limited: the correction lives in
      // memory, and the user's text stays.
      EXPECT_EQ(ReadFile(path), c.text) << "the file is never rewritten by a load";
    } else {
      ASSERT_FALSE(cfg.ok());
      EXPECT_THAT(cfg.err.Text(), StartsWith("parse " + path + ": "));
      EXPECT_THAT(cfg.err.Text(), HasSubstr(c.reason));
      // The tag that a JSON library puts into its own exception texts must not reach the user.
      EXPECT_THAT(cfg.err.Text(), ::testing::Not(HasSubstr("json.exception")));
      EXPECT_FALSE(fs::exists(tmp.path() / "routers.json"))
          << "a bad settings file ends the load before routers.json";
    }
  }
}

// Takes the router by value and hands it back, so it can wrap router() inside an initializer list.
Router withParent(Router r, std::string parent) {
  r.Parent = std::move(parent);
  return r;
}

TEST(LoadFrom, RoutersReadingRules) {
  // An empty list and no list differ: the first means the text loads and holds no routers, the
  // second that it must be refused.
  struct Case {
    const char* text;
    std::optional<std::vector<Router>> want;
    const char* reason = "";
  };
  // Unlike settings, routers are not corrected: port -1, an empty address and the spaces in the
  // parent " core " stay as read, although the parent is looked up trimmed. A null entry is a
  // router with defaults. Messages count routers from 1, so in "[{}, 5]" the bad one is router 2.
  // A loop is reported without the routers that merely lead into it: x has parent A, but the
  // message starts at A.
  const Case cases[] = {
      {"null", std::vector<Router>{}},
      {"[]", std::vector<Router>{}},
      {R"([{"NAME":"edge","color":"red","address":"10.0.0.1","port":8729,"use_tls":true},)"
       R"( {"name":"dup","address":"","port":-1,"username":null}])",
       std::vector<Router>{router("edge", "10.0.0.1", 8729, true), router("dup", "", -1)}},
      {"[null]", std::vector<Router>{Router{}}},
      {"{}", std::nullopt, "expected an array of routers, not an object"},
      {R"([{"port":"8728"}])", std::nullopt, "router 1, port: expected an integer, not \"8728\""},
      {R"([{}, {"use_tls":"yes"}])", std::nullopt,
       "router 2, use_tls: expected true or false, not \"yes\""},
      {R"([{}, 5])", std::nullopt, "router 2: expected an object, not 5"},
      {R"([{"name":"a"}] ])", std::nullopt, "line 1, column "},
      // Parents name other routers, trimmed, and never go round.
      {R"([{"name":"core"}, {"name":"b1","Parent":" core "}, {"name":"b2","parent":"b1"}])",
       std::vector<Router>{router("core", "", 0), withParent(router("b1", "", 0), " core "),
                           withParent(router("b2", "", 0), "b1")}},
      {R"([{"name":"A","parent":"B"}])", std::nullopt,
       "router \"A\": parent \"B\" is not in the list"},
      {R"([{"name":"A","parent":"B"}, {"name":"B","parent":"A"}])", std::nullopt,
       "routers \"A\" → \"B\" → \"A\" form a loop"},
      {R"([{"name":"x","parent":"A"}, {"name":"A","parent":"B"}, {"name":"B","parent":"C"},)"
       R"( {"name":"C","parent":"A"}])",
       std::nullopt, "routers \"A\" → \"B\" → \"C\" → \"A\" form a loop"},
      {R"([{"name":"A","parent":"A"}])", std::nullopt, "routers \"A\" → \"A\" form a loop"},
      {R"([{"name":"A","parent":5}])", std::nullopt, "router 1, parent: expected a string, not 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Quote(c.text));
    TempDir tmp;
    // With no settings.json the load first writes the defaults and then reaches the routers.
    WriteFile(tmp.path() / "routers.json", c.text);
    auto cfg = LoadFrom(tmp.str());
    const std::string path = (tmp.path() / "routers.json").string();
    if (c.want) {
      ASSERT_TRUE(cfg.ok()) << cfg.err.Text();
      EXPECT_EQ(cfg.value.Routers, *c.want);
    } else {
      ASSERT_FALSE(cfg.ok());
      // Searching backwards from position 0 can match only at the very start, so this tests for a
      // prefix.
      EXPECT_EQ(cfg.err.Text().rfind("parse " + path + ": ", 0), 0u) << cfg.err.Text();
      EXPECT_THAT(cfg.err.Text(), HasSubstr(c.reason));
    }
  }
}

TEST(DecodeRouters, MaintenanceWindowsAreReadOrRefusedByName) {
  struct Case {
    const char* maintenance;
    std::optional<std::vector<MaintenanceWindow>> want;
    const char* reason = "";
  };
  // Bit 0 is Monday and bit 6 is Sunday, so Saturday is 0x20, Sunday 0x40 and the two together
  // 0x60.
  constexpr uint8_t kSatSun = 0x60;
  // Times become minutes since midnight: "03:30" is 3 * 60 + 30 = 210. The hour may have one digit
  // but the minutes need two, so "1:00" is read and "2:0" is not. A day given twice sets the same
  // bit again. Only the three-letter names count, in any letter case. Days that are null or left
  // out keep the default, while an empty array is refused. "From" may be later than "to", as in
  // 22:00 to 06:00, but equal times are refused even when spelled differently, like "01:00" and
  // "1:00".
  const Case cases[] = {
      {"null", std::vector<MaintenanceWindow>{}},
      {"[]", std::vector<MaintenanceWindow>{}},
      {R"([{"days": ["Sat", "SUN", "sat"], "from": "1:00", "to": "03:30"}])",
       std::vector<MaintenanceWindow>{{.Days = kSatSun, .From = 60, .To = 210}}},
      {R"([{"DAYS": null, "From": "22:00", "to": "06:00", "note": "x"}])",
       std::vector<MaintenanceWindow>{{.From = 22 * 60, .To = 6 * 60}}},
      {R"({"from": "01:00"})", std::nullopt,
       "router \"A\": maintenance: expected an array, not an object"},
      {R"([5])", std::nullopt, "router \"A\": maintenance[1]: expected an object, not 5"},
      {R"([{"from": "01:00", "to": "02:00"}, {"days": ["fri2"], "from": "01:00", "to": "02:00"}])",
       std::nullopt, "router \"A\": maintenance[2].days: unknown day \"fri2\""},
      {R"([{"days": ["friday"], "from": "01:00", "to": "02:00"}])", std::nullopt,
       "router \"A\": maintenance[1].days: unknown day \"friday\""},
      {R"([{"days": [5], "from": "01:00", "to": "02:00"}])", std::nullopt,
       "router \"A\": maintenance[1].days: expected a day name, not 5"},
      {R"([{"days": "sat", "from": "01:00", "to": "02:00"}])", std::nullopt,
       "router \"A\": maintenance[1].days: expected an array of days, not \"sat\""},
      {R"([{"days": [], "from": "01:00", "to": "02:00"}])", std::nullopt,
       "router \"A\": maintenance[1].days: no day given"},
      {R"([{"from": "25:00", "to": "02:00"}])", std::nullopt,
       "router \"A\": maintenance[1].from: expected a time as HH:MM, not \"25:00\""},
      {R"([{"from": "01:00", "to": "2:0"}])", std::nullopt,
       "router \"A\": maintenance[1].to: expected a time as HH:MM, not \"2:0\""},
      {R"([{"from": "01:00"}])", std::nullopt,
       "router \"A\": maintenance[1]: expected both from and to"},
      {R"([{"from": "01:00", "to": "1:00"}])", std::nullopt,
       "router \"A\": maintenance[1]: from and to are the same time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maintenance);
    // The name comes after the windows: the errors name the router still.
    auto got = DecodeRouters(fmt::format(R"([{{"maintenance": {}, "name": "A"}}])", c.maintenance));
    if (c.want) {
      ASSERT_FALSE(got.err) << got.err.Text();
      EXPECT_EQ(got.value[0].Maintenance, *c.want);
    } else {
      // The whole text is compared. There is no "parse" and path in front, because DecodeRouters
      // is given only the text and knows no file.
      EXPECT_EQ(got.err.Text(), c.reason);
    }
  }
  // Builds one router with n equal windows, with a comma before each window but the first. Equal
  // windows are allowed, so only their number can cause a refusal.
  auto windows = [](size_t n) {
    std::string list;
    for (size_t i = 0; i < n; ++i)
      list += std::string(i == 0 ? "" : ",") + R"({"from": "01:00", "to": "02:00"})";
    return DecodeRouters(R"([{"name": "A", "maintenance": [)" + list + "]}]");
  };
  // The limit itself still loads and one more is refused, which pins the comparison at the edge.
  EXPECT_FALSE(windows(kMaxMaintenanceWindows).err);
  EXPECT_EQ(windows(kMaxMaintenanceWindows + 1).err.Text(),
            "router \"A\": maintenance: more than 32 windows");
}

TEST(SaveRouters, WritesMaintenanceWindowsOnlyWhenThereAreAny) {
  Router r = router("core", "10.0.0.1", 0);
  // 0x41 is bits 0 and 6, Monday and Sunday. The first window runs from 1380 to 30, so its end is
  // the smaller number and must be written as "00:30". The second leaves its days at the default
  // and ends at 1439, the last minute of a day.
  r.Maintenance = {{.Days = 0x41, .From = 23 * 60, .To = 30}, {.From = 0, .To = 23 * 60 + 59}};
  auto text = EncodeRouters({router("plain", "10.0.0.2", 0), r});
  ASSERT_FALSE(text.err);
  // The router without windows is written as it always was.
  EXPECT_EQ(text.value.find("maintenance"), text.value.rfind("maintenance"));
  // The second window has no "days" member, as its days were left at the default. The closing
  // bracket is followed by a line break and not by a comma, so the windows are the last member of
  // this router.
  EXPECT_THAT(text.value, HasSubstr(R"(    "insecure_skip_verify": false,
    "maintenance": [
      {
        "days": [
          "mon",
          "sun"
        ],
        "from": "23:00",
        "to": "00:30"
      },
      {
        "from": "00:00",
        "to": "23:59"
      }
    ]
)"));
  // Reading the text back must restore the default days from the missing member, and the order of
  // the windows.
  auto back = DecodeRouters(text.value);
  ASSERT_FALSE(back.err) << back.err.Text();
  EXPECT_EQ(back.value, (std::vector<Router>{router("plain", "10.0.0.2", 0), r}));
}

TEST(LoadFrom, OverlongRouterFieldsAreRefused) {
  // Characters, not bytes: 255 two-byte letters are within the bound.
  std::string name255;
  // Each letter takes two bytes in UTF-8, so the name is 510 bytes long. A limit that counted
  // bytes would refuse it.
  for (int i = 0; i < 255; ++i) name255 += "\u00e9";
  const std::string a1024(1024, 'a');
  struct Case {
    std::string router;
    std::string reason;  // "" = loads
  };
  // The first case puts all three fields exactly at their limits: 255 characters for name and
  // username, 1024 for the address. Each later case goes one character over in a single field, so
  // the message shows which limit was hit.
  const Case cases[] = {
      {R"({"name":")" + name255 + R"(","address":")" + a1024 + R"(","username":")" +
           std::string(255, 'u') + R"("})",
       ""},
      {R"({"name":")" + name255 + R"(x"})", "router 2, name: longer than 255 characters"},
      {R"({"address":")" + a1024 + R"(:"})", "router 2, address: longer than 1024 characters"},
      {R"({"USERNAME":")" + std::string(256, 'u') + R"("})",
       "router 2, username: longer than 255 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    TempDir tmp;
    // The empty router in front makes the tested one number 2, so a message that always said
    // "router 1" would fail.
    WriteFile(tmp.path() / "routers.json", "[{}, " + c.router + "]");
    auto cfg = LoadFrom(tmp.str());
    if (c.reason.empty()) {
      ASSERT_TRUE(cfg.ok()) << cfg.err.Text();
      EXPECT_EQ(base::CodePointCount(cfg.value.Routers[1].Name), 255u);
    } else {
      EXPECT_EQ(cfg.err.Text(),
                "parse " + (tmp.path() / "routers.json").string() + ": " + c.reason);
    }
  }
}

TEST(LoadFrom, KeepsTheUsersValuesInTheFile) {
  TempDir tmp;
  const std::string text = "{\"refresh_interval_seconds\": 2}";
  WriteFile(tmp.path() / "settings.json", text);
  auto cfg = LoadFrom(tmp.str());
  ASSERT_TRUE(cfg.ok());
  // The 2 in the file is replaced by the default of 30 in memory only.
  EXPECT_EQ(cfg.value.Settings.RefreshIntervalSeconds, 30);
  EXPECT_EQ(ReadFile(tmp.path() / "settings.json"), text);
}

// The second load finds routers.json gone and writes it again. That is also when an example file
// could be written, so the user's changed copy is at risk exactly here.
TEST(LoadFrom, RecreatesRoutersButNeverTheExistingExample) {
  TempDir tmp;
  ASSERT_TRUE(LoadFrom(tmp.str()).ok());
  WriteFile(tmp.path() / "routers.example.json", "my notes");
  fs::remove(tmp.path() / "routers.json");
  ASSERT_TRUE(LoadFrom(tmp.str()).ok());
  EXPECT_EQ(ReadFile(tmp.path() / "routers.json"), "[]\n");
  EXPECT_EQ(ReadFile(tmp.path() / "routers.example.json"), "my notes");
}

TEST(SaveRouters, WritesEscapesByteExactAndReadsThemBack) {
  TempDir tmp;
  Config cfg;
  cfg.Dir = tmp.str();
  // The quotes and the tab must be escaped, whereas the angle brackets and the accented letter
  // need no escape in JSON. The percent sign in the address must come through as it is.
  Router r = router("Café \"north\"\t<edge>", "fe80::1%eth0", 8728, true);
  r.Username = "ops\u2028x\u2029";
  // The backslash at the end is the hard part: written without an escape it would swallow the
  // closing quote of the string.
  r.Password = "a<b&c>d\\";
  cfg.Routers = {r};
  ASSERT_FALSE(cfg.SaveRouters());
  EXPECT_EQ(ReadFile(tmp.path() / "routers.json"), ReadFile(testdata("routers.escapes.json")));
  WriteFile(tmp.path() / "settings.json", "{}");
  auto back = LoadFrom(tmp.str());
  ASSERT_TRUE(back.ok()) << back.err.Text();
  EXPECT_EQ(back.value.Routers, cfg.Routers);

  // A parent is written after the other members, and only when set.
  cfg.Routers = {router("core", "10.0.0.1", 0), withParent(router("b", "10.0.0.2", 0), "core")};
  ASSERT_FALSE(cfg.SaveRouters());
  const std::string text = ReadFile(tmp.path() / "routers.json");
  // No comma follows the parent, so it is the last member.
  EXPECT_THAT(text, HasSubstr("\"insecure_skip_verify\": false,\n    \"parent\": \"core\"\n"));
  // The first and the last occurrence are the same one, so only the router that has a parent got
  // the member. The check above proves that there is an occurrence at all.
  EXPECT_EQ(text.find("\"parent\""), text.rfind("\"parent\""));
  back = LoadFrom(tmp.str());
  ASSERT_TRUE(back.ok()) << back.err.Text();
  EXPECT_EQ(back.value.Routers, cfg.Routers);
}

// Text is written as typed; only what JSON itself requires is escaped.
TEST(SaveRouters, KeepsTextAsTypedAndEscapesOnlyWhatJSONRequires) {
  struct Case {
    std::string typed;
    std::string written;  // between the quotes of "name"
  };
  const Case cases[] = {
      {"R&D <main> Zürich 東京", "R&D <main> Zürich 東京"},
      {"O'Brien's > gw", "O'Brien's > gw"},
      {"say \"hi\" \\ bye", R"(say \"hi\" \\ bye)"},
      {"a\tb\nc\x01\x1f", R"(a\tb\nc\u0001\u001f)"},
      {"line\u2028sep\u2029", "line\u2028sep\u2029"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TempDir tmp;
    Config cfg;
    cfg.Dir = tmp.str();
    cfg.Routers = {router(c.typed, "10.0.0.1", 0, false)};
    ASSERT_FALSE(cfg.SaveRouters());
    const std::string text = ReadFile(tmp.path() / "routers.json");
    // The text includes the closing quote and the comma, so nothing may be added after the typed
    // name.
    EXPECT_THAT(text, HasSubstr("\"name\": \"" + c.written + "\",\n"));
    // The file holds exactly what the encoder gives; the write adds and changes nothing.
    EXPECT_EQ(text, EncodeRouters(cfg.Routers).value);
    auto back = DecodeRouters(text);
    ASSERT_FALSE(back.err) << back.err.Text();
    ASSERT_EQ(back.value.size(), 1u);
    EXPECT_EQ(back.value[0].Name, c.typed);
  }
}

TEST(ReplaceRouters, WritesOnlyOverTheListTheEditBeganFrom) {
  Router home;
  home.Name = "Home";
  home.Address = "10.0.0.1";
  Router lab = home;
  lab.Name = "Lab";
  const std::vector<Router> base = {home};
  const std::vector<Router> next = {home, lab};
  const std::string written = EncodeRouters(base).value;
  // "from" is the list the caller believes to be on disk, and onDisk is what is really there. An
  // empty "fails" means that the new list must be written.
  struct Case {
    const char* what;
    std::optional<std::string> onDisk;  // none: no file
    std::vector<Router> from;
    std::optional<RoutersNotSaved::Kind> fails;
  };
  // What counts is the routers the file decodes to, not its bytes, so the hand-formatted text with
  // its members in another order still equals the base list. A missing file counts as an empty
  // list: that fits an edit that began from nothing, but it is a change for one that began from
  // "Home". A text that does not parse is reported as such and not as changed.
  const Case cases[] = {
      {"the file holds the list", written, base, std::nullopt},
      {"hand formatting does not matter", R"([{"address":"10.0.0.1","name":"Home"}])", base,
       std::nullopt},
      {"no file is an empty list", std::nullopt, {}, std::nullopt},
      {"edited by hand in between", R"([{"name":"Home","address":"10.0.0.9"}])", base,
       RoutersNotSaved::kChangedOnDisk},
      {"a file gone in between", std::nullopt, base, RoutersNotSaved::kChangedOnDisk},
      {"half-finished hand edit", R"([{"name":"Home","address":)", base,
       RoutersNotSaved::kDoesNotLoad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path p = tmp.path() / "routers.json";
    if (c.onDisk) WriteFile(p, *c.onDisk);
    base::Error err = ReplaceRouters(p.string(), c.from, next);
    if (!c.fails) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(ReadFile(p), EncodeRouters(next).value);
      // The checks below are for refusals only.
      continue;
    }
    ASSERT_TRUE(err);
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(err.As<RoutersNotSaved>(), nullptr);
    EXPECT_EQ(err.As<RoutersNotSaved>()->kind, *c.fails);
    // Where there was no file the comparison is with an empty text, so ReadFile has to return that
    // for a missing file.
    EXPECT_EQ(ReadFile(p), c.onDisk.value_or("")) << "left as it was";
    if (*c.fails == RoutersNotSaved::kDoesNotLoad) {
      EXPECT_THAT(err.Text(), StartsWith("parse " + p.string() + ": "));
    } else {
      EXPECT_EQ(err.Text(), "routers.json changed on disk since it was loaded");
    }
  }
}

// Saving changes the record in memory as well: " DARK" becomes "dark" and port 0 becomes 1080. The
// final comparison relies on this, since the loaded settings hold the corrected values and not
// those typed in.
TEST(SaveSettings, NormalisesTheRecordAndRoundTrips) {
  TempDir tmp;
  Config cfg;
  cfg.Dir = tmp.str();
  cfg.Settings.Theme = " DARK";
  cfg.Settings.Proxy = {" proxy.lan ", 0, "bob", "p<&>w"};
  ASSERT_FALSE(cfg.SaveSettings());
  EXPECT_EQ(cfg.Settings.Theme, "dark");
  EXPECT_EQ(cfg.Settings.Proxy.Port, 1080);
  std::string text = ReadFile(tmp.path() / "settings.json");
  EXPECT_THAT(text, HasSubstr(R"("password": "p<&>w")"));
  auto back = LoadFrom(tmp.str());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value.Settings, cfg.Settings);
}

// What cannot be a configuration file is refused, whichever file it is; a
// refused settings file ends the load before routers.json is looked at.
TEST(LoadFrom, RefusesDirectoriesAndOversizedFiles) {
  // The reason is the text after the path, and the code is the error that must still be found
  // beneath the added "read" and path.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string reason;
    std::optional<std::errc> code;
  };
  const Case cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, "is a directory",
       std::errc::is_a_directory},
      {"sparse file one byte over",
       [](const fs::path& p) {
         WriteFile(p, "");
         // Extends the empty file without writing its contents, so a file of 8388609 bytes costs
         // next to nothing to make.
         fs::resize_file(p, kMaxConfigFileBytes + 1);
       },
       "file too large (more than 8388608 bytes)", std::errc::file_too_large},
  };
  for (const Case& c : cases) {
    for (const char* name : {"settings.json", "routers.json"}) {
      SCOPED_TRACE(std::string(c.what) + " as " + name);
      TempDir tmp;
      c.make(tmp.path() / name);
      auto cfg = LoadFrom(tmp.str());
      ASSERT_FALSE(cfg.ok());
      EXPECT_EQ(cfg.err.Text(), "read " + (tmp.path() / name).string() + ": " + c.reason);
      // Callers can tell the causes apart by code without comparing texts. Fatal, because the
      // pointer is used next.
      ASSERT_NE(cfg.err.As<std::error_code>(), nullptr);
      EXPECT_EQ(*cfg.err.As<std::error_code>(), *c.code);
      const bool settings = std::string(name) == "settings.json";
      // In the settings.json round the load must stop before it creates routers.json. In the other
      // round the case itself put something under that name.
      EXPECT_EQ(fs::exists(tmp.path() / "routers.json"), !settings);
      // In the routers.json round this is the default file the load wrote before it failed; it is
      // not taken back.
      EXPECT_TRUE(fs::exists(tmp.path() / "settings.json")) << "what was created stays";
    }
  }
}

TEST(LoadFrom, FileOfExactlyTheLimitLoads) {
  TempDir tmp;
  std::string text = "[]";
  // Blanks after the closing bracket are valid JSON, so the padding changes the size and not the
  // list. The limit is inclusive: 8388608 bytes load, and one more is refused.
  text.resize(static_cast<size_t>(kMaxConfigFileBytes), ' ');
  WriteFile(tmp.path() / "routers.json", text);
  auto cfg = LoadFrom(tmp.str());
  ASSERT_TRUE(cfg.ok()) << cfg.err.Text();
  EXPECT_TRUE(cfg.value.Routers.empty());
}

// The message names two paths: the directory that was asked for, and the parent where creation
// stopped because it is a regular file.
TEST(LoadFrom, DirectoryThatCannotBeCreated) {
  TempDir tmp;
  WriteFile(tmp.path() / "file", "x");
  const std::string dir = (tmp.path() / "file" / "korbo").string();
  auto cfg = LoadFrom(dir);
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.err.Text(), "create configuration directory " + dir + ": mkdir " +
                                (tmp.path() / "file").string() + ": not a directory");
}

TEST(WriteFile, FailedRenameRemovesTheTemporaryFile) {
  TempDir tmp;
  // A non-empty directory in place of the target: everything up to the
  // rename succeeds, the rename fails.
  fs::create_directories(tmp.path() / "settings.json" / "keep");
  // Called directly, because a load would already refuse the directory when reading it and would
  // not get as far as a write.
  base::Error err = writeJSONFile((tmp.path() / "settings.json").string(), DefaultSettings());
  ASSERT_TRUE(err);
  const std::string target = (tmp.path() / "settings.json").string();
  const std::string temp = (tmp.path() / ".settings.json.tmp").string();
  // The random end of the temporary name is unknown here, so the text is checked in two parts, up
  // to ".tmp" and from the target on.
  EXPECT_THAT(err.Text(), StartsWith("write " + target + ": rename " + temp));
  EXPECT_THAT(err.Text(), HasSubstr(" " + target + ": "));
  EXPECT_EQ(listDir(tmp.path()), (std::set<std::string>{"settings.json"}));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "settings.json" / "keep"));
}

}  // namespace
// The file holds exactly the base list, so the refusal cannot come from a change on disk; it comes
// from checking the new list before anything is written.
TEST(ReplaceRouters, RefusesAListWhoseParentsWouldNotLoad) {
  Router gateway;
  gateway.Name = "Gateway";
  gateway.Address = "10.0.0.1";
  Router branch = gateway;
  branch.Name = "Branch";
  branch.Address = "10.0.0.2";
  branch.Parent = "Gateway";
  const std::vector<Router> base = {gateway, branch};
  TempDir tmp;
  const fs::path p = tmp.path() / "routers.json";
  WriteFile(p, EncodeRouters(base).value);
  // Deleting the parent would leave "Branch" naming a router not in the list.
  base::Error err = ReplaceRouters(p.string(), base, {branch});
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("\"Gateway\" is not in the list"));
  EXPECT_EQ(ReadFile(p), EncodeRouters(base).value) << "left as it was";
}

// The window takes any windows typed in; what the file would refuse on the
// next read is not written.
TEST(ReplaceRouters, RefusesMaintenanceWindowsThatWouldNotLoad) {
  using W = MaintenanceWindow;
  const Router plain = router("A", "10.0.0.1", 0);
  struct Case {
    std::vector<W> windows;
    const char* reason;  // "" = written
  };
  // The first case is allowed at every edge at once: 32 windows, from minute 0 to minute 1439. One
  // more window, minute 1440 or minute -1 is refused. Windows count from 1, so the good one in
  // front of the window without days makes the message say maintenance[2].
  const Case cases[] = {
      {std::vector<W>(32, W{.Days = 0x40, .From = 0, .To = 24 * 60 - 1}), ""},
      {std::vector<W>(33, W{.From = 60, .To = 120}),
       "router \"A\": maintenance: more than 32 windows"},
      {{{.From = 60, .To = 120}, {.Days = 0, .From = 60, .To = 120}},
       "router \"A\": maintenance[2]: no day given"},
      {{{.From = 60, .To = 24 * 60}},
       "router \"A\": maintenance[1]: a time outside 00:00 to 23:59"},
      {{{.From = -1, .To = 60}}, "router \"A\": maintenance[1]: a time outside 00:00 to 23:59"},
      {{{.From = 60, .To = 60}}, "router \"A\": maintenance[1]: from and to are the same time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    TempDir tmp;
    const fs::path p = tmp.path() / "routers.json";
    // The file starts with the same router without windows, which is also the list the edit begins
    // from, so only the new windows can cause a refusal.
    WriteFile(p, EncodeRouters({plain}).value);
    Router next = plain;
    next.Maintenance = c.windows;
    base::Error err = ReplaceRouters(p.string(), {plain}, {next});
    // An error that is not set has an empty text, so this one comparison covers the case that is
    // written as well.
    EXPECT_EQ(err.Text(), c.reason);
    if (!err) {
      auto back = DecodeRouters(ReadFile(p));
      ASSERT_FALSE(back.err) << back.err.Text();
      EXPECT_EQ(back.value, std::vector<Router>{next});
    } else {
      ASSERT_NE(err.As<RoutersNotSaved>(), nullptr);
      // The file on disk is sound and unchanged, so neither of the two kinds that blame it
      // applies.
      EXPECT_EQ(err.As<RoutersNotSaved>()->kind, RoutersNotSaved::kOther);
      EXPECT_EQ(ReadFile(p), EncodeRouters({plain}).value) << "left as it was";
    }
  }
}

}  // namespace korbo::config
