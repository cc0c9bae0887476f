// What only POSIX systems have: named pipes in place of a watched file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/watcher.h"
#include "config/watcher_test_util.h"
#include "tests/support/testing.h"

namespace korbo::config {
namespace {

using namespace watchertest;

// A pipe that replaces a file while the program runs fails that reload; it
// must not hold the watcher, which then takes the next edit and ends when
// told to (the program's quit waits for it).
TEST(Watcher, PipeInPlaceOfAFileIsRefusedAndTheNextEditLoads) {
  korbo::testing::TempDir tmp;
  ASSERT_TRUE(LoadFrom(tmp.str()).ok());
  for (const char* name : {"settings.json", "routers.json"}) {
    SCOPED_TRACE(name);
    refusedWhileRunning(
        tmp.path(), name, [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
        "not a regular file");
  }
}

}  // namespace
}  // namespace korbo::config
