/*
 * Runs ParseCommandLine over two tables: command lines it accepts, compared field by field, and
 * ones it refuses, compared by exact error text. Both loops put a program name before the row's
 * arguments, because parsing starts at argv[1].
 */
#include "engine/headless.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korbo::engine {
namespace {

TEST(ParseCommandLine, ReadsTheOptionsInBothFormsAndLeavesTheRest) {
  struct Case {
    std::vector<const char*> args;
    bool headless = false;
    // An option not given stays nullopt, while "--web.config.file=" yields an empty string, so the
    // two must compare as different.
    std::optional<std::string> listen, webConfig;
    std::vector<std::string> others;
  };
  // Members a row leaves out keep their defaults. A repeated option overwrites its slot, hence
  // "other.yml". "--metrics-listener" goes to others: after the 16 characters of
  // "--metrics-listen" comes "e", not "=".
  const Case cases[] = {
      {{}},
      {{"--headless"}, true},
      {{"--headless", "--metrics-listen", "127.0.0.1:9436"}, true, "127.0.0.1:9436"},
      {{"--metrics-listen=[::1]:0", "--headless"}, true, "[::1]:0"},
      {{"--web.config.file", "/etc/korbo/web.yml"}, false, std::nullopt, "/etc/korbo/web.yml"},
      {{"--web.config.file=web.yml", "--web.config.file=other.yml"},
       false,
       std::nullopt,
       "other.yml"},
      {{"--web.config.file="}, false, std::nullopt, ""},
      // The value is whatever follows, even when it looks like an option.
      {{"--web.config.file", "--headless"}, false, std::nullopt, "--headless"},
      {{"-platform", "offscreen", "--metrics-listener", "--headless"},
       true,
       std::nullopt,
       std::nullopt,
       {"-platform", "offscreen", "--metrics-listener"}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"korbo"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto got = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(got.ok()) << got.err.Text();
    EXPECT_EQ(got.value.headless, c.headless);
    EXPECT_EQ(got.value.metricsListen, c.listen);
    EXPECT_EQ(got.value.metricsWebConfig, c.webConfig);
    EXPECT_EQ(got.value.others, c.others);
  }
}

TEST(ParseCommandLine, RefusesAMissingValueAndAnAddressThatDoesNotRead) {
  struct Case {
    std::vector<const char*> args;
    const char* err;
  };
  // The first two rows end before a value, so the parser reports it missing. "--metrics-listen="
  // does carry a value, an empty one, so its error comes from the address check instead, prefixed
  // with the option's name.
  const Case cases[] = {
      {{"--headless", "--metrics-listen"}, "--metrics-listen needs a value"},
      {{"--web.config.file"}, "--web.config.file needs a value"},
      {{"--metrics-listen", "9436"},
       "--metrics-listen: \"9436\" is not ADDRESS:PORT (for example 127.0.0.1:9436)"},
      {{"--metrics-listen="},
       "--metrics-listen: \"\" is not ADDRESS:PORT (for example 127.0.0.1:9436)"},
      {{"--metrics-listen=127.0.0.1:99999"},
       "--metrics-listen: \"127.0.0.1:99999\": port 99999 is out of range"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"korbo"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto got = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(got.err.Text(), c.err);
  }
}

}  // namespace
}  // namespace korbo::engine
