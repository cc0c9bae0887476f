#include "version/version.h"

#include <gtest/gtest.h>

namespace korbo::version {
namespace {

TEST(Version, TextsComeFromTheBuild) {
  EXPECT_EQ(kDisplayName, "Korbo");
  EXPECT_EQ(Version(), "0.3.0");
  EXPECT_EQ(FooterText(), "Korbo - 0.3.0");
}

}  // namespace
}  // namespace korbo::version
