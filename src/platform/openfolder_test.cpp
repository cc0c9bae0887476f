#include "platform/openfolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

namespace korbo::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Records every program it is asked to start; fails the ones listed.
struct RecordingRun {
  std::vector<command> calls;
  std::vector<std::string> failing;

  RunFunc fn() {
    return [this](const std::string& name, const std::vector<std::string>& args) {
      calls.push_back({name, args});
      for (const std::string& f : failing) {
        if (f == name) return base::Errorf("exec: {} not found", name);
      }
      return base::Error{};
    };
  }
};

std::vector<command> threeCandidates(const std::string& path) {
  return {{"first", {path}}, {"second", {"open", path}}, {"third", {path}}};
}

TEST(OpenFolderTest, EmptyPathFailsAndStartsNothing) {
  RecordingRun run;
  base::Error err = openFolder("", threeCandidates, run.fn());
  EXPECT_EQ(err.Text(), "platform: folder path is empty");
  EXPECT_TRUE(run.calls.empty());
}

TEST(OpenFolderTest, BlankPathIsPassedOnUnchanged) {
  RecordingRun run;
  EXPECT_FALSE(openFolder("  ", threeCandidates, run.fn()));
  EXPECT_THAT(run.calls, ElementsAre(command{"first", {"  "}}));
}

TEST(OpenFolderTest, NoCandidatesIsUnsupported) {
  RecordingRun run;
  base::Error err =
      openFolder("/tmp", [](const std::string&) { return std::vector<command>{}; }, run.fn());
  EXPECT_EQ(err.Text(), "platform: opening a folder is not supported on " + osName());
}

TEST(OpenFolderTest, SecondCandidateWinsAndThirdIsNotTried) {
  RecordingRun run;
  run.failing = {"first"};
  EXPECT_FALSE(openFolder("/home/u/.config/korbo", threeCandidates, run.fn()));
  EXPECT_THAT(run.calls, ElementsAre(command{"first", {"/home/u/.config/korbo"}},
                                     command{"second", {"open", "/home/u/.config/korbo"}}));
}

TEST(OpenFolderTest, AllFailingListsEachCandidateInOrder) {
  RecordingRun run;
  run.failing = {"first", "second", "third"};
  base::Error err = openFolder("/x y", threeCandidates, run.fn());
  EXPECT_EQ(err.Text(),
            "platform: cannot open /x y: first: exec: first not found\n"
            "second: exec: second not found\n"
            "third: exec: third not found");
  EXPECT_EQ(run.calls.size(), 3u);
}

TEST(OpenFolderTest, PlatformCandidatesForThisSystem) {
#if defined(_WIN32)
  EXPECT_THAT(platformCandidates("C:\\k"), ElementsAre(command{"explorer.exe", {"C:\\k"}}));
#elif defined(__APPLE__)
  EXPECT_THAT(platformCandidates("/k"), ElementsAre(command{"open", {"/k"}}));
#else
  EXPECT_THAT(platformCandidates("/k"),
              ElementsAre(command{"xdg-open", {"/k"}}, command{"gio", {"open", "/k"}}));
#endif
}

#if !defined(_WIN32)
TEST(RunCommandTest, AProgramThatFailsAtOnceFailsAndOneStillRunningSucceeds) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;  // "" for success
  };
  const Case cases[] = {
      {"/bin/true", {}, ""},
      {"false", {"ignored"}, "exited with status 1"},  // found on PATH
      {"sh", {"-c", "exit 2"}, "exited with status 2"},
      {"sh", {"-c", "kill -9 $$"}, "killed by signal 9"},
      // Still running when the grace period ends: it is showing the folder.
      {"sh", {"-c", "sleep 5; exit 3"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runCommand(c.name, c.args, std::chrono::milliseconds(500)).Text(), c.err) << c.name;
  }
}

TEST(RunCommandTest, EveryOpenerFailingNamesThePathAndEachStatus) {
  base::Error err = openFolder(
      "/tmp/k",
      [](const std::string& p) {
        return std::vector<command>{{"sh", {"-c", "exit 3", p}}, {"false", {"open", p}}};
      },
      [](const std::string& name, const std::vector<std::string>& args) {
        return runCommand(name, args);
      });
  EXPECT_EQ(err.Text(), "platform: cannot open /tmp/k: sh: exited with status 3\n"
                        "false: exited with status 1");
}

#if defined(__GLIBC__)
TEST(RunCommandTest, TheProgramInheritsNoDescriptorBeyondTheStandardStreams) {
  // As a socket Asio opens: inheritable.
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GT(fd, 2);
  const std::string check = "[ -e /proc/self/fd/" + std::to_string(fd) + " ] && exit 4; exit 0";
  EXPECT_EQ(runCommand("sh", {"-c", check}, std::chrono::seconds(5)).Text(), "");
  ::close(fd);
}
#endif

TEST(RunCommandTest, MissingProgramFails) {
  base::Error err = runCommand("korbo-no-such-program-here", {"/tmp"});
  ASSERT_TRUE(err);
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
  EXPECT_EQ(err.Text(),
            "platform: cannot open /tmp: korbo-missing-a: No such file or directory\n"
            "korbo-missing-b: No such file or directory");
  EXPECT_THAT(err.Text(), StartsWith("platform: cannot open /tmp: "));
}
#endif

}  // namespace
}  // namespace korbo::platform
