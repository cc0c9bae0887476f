#pragma once

// A thin layer over the SQLite C API for the history store: owning handles,
// and one place where SQLite's result codes become our errors. Nothing here
// is thread-safe; the Store's thread owns every object.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "history/store.h"

namespace korbo::history::sql {

/// What a failed SQLite call means for the user. `rc` is an extended result
/// code; `sysErrno` the errno of the failed system call behind it
/// (sqlite3_system_errno), 0 when unknown.
StoreFailure::Kind KindOf(int rc, int sysErrno);

/// The error for `rc`, returned by a call on `db` (may be null): SQLite's
/// message with a StoreFailure payload. A full disk reported as an I/O error
/// reads "database or disk is full".
base::Error Failure(sqlite3* db, int rc);

/// An open connection; closes it when destroyed.
class Database {
 public:
  Database() = default;
  explicit Database(sqlite3* db) : db_(db) {}
  ~Database();
  Database(Database&& o) noexcept : db_(o.release()) {}
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* get() const { return db_; }
  /// Hands the connection over; this object is then empty.
  sqlite3* release() {
    sqlite3* db = db_;
    db_ = nullptr;
    return db;
  }

 private:
  sqlite3* db_ = nullptr;
};

/// Runs `sql` (one or more statements, no parameters, rows ignored).
[[nodiscard]] base::Error Exec(sqlite3* db, const char* sql);

/// A prepared statement. Parameters are numbered from 1, columns from 0.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& o) noexcept : stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  /// Compiles `sql`, one statement; kept for reuse.
  static base::Result<Statement> Prepare(sqlite3* db, std::string_view sql);

  // Binding only fails on a wrong index or a value past SQLite's size limit,
  // both faults of the caller, so it reports nothing.
  void Bind(int i, int64_t v);
  void Bind(int i, std::string_view v);  // copied by SQLite
  void BindNull(int i);
  void BindReal(int i, double v);  // its own name: Bind(i, 1) stays unambiguous

  /// Runs one step: true with a row to read, false when done.
  base::Result<bool> Step();
  /// Steps to the end, for statements without rows.
  [[nodiscard]] base::Error Run();

  int64_t Int(int col) const;
  double Real(int col) const;
  std::string Text(int col) const;
  bool IsNull(int col) const;

  /// Makes the statement ready to run again and drops its bindings. A
  /// statement left mid-result keeps a read transaction open, so every use
  /// ends with a reset (see Scoped).
  void Reset();

  /// Resets the statement when the returned guard goes away.
  class Scope {
   public:
    explicit Scope(Statement& s) : s_(s) {}
    ~Scope() { s_.Reset(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Statement& s_;
  };
  [[nodiscard]] Scope Scoped() { return Scope(*this); }

 private:
  explicit Statement(sqlite3_stmt* s) : stmt_(s) {}
  sqlite3_stmt* stmt_ = nullptr;
};

/// A write transaction (BEGIN IMMEDIATE) that rolls back when it goes away
/// uncommitted.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  [[nodiscard]] base::Error Begin();
  [[nodiscard]] base::Error Commit();

 private:
  sqlite3* db_;
  bool open_ = false;
};

}  // namespace korbo::history::sql
