/*
 * Pins the order of the candidates as well as their arguments, since openFolder stops at the first
 * that starts.
 */
#include "platform/openfolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korbo::platform {
namespace {

using ::testing::ElementsAre;

TEST(OpenFolderTest, PlatformCandidatesForThisSystem) {
  EXPECT_THAT(platformCandidates("/k"),
              ElementsAre(command{"xdg-open", {"/k"}}, command{"gio", {"open", "/k"}}));
}

}  // namespace
}  // namespace korbo::platform
