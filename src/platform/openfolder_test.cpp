/*
 * Checks how openFolder walks its candidate list without starting a real program. The tests pass
 * it threeCandidates, or an empty list, together with the function from RecordingRun, which fails
 * chosen names. They then compare the error text, the recorded calls or both.
 */
#include "platform/openfolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korbo::platform {
namespace {

using ::testing::ElementsAre;

// Records every program it is asked to start; fails the ones listed.
struct RecordingRun {
  // In call order, failed attempts included.
  std::vector<command> calls;
  // Program names that are to fail; empty means that the first candidate wins.
  std::vector<std::string> failing;

  // The returned function holds `this`, so the RecordingRun must outlive it and stay where it is.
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

// The second entry has an extra argument, so a mix-up of arguments between candidates shows in the
// recorded calls.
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
  // Two blanks are not an empty path, so the first candidate must receive them untrimmed.
  EXPECT_FALSE(openFolder("  ", threeCandidates, run.fn()));
  EXPECT_THAT(run.calls, ElementsAre(command{"first", {"  "}}));
}

TEST(OpenFolderTest, NoCandidatesIsUnsupported) {
  RecordingRun run;
  base::Error err =
      openFolder("/tmp", [](const std::string&) { return std::vector<command>{}; }, run.fn());
  // osName() keeps the expected text right on whichever system runs the test.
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
  // Three calls for three failures: no candidate is skipped or tried again.
  EXPECT_EQ(run.calls.size(), 3u);
}

}  // namespace
}  // namespace korbo::platform
