/*
 * Checks how settings.json text becomes a record and back, and that a save goes through only while
 * the file still holds what the caller last loaded. The decoder and encoder run in memory; the
 * replace and load tests work on real files in temporary directories. Where a file does not parse,
 * the expected message is built from what the decoder itself says about the same text, so those
 * checks pin the wrapping around it and not its wording.
 */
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

// The alert thresholds as written and read back, and the whole message a
// member of the wrong type gives.
TEST(DecodeSettings, AlertsObject) {
  struct Case {
    const char* text;
    Alerts want;
    // Null means the text must decode; only then is `want` compared.
    const char* fails = nullptr;
  };
  // Decoding applies no bounds, so -3 comes through as it stands. With one key given twice in
  // different case the later wins: 1, then 2, leaves 2. Messages name the key in its written form,
  // `temperature_celsius`, even where the text has `Temperature_Celsius`.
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case needs a fresh record because absent members keep what it holds: with a shared one,
    // the 80 from the third case would stay and the fourth would give {80, -3} instead of {90,
    // -3}.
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
  EXPECT_THAT(EncodeSettings(s).value,
              ::testing::HasSubstr("\"alerts\": {\n    \"cpu_percent\": 85,\n"
                                   "    \"temperature_celsius\": 60\n  },\n"));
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
  // A missing file loads as the defaults, so it matches a caller who started from them and counts
  // as a change for one who started from `base`, whose theme differs. The second text loads with
  // the theme `dark` and everything else defaulted, which equals `base`.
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
      // ReplaceSettings writes the normalised form of `next`, so this holds only because `next` is
      // already in that form.
      EXPECT_EQ(ReadFile(p), EncodeSettings(next).value);
      continue;
    }
    ASSERT_TRUE(err);
    ASSERT_NE(err.As<SettingsNotSaved>(), nullptr);
    EXPECT_EQ(err.As<SettingsNotSaved>()->kind, *c.fails);
    // A refused save neither creates a missing file nor removes one that was there.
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
  // A directory stands where the file should be, so reading fails although the path exists. Both
  // records passed below are the defaults: were this taken for a missing file, the comparison
  // would succeed and the save would go on to write.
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
