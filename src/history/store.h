#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "history/history.h"

struct sqlite3;

namespace korbo::history {

/// The schema version this build writes (PRAGMA user_version).
inline constexpr int kSchemaVersion = 5;

/// Why a database could not be opened or written; the payload of Store's
/// errors, for telling the user what can be done.
struct StoreFailure {
  enum Kind { kCorrupt, kReadOnly, kFull, kTooNew, kOther };
  Kind kind = kOther;
};

/// The history database: one SQLite file in WAL mode, created on first use
/// and migrated forward. Not thread-safe: one thread owns a Store.
class Store {
 public:
  /// Opens or creates the database at `path`, creating its directory (0700;
  /// a new file is 0600), and brings its schema to kSchemaVersion. Never
  /// deletes or overwrites an existing file it cannot read. Errors carry
  /// StoreFailure: "history: open <path>: <reason>"; kCorrupt for a file that
  /// is no database, a damaged one or another program's, kReadOnly when it
  /// may not be written, kTooNew for a newer schema. Blocks up to about 2 s
  /// while another process writes the file.
  static base::Result<std::unique_ptr<Store>> Open(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  /// Writes `batch` in one transaction: all of it or, on error, none.
  /// Samples without checks are skipped. Errors: "history: write <path>:
  /// <reason>", with StoreFailure (kFull when the disk is full).
  [[nodiscard]] base::Error Write(const Batch& batch);
  /// The last known status of every router.
  base::Result<std::unordered_map<std::string, Known>> States();
  /// The update versions announced for every router that has had one.
  base::Result<std::unordered_map<std::string, AnnouncedUpdates>> Announced();
  /// A router's events, newest first; limit 0: all.
  base::Result<std::vector<Event>> Events(const std::string& key, size_t limit);
  /// A router's samples whose buckets start in [from, to), oldest first,
  /// with their health figures.
  /// Read errors: "history: read <path>: <reason>".
  base::Result<std::vector<Sample>> Samples(const std::string& key, Millis from, Millis to);
  /// Drops samples whose buckets start more than 30 days before `now`, and
  /// events more than 365 days before it.
  [[nodiscard]] base::Error Prune(Millis now);

  const std::string& Path() const { return path_; }

 private:
  Store(std::string path, sqlite3* db);
  std::string path_;
  sqlite3* db_;
  struct Statements;
  std::unique_ptr<Statements> st_;
};

/// Moves a database that cannot be read out of the way, with its -wal and
/// -shm files: "<path>.corrupt-YYYYMMDD-HHMMSS" (UTC of `now`). Returns
/// the new path; never overwrites a file: when the name is taken, "-1",
/// "-2" ... is added. Call it with no Store open on `path`.
base::Result<std::string> MoveAside(const std::string& path, Millis now);

/// Where the history lives: $XDG_STATE_HOME/korbo/history.sqlite3 (or
/// ~/.local/state/korbo/...), %LocalAppData%\korbo\history.sqlite3 on
/// Windows. Error when neither the variable nor a home directory is set.
base::Result<std::string> DefaultPath();

}  // namespace korbo::history
