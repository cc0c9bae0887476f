// Starting real programs through posix_spawnp.
#include "platform/openfolder.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace korbo::platform {
namespace {

using ::testing::StartsWith;

TEST(RunCommandTest, AProgramThatFailsAtOnceFailsAndOneStillRunningSucceeds) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;  // "" for success
  };
  // `$$` is the shell's own process id, so that case dies by signal 9 and has no exit status to
  // report.
  const Case cases[] = {
      {"/bin/true", {}, ""},
      {"false", {"ignored"}, "exited with status 1"},  // found on PATH
      {"sh", {"-c", "exit 2"}, "exited with status 2"},
      {"sh", {"-c", "kill -9 $$"}, "killed by signal 9"},
      // Still running when the grace period ends: it is showing the folder.
      {"sh", {"-c", "sleep 5; exit 3"}, ""},
  };
  for (const Case& c : cases) {
    // With 500 ms of grace the `sleep 5` case returns success long before its status 3 exists.
    EXPECT_EQ(runCommand(c.name, c.args, std::chrono::milliseconds(500)).Text(), c.err) << c.name;
  }
}

TEST(RunCommandTest, EveryOpenerFailingNamesThePathAndEachStatus) {
  base::Error err = openFolder(
      "/tmp/k",
      [](const std::string& p) {
        // After `sh -c <script>` the next argument becomes `$0`, so the path does not alter `exit
        // 3`.
        return std::vector<command>{{"sh", {"-c", "exit 3", p}}, {"false", {"open", p}}};
      },
      [](const std::string& name, const std::vector<std::string>& args) {
        // The lambda supplies runCommand's default grace, which a RunFunc with its two parameters
        // cannot pass.
        return runCommand(name, args);
      });
  EXPECT_EQ(err.Text(), "platform: cannot open /tmp/k: sh: exited with status 3\n"
                        "false: exited with status 1");
}

#if defined(__GLIBC__)
TEST(RunCommandTest, TheProgramInheritsNoDescriptorBeyondTheStandardStreams) {
  // As a socket Asio opens: inheritable.
  int fd = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are meant to be inherited, so a lower number would prove nothing; this also
  // catches a failed open, which gives -1.
  ASSERT_GT(fd, 2);
  // The shell looks for the same number in its own descriptor table: status 4 if it was inherited,
  // 0 if not.
  const std::string check = "[ -e /proc/self/fd/" + std::to_string(fd) + " ] && exit 4; exit 0";
  // The grace must outlast the check, because a shell still running at its end counts as success
  // and would hide status 4.
  EXPECT_EQ(runCommand("sh", {"-c", check}, std::chrono::seconds(5)).Text(), "");
  ::close(fd);
}
#endif

TEST(RunCommandTest, MissingProgramFails) {
  base::Error err = runCommand("korbo-no-such-program-here", {"/tmp"});
  ASSERT_TRUE(err);
  // This is strerror's text for ENOENT, returned by posix_spawnp itself, so there is no exit
  // status in it.
  EXPECT_EQ(err.Text(), "No such file or directory");
}

TEST(RunCommandTest, OpenFolderWithRealRunReportsMissingPrograms) {
  base::Error err = openFolder(
      "/tmp",
      [](const std::string& p) {
        return std::vector<command>{{"korbo-missing-a", {p}}, {"korbo-missing-b", {p}}};
      },
      [](const std::string& name, const std::vector<std::string>& args) {
        return runCommand(name, args);
      });
  // The path prefix appears once, then each candidate's name and cause on its own line.
  EXPECT_EQ(err.Text(),
            "platform: cannot open /tmp: korbo-missing-a: No such file or directory\n"
            "korbo-missing-b: No such file or directory");
  EXPECT_THAT(err.Text(), StartsWith("platform: cannot open /tmp: "));
}
}  // namespace
}  // namespace korbo::platform
