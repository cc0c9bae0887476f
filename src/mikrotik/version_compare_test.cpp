/*
 * Table-driven checks of how version strings are ordered and of the update notices that rest on
 * that order. The first table compares pairs of strings and looks just at the sign of the result.
 * The second fills a Health with installed version, latest version and channel, then asks for the
 * OS flag, the firmware flag and the text for the same inputs, so the three answers have to agree
 * with each other. Rows share no state and can be added in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "mikrotik/health.h"

namespace korbo::mikrotik {
namespace {

TEST(CompareVersionsTest, Table) {
  const struct {
    const char* a;
    const char* b;
    int want;  // sign
  } cases[] = {
      {"7.16", "7.16.1", -1},
      {"7.16.1", "7.16", 1},
      {"7.16.0", "7.16", 0},
      {"7.16", "7.17", -1},
      {"7.9", "7.10", -1},  // numbers, not text
      {"7.17rc1", "7.17", -1},
      {"7.17beta2", "7.17rc1", -1},
      {"7.17rc1", "7.17rc2", -1},
      {"7.17rc3", "7.16.2", 1},
      {"7.1beta4", "7.1", -1},
      {"6.49.18", "7.1", -1},
      {"6.49.10", "6.49.9", 1},
      {"6.48.6 (long-term)", "6.49.18", -1},
      {"7.16.2 (stable)", "7.16.2", 0},
      {"7.18 (testing)", "7.18", 0},
      {"", "7.16", 0},
      {"unknown", "7.16", 0},
  };
  for (const auto& c : cases) {
    const int got = CompareVersions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, because the size of the number is no part of the contract:
    // a result of 5 gives 1 - 0 = 1, and -5 gives 0 - 1 = -1.
    EXPECT_EQ((got > 0) - (got < 0), c.want) << c.a << " vs " << c.b;
  }
}

TEST(UpdateTextTest, ChannelsAndFirmware) {
  const struct {
    const char* name;
    const char* installed;
    const char* latest;
    const char* channel;
    const char* currentFirmware;
    const char* upgradeFirmware;
    // True only if the latest version sorts above the installed one. An installed 7.17 with 7.16.2
    // as latest therefore gives false, and so does an empty latest.
    bool os;
    bool firmware;
    // Empty when neither flag is set; with both, the RouterOS part comes first and a comma joins
    // them.
    const char* text;
  } cases[] = {
      {"stable, current", "7.16.2", "7.16.2", "stable", "7.16.2", "7.16.2", false, false, ""},
      {"stable, newer", "7.15.3", "7.16.2", "stable", "7.15.3", "7.15.3", true, false,
       "RouterOS 7.15.3 → 7.16.2"},
      {"stable, a point release", "7.16", "7.16.1", "stable", "", "", true, false,
       "RouterOS 7.16 → 7.16.1"},
      {"long-term, newer", "6.48.6", "6.49.18", "long-term", "6.48.6", "6.48.6", true, false,
       "RouterOS 6.48.6 → 6.49.18"},
      {"long-term stays on 6 while 7 exists", "6.49.18", "6.49.18", "long-term", "", "", false,
       false, ""},
      {"testing, release candidate to release", "7.17rc1", "7.17", "testing", "", "", true, false,
       "RouterOS 7.17rc1 → 7.17"},
      {"testing, a release to a later candidate", "7.16.2", "7.17rc3", "testing", "", "", true,
       false, "RouterOS 7.16.2 → 7.17rc3"},
      {"newer installed than the router last learned", "7.17", "7.16.2", "stable", "", "", false,
       false, ""},
      {"RouterOS 6 to 7 (upgrade channel)", "6.49.18", "7.12.1", "upgrade", "", "", true, false,
       "RouterOS 6.49.18 → 7.12.1"},
      {"never checked: no latest", "7.16.2", "", "stable", "", "", false, false, ""},
      {"firmware only", "7.16.2", "7.16.2", "stable", "7.15", "7.16", false, true,
       "firmware 7.15 → 7.16"},
      {"both", "7.15.3", "7.16.2", "stable", "7.11.2", "7.15.3", true, true,
       "RouterOS 7.15.3 → 7.16.2, firmware 7.11.2 → 7.15.3"},
      {"firmware newer than offered", "", "", "", "7.16", "7.15", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Health h;
    h.InstalledVersion = c.installed;
    h.LatestVersion = c.latest;
    h.Channel = c.channel;
    EXPECT_EQ(OSUpdateAvailable(h), c.os);
    EXPECT_EQ(FirmwareUpdateAvailable(c.currentFirmware, c.upgradeFirmware), c.firmware);
    EXPECT_EQ(UpdateText(h, c.currentFirmware, c.upgradeFirmware), c.text);
  }
}

}  // namespace
}  // namespace korbo::mikrotik
