#include "platform/rlimit.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace korbo::platform {
namespace {

TEST(RaiseOpenFileLimitTest, RaisesSoftLimitToHardLimit) {
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max > 64) {
    // Start below the hard limit so that there is something to raise.
    struct rlimit lowered = before;
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }

  auto raised = RaiseOpenFileLimit();
  ASSERT_FALSE(raised.err) << raised.err.Text();
  struct rlimit after {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(raised.value, static_cast<uint64_t>(after.rlim_cur));

  // A second call finds nothing to do and reports the same limit.
  auto again = RaiseOpenFileLimit();
  ASSERT_FALSE(again.err);
  EXPECT_EQ(again.value, raised.value);
}

}  // namespace
}  // namespace korbo::platform
