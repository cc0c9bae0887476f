/*
 * Pins the Windows candidate list to Explorer alone, with the path passed on unquoted and
 * unchanged.
 */
#include "platform/openfolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korbo::platform {
namespace {

using ::testing::ElementsAre;

TEST(OpenFolderTest, PlatformCandidatesForThisSystem) {
  EXPECT_THAT(platformCandidates("C:\\k"), ElementsAre(command{"explorer.exe", {"C:\\k"}}));
}

}  // namespace
}  // namespace korbo::platform
