/*
 * Runs the history store against real POSIX files: the modes of what it creates, its refusal of a
 * read-only file or directory, a disk that fills up, and the default path taken from the
 * environment. The permission cases go through an unprivileged helper, because mode bits do not
 * stop root. The full-disk case fills the store in a child process under a file size limit, and
 * the parent then opens what the child left behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "history/printers_test.h"
#include "history/store.h"
#include "tests/support/env_var.h"
#include "tests/support/testing.h"
#include "tests/support/unprivileged.h"

namespace korbo::history {
namespace {

namespace fs = std::filesystem;
using korbo::testing::ReadFile;
using korbo::testing::TempDir;

// The mask drops the file type bits, so the result compares directly with values such as 0600. The
// struct starts zeroed, so a path that cannot be read gives 0 and fails the comparison.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::set<std::string> listDir(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

using korbo::testing::EnvVar;

TEST(StoreOpen, NewFilesAreTheOwnersOnly) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "state" / "korbo";
  const fs::path p = dir / "history.sqlite3";
  auto s = Store::Open(p.string());
  ASSERT_FALSE(s.err) << s.err.Text();
  EXPECT_EQ(modeOf(tmp.path() / "state"), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(p), 0600u);
  // SQLite creates the -wal and -shm files on use and removes them when the last connection
  // closes, so their modes have to be read after a write and while the store is still open.
  ASSERT_FALSE(s.value->Write(Batch{{}, {{"r", {0, 1, 0, 1, 1, 1}}}, {}}));
  EXPECT_EQ(modeOf(p.string() + "-wal"), 0600u);
  EXPECT_EQ(modeOf(p.string() + "-shm"), 0600u);
}

TEST(StoreOpen, ReadOnlyFileOrDirectory) {
  const struct {
    const char* name;
    // With mode 0500 on the directory the database itself stays writable, but SQLite cannot create
    // its side files next to it.
    unsigned fileMode, dirMode;
  } cases[] = {
      {"file", 0400, 0700},
      {"directory", 0600, 0500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path dir = tmp.path() / "ro";
    const fs::path p = dir / "history.sqlite3";
    {
      // The scope closes the store, which folds the log into the main file, so the bytes read
      // below are complete and no side file is left.
      auto s = Store::Open(p.string());
      ASSERT_FALSE(s.err) << s.err.Text();
      ASSERT_FALSE(s.value->Write(Batch{{}, {{"r", {0, 1, 0, 1, 1, 1}}}, {}}));
    }
    const std::string before = ReadFile(p);
    ASSERT_EQ(listDir(dir), std::set<std::string>{"history.sqlite3"});
    // The files go to the user the check will run as, so that the owner bits set below are the
    // ones that apply to it. The parent directory must let that user through.
    if (korbo::testing::RunningAsRoot()) {
      ::chmod(tmp.path().c_str(), 0755);
      ASSERT_EQ(::chown(dir.c_str(), korbo::testing::kNobodyUid, korbo::testing::kNobodyUid), 0);
      ASSERT_EQ(::chown(p.c_str(), korbo::testing::kNobodyUid, korbo::testing::kNobodyUid), 0);
    }
    ::chmod(p.c_str(), c.fileMode);
    ::chmod(dir.c_str(), c.dirMode);

    auto out = korbo::testing::RunUnprivileged([&] {
      auto s = Store::Open(p.string());
      std::string err = s.err.Text();
      if (!s.err) {
        err = s.value->Write(Batch{{}, {{"r", {0, 1, 0, 1, 1, 1}}}, {}}).Text();
      }
      // The kind is taken from Open's error, so a store that opened and failed at the first write
      // would not pass.
      const auto* f = s.err.As<StoreFailure>();
      return std::to_string(f != nullptr ? f->kind : -1) + " " + err;
    });
    if (!out) GTEST_SKIP() << "cannot run without privileges here";
    EXPECT_THAT(*out, ::testing::StartsWith(std::to_string(StoreFailure::kReadOnly) +
                                            " history: open " + p.string() + ": "));
    ::chmod(dir.c_str(), 0700);
    EXPECT_EQ(ReadFile(p), before);
    EXPECT_EQ(listDir(dir), std::set<std::string>{"history.sqlite3"});
  }
}

TEST(StoreWrite, FullDiskFailsAsFullAndKeepsEarlierData) {
  TempDir tmp;
  const fs::path p = tmp.path() / "history.sqlite3";
  const Sample first{0, 3, 1, 10, 60, 30};
  {
    auto s = Store::Open(p.string());
    ASSERT_FALSE(s.err) << s.err.Text();
    ASSERT_FALSE(s.value->Write(Batch{{}, {{"early", first}}, {}}));
  }

  // A file size limit stands in for a full disk: writes past it fail with
  // EFBIG instead of killing the process.
  EXPECT_EXIT(
      {
        struct rlimit lim {};
        ::getrlimit(RLIMIT_FSIZE, &lim);
        const rlim_t unlimited = lim.rlim_cur;
        lim.rlim_cur = 512 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ::signal(SIGXFSZ, SIG_IGN);
        auto s = Store::Open(p.string());
        if (s.err) {
          // Exit codes 2 to 7 tell which step went wrong. Leaving by _exit runs no destructors, so
          // the store is never closed and the parent finds the files as a crash would leave them.
          fprintf(stderr, "open: %s\n", s.err.Text().c_str());
          ::_exit(2);
        }
        for (int round = 0; round < 10000; ++round) {
          Batch b;
          for (int i = 0; i < 200; ++i) {
            // No bucket repeats, so nothing merges and the file keeps growing: round 2, i 5 is
            // bucket number 405.
            b.Samples.push_back({"late", {(round * 200 + i) * kBucket, 1, 0, 1, 1, 1}});
          }
          auto err = s.value->Write(b);
          if (!err) continue;
          const auto* f = err.As<StoreFailure>();
          fprintf(stderr, "write: %s\n", err.Text().c_str());
          if (f == nullptr || f->kind != StoreFailure::kFull) ::_exit(3);
          if (err.Text() != "history: write " + p.string() + ": database or disk is full") {
            ::_exit(4);
          }
          // The failed batch left nothing: exactly the earlier rounds are there.
          lim.rlim_cur = unlimited;
          ::setrlimit(RLIMIT_FSIZE, &lim);
          // The range reaches one bucket into the failed batch. After a failure in round 3 it
          // covers buckets 0 to 600, and 600 rows are right; a 601st would be a leftover.
          auto late = s.value->Samples("late", 0, (round * 200 + 1) * kBucket);
          if (late.err || late.value.size() != static_cast<size_t>(round) * 200) ::_exit(5);
          ::_exit(round > 0 ? 0 : 6);
        }
        ::_exit(7);
      },
      ::testing::ExitedWithCode(0), "");

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_close(raw);

  auto s = Store::Open(p.string());
  ASSERT_FALSE(s.err) << s.err.Text();
  EXPECT_EQ(s.value->Samples("early", 0, kBucket).value, std::vector<Sample>{first});
}

TEST(DefaultPath, StateDirectoryOfTheUser) {
  EnvVar home("HOME", "/home/u");
  {
    EnvVar xdg("XDG_STATE_HOME", "/xdg/state");
    EXPECT_EQ(DefaultPath().value, "/xdg/state/korbo/history.sqlite3");
  }
  {
    // Relative values are invalid by the base-directory rules.
    EnvVar xdg("XDG_STATE_HOME", "state");
    EXPECT_EQ(DefaultPath().value, "/home/u/.local/state/korbo/history.sqlite3");
  }
  EnvVar xdg("XDG_STATE_HOME", nullptr);
  EXPECT_EQ(DefaultPath().value, "/home/u/.local/state/korbo/history.sqlite3");
  // Both variables must be unset to reach the error, since either one alone is enough for a path.
  EnvVar noHome("HOME", nullptr);
  auto none = DefaultPath();
  EXPECT_EQ(none.err.Text(), "history: neither $XDG_STATE_HOME nor $HOME are defined");
  EXPECT_EQ(none.value, "");
}

}  // namespace
}  // namespace korbo::history
