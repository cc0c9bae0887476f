/*
 * Checks, row by row and without a database or a failing disk, which StoreFailure kind a result
 * code and errno give.
 */
#include "history/sqlite.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace korbo::history::sql {
namespace {

TEST(KindOf, WhatTheUserCanDoAboutIt) {
  // Where errno is 0 the code alone decides; SQLITE_CANTOPEN and the SQLITE_IOERR codes need it:
  // SQLITE_IOERR_WRITE is kFull with ENOSPC but kOther with EIO.
  const struct {
    int rc, sysErrno;
    StoreFailure::Kind want;
  } cases[] = {
      {SQLITE_CORRUPT, 0, StoreFailure::kCorrupt},
      {SQLITE_CORRUPT_INDEX, 0, StoreFailure::kCorrupt},
      {SQLITE_NOTADB, 0, StoreFailure::kCorrupt},
      {SQLITE_READONLY, 0, StoreFailure::kReadOnly},
      {SQLITE_READONLY_DBMOVED, 0, StoreFailure::kReadOnly},
      {SQLITE_PERM, 0, StoreFailure::kReadOnly},
      {SQLITE_CANTOPEN, EACCES, StoreFailure::kReadOnly},
      {SQLITE_CANTOPEN, EROFS, StoreFailure::kReadOnly},
      {SQLITE_CANTOPEN, ENOENT, StoreFailure::kOther},
      {SQLITE_CANTOPEN_ISDIR, EISDIR, StoreFailure::kOther},
      {SQLITE_FULL, 0, StoreFailure::kFull},
      {SQLITE_IOERR_WRITE, ENOSPC, StoreFailure::kFull},
      {SQLITE_IOERR_WRITE, EFBIG, StoreFailure::kFull},
      {SQLITE_IOERR_FSYNC, EROFS, StoreFailure::kReadOnly},
      {SQLITE_IOERR_WRITE, EIO, StoreFailure::kOther},
      {SQLITE_BUSY, 0, StoreFailure::kOther},
      {SQLITE_CONSTRAINT_CHECK, 0, StoreFailure::kOther},
  };
  for (const auto& c : cases) {
    // A mismatch doesn't end the loop, so later rows still run; the streamed numbers tell which
    // row failed.
    EXPECT_EQ(KindOf(c.rc, c.sysErrno), c.want) << c.rc << " errno " << c.sysErrno;
  }
}

}  // namespace
}  // namespace korbo::history::sql
