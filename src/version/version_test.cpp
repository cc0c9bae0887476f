#include "version/version.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace korbo::version {
namespace {

// The build passes the version of its project() line.
constexpr const char* kExpected = KORBO_EXPECTED_VERSION;

TEST(Version, TextsComeFromTheBuild) {
  ASSERT_TRUE(std::regex_match(kExpected, std::regex(R"([0-9]+\.[0-9]+\.[0-9]+)"))) << kExpected;
  EXPECT_EQ(kDisplayName, "Korbo");
  EXPECT_EQ(Version(), kExpected);
  EXPECT_EQ(FooterText(), std::string("Korbo - ") + kExpected);
}

}  // namespace
}  // namespace korbo::version
