#include "history/store.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include "history/sqlite.h"

namespace korbo::history {
namespace fs = std::filesystem;

namespace {

constexpr Millis kKeepSamples = 30 * kDay;
constexpr Millis kKeepEvents = 365 * kDay;

// kMigrations[v] brings a database from version v to v + 1. Released steps
// never change: files written by older builds depend on them.
constexpr const char* kMigrations[] = {
    // 1: routers by key, and their confirmed status changes.
    R"sql(
      CREATE TABLE routers(
        id INTEGER PRIMARY KEY,
        key TEXT NOT NULL UNIQUE);
      CREATE TABLE events(
        router_id INTEGER NOT NULL REFERENCES routers(id),
        at INTEGER NOT NULL,
        from_state INTEGER CHECK (from_state IN (1, 2)),
        to_state INTEGER NOT NULL CHECK (to_state IN (1, 2)),
        error TEXT NOT NULL DEFAULT '');
      CREATE INDEX events_by_router ON events(router_id, at);
    )sql",
    // 2: five-minute samples, and each router's last known status so that a
    // restart does not report every router as newly seen. Samples are kept in
    // time order: a bucket's thousands of rows then land on a few new pages
    // at the end instead of one page per router, and pruning cuts from the
    // front.
    R"sql(
      CREATE TABLE samples(
        router_id INTEGER NOT NULL REFERENCES routers(id),
        bucket INTEGER NOT NULL,
        checks INTEGER NOT NULL CHECK (checks > 0),
        failures INTEGER NOT NULL CHECK (failures BETWEEN 0 AND checks),
        min_us INTEGER NOT NULL,
        sum_us INTEGER NOT NULL,
        max_us INTEGER NOT NULL,
        PRIMARY KEY (bucket, router_id)) WITHOUT ROWID;
      CREATE TABLE state(
        router_id INTEGER PRIMARY KEY REFERENCES routers(id),
        status INTEGER NOT NULL CHECK (status IN (1, 2)),
        since INTEGER NOT NULL,
        last_online INTEGER NOT NULL);
    )sql",
    // 3: each sample's health figures: CPU load and memory in use (percent)
    // as the sum and count of the checks that read them, and the hottest
    // temperature (°C). NULL where no check read the figure, as in every
    // row written before.
    R"sql(
      ALTER TABLE samples ADD COLUMN cpu_sum REAL;
      ALTER TABLE samples ADD COLUMN cpu_checks INTEGER CHECK (cpu_checks > 0);
      ALTER TABLE samples ADD COLUMN memory_sum REAL;
      ALTER TABLE samples ADD COLUMN memory_checks INTEGER CHECK (memory_checks > 0);
      ALTER TABLE samples ADD COLUMN hottest_c REAL;
    )sql",
    // 4: the update versions already announced per router, so that a restart
    // does not announce them again.
    R"sql(
      CREATE TABLE announced(
        router_id INTEGER PRIMARY KEY REFERENCES routers(id),
        routeros TEXT NOT NULL DEFAULT '',
        firmware TEXT NOT NULL DEFAULT '');
    )sql",
    // 5: the checks of a sample that could not tell, as a cause above the
    // router failed them (left out of availability). NULL: none, as in
    // every row written before.
    R"sql(
      ALTER TABLE samples ADD COLUMN skipped INTEGER CHECK (skipped > 0);
    )sql",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

fs::path pathOf(const std::string& s) {
  // Our strings are UTF-8 on every system; a plain std::string would be read
  // in the ANSI code page on Windows.
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

base::Error fsFailure(std::string_view op, const fs::path& p, std::error_code ec) {
  StoreFailure::Kind kind = StoreFailure::kOther;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
      ec == std::errc::read_only_file_system) {
    kind = StoreFailure::kReadOnly;
  } else if (ec == std::errc::no_space_on_device) {
    kind = StoreFailure::kFull;
  }
  std::string reason = ec.message();
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  const auto u8 = p.u8string();
  return base::Error::WithPayload(
      fmt::format("{} {}: {}", op,
                  std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()), reason),
      StoreFailure{kind});
}

// Creates the missing directories above `file`, for the owner only: the
// history tells when each router was reachable.
base::Error makeParentDirs(const fs::path& file) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = file.parent_path(); !p.empty(); p = p.parent_path()) {
    if (fs::exists(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    fs::create_directory(*it, ec);
    if (ec) return fsFailure("mkdir", *it, ec);
    fs::permissions(*it, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  return {};
}

base::Result<int64_t> queryInt(sqlite3* db, const char* sql) {
  auto st = sql::Statement::Prepare(db, sql);
  if (st.err) return st.err;
  auto row = st.value.Step();
  if (row.err) return row.err;
  return row.value ? st.value.Int(0) : 0;
}

base::Result<std::string> queryText(sqlite3* db, const char* sql) {
  auto st = sql::Statement::Prepare(db, sql);
  if (st.err) return st.err;
  auto row = st.value.Step();
  if (row.err) return row.err;
  return row.value ? st.value.Text(0) : std::string();
}

// Runs each step in its own transaction, so an interrupted migration leaves
// the file at the last finished version.
base::Error migrate(sqlite3* db, int64_t version) {
  // A current file takes no write lock at all.
  while (version < kSchemaVersion) {
    sql::Transaction tx(db);
    if (auto err = tx.Begin()) return err;
    // Read again under the write lock: another process may have migrated.
    auto now = queryInt(db, "PRAGMA user_version");
    if (now.err) return now.err;
    version = now.value;
    if (version >= kSchemaVersion) break;
    if (auto err = sql::Exec(db, kMigrations[version])) return err;
    const std::string set = fmt::format("PRAGMA user_version = {}", version + 1);
    if (auto err = sql::Exec(db, set.c_str())) return err;
    if (auto err = tx.Commit()) return err;
  }
  return {};
}

}  // namespace

struct Store::Statements {
  sql::Statement findRouter, addRouter, addEvent, addSample, putState;
  sql::Statement allStates, eventsOf, samplesOf, pruneSamples, pruneEvents;
  sql::Statement putAnnounced, allAnnounced;
  // Router ids by key; cleared when a write fails, since ids it inserted
  // were rolled back with it.
  std::unordered_map<std::string, int64_t> ids;

  base::Error Prepare(sqlite3* db) {
    struct {
      sql::Statement* st;
      const char* sql;
    } const all[] = {
        {&findRouter, "SELECT id FROM routers WHERE key = ?1"},
        {&addRouter, "INSERT INTO routers(key) VALUES (?1)"},
        {&addEvent,
         "INSERT INTO events(router_id, at, from_state, to_state, error) "
         "VALUES (?1, ?2, ?3, ?4, ?5)"},
        // A figure known on one side only is kept as it is: NULL is no
        // reading, and adding it or comparing with it would make NULL.
        {&addSample,
         "INSERT INTO samples(router_id, bucket, checks, failures, min_us, sum_us, max_us, "
         "cpu_sum, cpu_checks, memory_sum, memory_checks, hottest_c, skipped) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
         "ON CONFLICT (bucket, router_id) DO UPDATE SET "
         "checks = checks + excluded.checks, failures = failures + excluded.failures, "
         "min_us = min(min_us, excluded.min_us), sum_us = sum_us + excluded.sum_us, "
         "max_us = max(max_us, excluded.max_us), "
         "cpu_sum = coalesce(cpu_sum + excluded.cpu_sum, cpu_sum, excluded.cpu_sum), "
         "cpu_checks = coalesce(cpu_checks + excluded.cpu_checks, cpu_checks, "
         "excluded.cpu_checks), "
         "memory_sum = coalesce(memory_sum + excluded.memory_sum, memory_sum, "
         "excluded.memory_sum), "
         "memory_checks = coalesce(memory_checks + excluded.memory_checks, memory_checks, "
         "excluded.memory_checks), "
         "hottest_c = coalesce(max(hottest_c, excluded.hottest_c), hottest_c, "
         "excluded.hottest_c), "
         "skipped = coalesce(skipped + excluded.skipped, skipped, excluded.skipped)"},
        {&putState,
         "INSERT INTO state(router_id, status, since, last_online) VALUES (?1, ?2, ?3, ?4) "
         "ON CONFLICT (router_id) DO UPDATE SET status = excluded.status, "
         "since = excluded.since, last_online = excluded.last_online"},
        {&putAnnounced,
         "INSERT INTO announced(router_id, routeros, firmware) VALUES (?1, ?2, ?3) "
         "ON CONFLICT (router_id) DO UPDATE SET routeros = excluded.routeros, "
         "firmware = excluded.firmware"},
        {&allAnnounced,
         "SELECT r.key, a.routeros, a.firmware "
         "FROM announced a JOIN routers r ON r.id = a.router_id"},
        {&allStates,
         "SELECT r.key, s.status, s.since, s.last_online "
         "FROM state s JOIN routers r ON r.id = s.router_id"},
        // rowid orders events of the same millisecond as they were written.
        {&eventsOf,
         "SELECT e.at, e.from_state, e.to_state, e.error FROM events e "
         "WHERE e.router_id = (SELECT id FROM routers WHERE key = ?1) "
         "ORDER BY e.at DESC, e.rowid DESC LIMIT ?2"},
        // One look-up per bucket of the span: with samples in time order,
        // that is a few thousand seeks rather than a walk over every
        // router's rows.
        {&samplesOf,
         "WITH RECURSIVE b(x) AS (SELECT ?2 UNION ALL SELECT x + ?4 FROM b WHERE x + ?4 < ?3) "
         "SELECT s.bucket, s.checks, s.failures, s.min_us, s.sum_us, s.max_us, s.cpu_sum, "
         "s.cpu_checks, s.memory_sum, s.memory_checks, s.hottest_c, s.skipped FROM b "
         "JOIN samples s ON s.bucket = b.x "
         "AND s.router_id = (SELECT id FROM routers WHERE key = ?1) ORDER BY s.bucket"},
        {&pruneSamples, "DELETE FROM samples WHERE bucket < ?1"},
        // Per router, so that the delete walks the index instead of scanning
        // every row.
        {&pruneEvents,
         "DELETE FROM events WHERE router_id IN (SELECT id FROM routers) AND at < ?1"},
    };
    for (const auto& s : all) {
      auto st = sql::Statement::Prepare(db, s.sql);
      if (st.err) return st.err;
      *s.st = std::move(st.value);
    }
    return {};
  }

  base::Result<int64_t> RouterId(sqlite3* db, const std::string& key) {
    if (auto it = ids.find(key); it != ids.end()) return it->second;
    {
      auto scope = findRouter.Scoped();
      findRouter.Bind(1, key);
      auto row = findRouter.Step();
      if (row.err) return row.err;
      if (row.value) return ids[key] = findRouter.Int(0);
    }
    auto scope = addRouter.Scoped();
    addRouter.Bind(1, key);
    if (auto err = addRouter.Run()) return err;
    return ids[key] = sqlite3_last_insert_rowid(db);
  }
};

Store::Store(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}

Store::~Store() {
  st_.reset();  // statements go before their connection
  sqlite3_close_v2(db_);
}

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
  auto fail = [&](const base::Error& err) {
    return base::Wrapf(err, "history: open {}: {}", path, err);
  };
  const fs::path file = pathOf(path);
  if (auto err = makeParentDirs(file)) return fail(err);
  std::error_code ec;
  const bool existed = fs::exists(file, ec);

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
      nullptr);
  sql::Database db(raw);
  if (rc != SQLITE_OK) return fail(sql::Failure(raw, rc));
  sqlite3_extended_result_codes(raw, 1);
  if (!existed) {
    // The -wal and -shm files take the mode of the database file.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
  }
  // SQLite falls back to reading a file it may not write; we would only
  // fail later, at the first write.
  if (sqlite3_db_readonly(raw, "main") == 1) {
    return fail(base::Error::WithPayload(sqlite3_errstr(SQLITE_READONLY),
                                         StoreFailure{StoreFailure::kReadOnly}));
  }
  sqlite3_busy_timeout(raw, 2000);

  // Reading the header and the schema is the first touch of the file: a
  // file that is not a database, or a cut one, fails here before anything
  // is written to it.
  auto version = queryInt(raw, "PRAGMA user_version");
  if (version.err) return fail(version.err);
  auto objects = queryInt(raw, "SELECT count(*) FROM sqlite_schema");
  if (objects.err) return fail(objects.err);
  // Some other program's database: ours would be built into it.
  if (version.value < 0 || (version.value == 0 && objects.value > 0)) {
    return fail(
        base::Error::WithPayload("not a history database", StoreFailure{StoreFailure::kCorrupt}));
  }
  if (version.value > kSchemaVersion) {
    return fail(
        base::Error::WithPayload(fmt::format("schema version {} is newer than this program's {}",
                                             version.value, kSchemaVersion),
                                 StoreFailure{StoreFailure::kTooNew}));
  }

  auto mode = queryText(raw, "PRAGMA journal_mode = WAL");
  if (mode.err) return fail(mode.err);
  if (mode.value != "wal") {
    return fail(
        base::Errorf("cannot use write-ahead logging (journal mode stays \"{}\")", mode.value));
  }
  if (auto err = sql::Exec(raw,
                           "PRAGMA synchronous = NORMAL;"
                           "PRAGMA foreign_keys = ON;"
                           "PRAGMA journal_size_limit = 8388608;")) {
    return fail(err);
  }
  if (auto err = migrate(raw, version.value)) return fail(err);

  auto st = std::make_unique<Statements>();
  if (auto err = st->Prepare(raw)) return fail(err);
  std::unique_ptr<Store> store(new Store(path, db.release()));
  store->st_ = std::move(st);
  return store;
}

base::Error Store::Write(const Batch& batch) {
  if (batch.empty()) return {};
  auto fail = [&](const base::Error& err) {
    st_->ids.clear();
    return base::Wrapf(err, "history: write {}: {}", path_, err);
  };
  sql::Transaction tx(db_);
  if (auto err = tx.Begin()) return fail(err);

  for (const auto& [key, e] : batch.Events) {
    auto id = st_->RouterId(db_, key);
    if (id.err) return fail(id.err);
    sql::Statement& s = st_->addEvent;
    auto scope = s.Scoped();
    s.Bind(1, id.value);
    s.Bind(2, e.At);
    if (e.From) {
      s.Bind(3, static_cast<int64_t>(*e.From));
    } else {
      s.BindNull(3);
    }
    s.Bind(4, static_cast<int64_t>(e.To));
    s.Bind(5, e.Error);
    if (auto err = s.Run()) return fail(err);
  }
  // In the table's order, so that the rows go in as appends.
  std::vector<std::pair<int64_t, const Sample*>> samples;
  samples.reserve(batch.Samples.size());
  for (const auto& [key, sample] : batch.Samples) {
    // An empty sample adds nothing, and its zero minimum would be taken for
    // a measurement.
    if (sample.Checks <= 0) continue;
    auto id = st_->RouterId(db_, key);
    if (id.err) return fail(id.err);
    samples.emplace_back(id.value, &sample);
  }
  std::sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) {
    return std::pair(a.second->Bucket, a.first) < std::pair(b.second->Bucket, b.first);
  });
  for (const auto& [id, p] : samples) {
    const Sample& sample = *p;
    sql::Statement& s = st_->addSample;
    auto scope = s.Scoped();
    s.Bind(1, id);
    s.Bind(2, sample.Bucket);
    s.Bind(3, sample.Checks);
    s.Bind(4, sample.Failures);
    s.Bind(5, sample.MinMicros);
    s.Bind(6, sample.SumMicros);
    s.Bind(7, sample.MaxMicros);
    if (sample.CPUChecks > 0) {
      s.BindReal(8, sample.CPUSum);
      s.Bind(9, sample.CPUChecks);
    }  // unbound parameters are NULL
    if (sample.MemoryChecks > 0) {
      s.BindReal(10, sample.MemorySum);
      s.Bind(11, sample.MemoryChecks);
    }
    if (sample.HottestC) s.BindReal(12, *sample.HottestC);
    if (sample.Skipped > 0) s.Bind(13, sample.Skipped);
    if (auto err = s.Run()) return fail(err);
  }
  for (const auto& [key, known] : batch.States) {
    auto id = st_->RouterId(db_, key);
    if (id.err) return fail(id.err);
    sql::Statement& s = st_->putState;
    auto scope = s.Scoped();
    s.Bind(1, id.value);
    s.Bind(2, static_cast<int64_t>(known.Status));
    s.Bind(3, known.Since);
    s.Bind(4, known.LastOnline);
    if (auto err = s.Run()) return fail(err);
  }
  for (const auto& [key, a] : batch.Announced) {
    auto id = st_->RouterId(db_, key);
    if (id.err) return fail(id.err);
    sql::Statement& s = st_->putAnnounced;
    auto scope = s.Scoped();
    s.Bind(1, id.value);
    s.Bind(2, a.RouterOS);
    s.Bind(3, a.Firmware);
    if (auto err = s.Run()) return fail(err);
  }
  if (auto err = tx.Commit()) return fail(err);
  return {};
}

base::Result<std::unordered_map<std::string, Known>> Store::States() {
  std::unordered_map<std::string, Known> out;
  sql::Statement& s = st_->allStates;
  auto scope = s.Scoped();
  for (;;) {
    auto row = s.Step();
    if (row.err) return base::Wrapf(row.err, "history: read {}: {}", path_, row.err);
    if (!row.value) return out;
    out[s.Text(0)] = Known{static_cast<State>(s.Int(1)), s.Int(2), s.Int(3)};
  }
}

base::Result<std::unordered_map<std::string, AnnouncedUpdates>> Store::Announced() {
  std::unordered_map<std::string, AnnouncedUpdates> out;
  sql::Statement& s = st_->allAnnounced;
  auto scope = s.Scoped();
  for (;;) {
    auto row = s.Step();
    if (row.err) return base::Wrapf(row.err, "history: read {}: {}", path_, row.err);
    if (!row.value) return out;
    out[s.Text(0)] = AnnouncedUpdates{s.Text(1), s.Text(2)};
  }
}

base::Result<std::vector<Event>> Store::Events(const std::string& key, size_t limit) {
  std::vector<Event> out;
  sql::Statement& s = st_->eventsOf;
  auto scope = s.Scoped();
  s.Bind(1, key);
  constexpr auto kMax = static_cast<size_t>(std::numeric_limits<int64_t>::max());
  s.Bind(2, limit == 0 ? int64_t{-1} : static_cast<int64_t>(std::min(limit, kMax)));
  for (;;) {
    auto row = s.Step();
    if (row.err) return base::Wrapf(row.err, "history: read {}: {}", path_, row.err);
    if (!row.value) return out;
    Event e;
    e.At = s.Int(0);
    if (!s.IsNull(1)) e.From = static_cast<State>(s.Int(1));
    e.To = static_cast<State>(s.Int(2));
    e.Error = s.Text(3);
    out.push_back(std::move(e));
  }
}

base::Result<std::vector<Sample>> Store::Samples(const std::string& key, Millis from, Millis to) {
  std::vector<Sample> out;
  Millis first = BucketOf(from);
  if (first < from) first += kBucket;
  if (first >= to) return out;
  sql::Statement& s = st_->samplesOf;
  auto scope = s.Scoped();
  s.Bind(1, key);
  s.Bind(2, first);
  s.Bind(3, to);
  s.Bind(4, kBucket);
  for (;;) {
    auto row = s.Step();
    if (row.err) return base::Wrapf(row.err, "history: read {}: {}", path_, row.err);
    if (!row.value) return out;
    Sample sample{s.Int(0), s.Int(1), s.Int(2), s.Int(3), s.Int(4), s.Int(5)};
    if (!s.IsNull(6) && s.Int(7) > 0) {
      sample.CPUSum = static_cast<float>(s.Real(6));
      sample.CPUChecks = static_cast<int32_t>(s.Int(7));
    }
    if (!s.IsNull(8) && s.Int(9) > 0) {
      sample.MemorySum = static_cast<float>(s.Real(8));
      sample.MemoryChecks = static_cast<int32_t>(s.Int(9));
    }
    if (!s.IsNull(10)) sample.HottestC = static_cast<float>(s.Real(10));
    if (!s.IsNull(11)) sample.Skipped = s.Int(11);
    out.push_back(sample);
  }
}

base::Error Store::Prune(Millis now) {
  auto fail = [&](const base::Error& err) {
    return base::Wrapf(err, "history: prune {}: {}", path_, err);
  };
  sql::Transaction tx(db_);
  if (auto err = tx.Begin()) return fail(err);
  const std::pair<sql::Statement*, Millis> deletes[] = {
      {&st_->pruneSamples, now - kKeepSamples},
      {&st_->pruneEvents, now - kKeepEvents},
  };
  for (const auto& [s, before] : deletes) {
    auto scope = s->Scoped();
    s->Bind(1, before);
    if (auto err = s->Run()) return fail(err);
  }
  if (auto err = tx.Commit()) return fail(err);
  return {};
}

base::Result<std::string> MoveAside(const std::string& path, Millis now) {
  const UtcTime u = UtcOf(now);
  const std::string stem = fmt::format("{}.corrupt-{:04}{:02}{:02}-{:02}{:02}{:02}", path, u.Year,
                                       u.Month, u.Day, u.Hour, u.Minute, u.Second);
  std::error_code ec;
  if (!fs::exists(pathOf(path), ec)) {
    return base::Error::WithPayload(fmt::format("history: move {} aside: no such file", path),
                                    StoreFailure{StoreFailure::kOther});
  }
  auto taken = [&](const std::string& p) {
    return fs::exists(pathOf(p), ec) || fs::exists(pathOf(p + "-wal"), ec) ||
           fs::exists(pathOf(p + "-shm"), ec);
  };
  std::string target = stem;
  for (int n = 1; taken(target); ++n) target = fmt::format("{}-{}", stem, n);

  // The side files go first: a -wal left behind would be replayed into the
  // new database created at `path`.
  for (const char* suffix : {"-wal", "-shm", ""}) {
    const fs::path from = pathOf(path + suffix);
    if (*suffix != '\0' && !fs::exists(from, ec)) continue;
    fs::rename(from, pathOf(target + suffix), ec);
    if (ec) {
      auto err = fsFailure("rename", from, ec);
      return base::Wrapf(err, "history: move {} aside: {}", path, err);
    }
  }
  return target;
}

}  // namespace korbo::history
