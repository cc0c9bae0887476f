#include "history/sqlite.h"

#include <cerrno>

#include "history/sqlite_os.h"

namespace korbo::history::sql {

StoreFailure::Kind KindOf(int rc, int sysErrno) {
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return StoreFailure::kCorrupt;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return StoreFailure::kReadOnly;
    case SQLITE_FULL:
      return StoreFailure::kFull;
    case SQLITE_CANTOPEN:
      // Opening for writing what we may only read (the file, or the
      // directory where its -wal and -shm files go).
      if (sysErrno == EACCES || sysErrno == EPERM || sysErrno == EROFS) {
        return StoreFailure::kReadOnly;
      }
      return StoreFailure::kOther;
    case SQLITE_IOERR:
      // SQLite says "full" only for ENOSPC; a file size limit or a quota
      // stops the write just the same.
      if (sysErrno == ENOSPC || sysErrno == EFBIG
#ifdef EDQUOT
          || sysErrno == EDQUOT
#endif
      ) {
        return StoreFailure::kFull;
      }
      if (sysErrno == EROFS) return StoreFailure::kReadOnly;
      return StoreFailure::kOther;
    default:
      return StoreFailure::kOther;
  }
}

namespace {

// The system error behind an I/O error. SQLite records it for the
// connection only when a statement fails mid-run, not when its commit does;
// each open file keeps its own last error, and a commit writes the -wal file.
int lastSystemError(sqlite3* db) {
  if (db == nullptr) return 0;
  if (int e = sqlite3_system_errno(db); e != 0) return e;
  int e = 0;
  sqlite3_file* journal = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) == SQLITE_OK &&
      journal != nullptr && journal->pMethods != nullptr &&
      journal->pMethods->xFileControl(journal, SQLITE_FCNTL_LAST_ERRNO, &e) == SQLITE_OK &&
      e != 0) {
    return e;
  }
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &e) == SQLITE_OK) return e;
  return 0;
}

// The errno that KindOf reads.
int systemErrno(sqlite3* db) { return errnoOfSystemError(lastSystemError(db)); }

}  // namespace

base::Error Failure(sqlite3* db, int rc) {
  const int primary = rc & 0xff;
  const int sysErrno = primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN ? systemErrno(db) : 0;
  const StoreFailure::Kind kind = KindOf(rc, sysErrno);
  std::string text;
  if (kind == StoreFailure::kFull && primary != SQLITE_FULL) {
    text = sqlite3_errstr(SQLITE_FULL);
  } else if (db != nullptr && sqlite3_extended_errcode(db) == rc) {
    text = sqlite3_errmsg(db);
  } else {
    text = sqlite3_errstr(rc);
  }
  return base::Error::WithPayload(std::move(text), StoreFailure{kind});
}

Database::~Database() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = o.release();
  }
  return *this;
}

base::Error Exec(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Failure(db, rc);
  return {};
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(stmt_);
    stmt_ = o.stmt_;
    o.stmt_ = nullptr;
  }
  return *this;
}

base::Result<Statement> Statement::Prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return Failure(db, rc);
  }
  return Statement(s);
}

void Statement::Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }

void Statement::Bind(int i, std::string_view v) {
  sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::BindNull(int i) { sqlite3_bind_null(stmt_, i); }

void Statement::BindReal(int i, double v) { sqlite3_bind_double(stmt_, i, v); }

base::Result<bool> Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Failure(sqlite3_db_handle(stmt_), rc);
}

base::Error Statement::Run() {
  for (;;) {
    auto row = Step();
    if (row.err) return row.err;
    if (!row.value) return {};
  }
}

int64_t Statement::Int(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::Real(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::Text(int col) const {
  const auto* p = sqlite3_column_text(stmt_, col);
  const int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

bool Statement::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

void Statement::Reset() {
  // The error of the last step was already reported by Step.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Transaction::~Transaction() {
  // After some errors (a full disk, an I/O error) SQLite has already rolled
  // back; a second ROLLBACK would only fail.
  if (open_ && sqlite3_get_autocommit(db_) == 0) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

base::Error Transaction::Begin() {
  if (auto err = Exec(db_, "BEGIN IMMEDIATE")) return err;
  open_ = true;
  return {};
}

base::Error Transaction::Commit() {
  if (auto err = Exec(db_, "COMMIT")) return err;
  open_ = false;
  return {};
}

}  // namespace korbo::history::sql
