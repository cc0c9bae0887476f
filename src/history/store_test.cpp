/*
 * Exercises the history store through its public calls and checks the resulting files with plain
 * SQLite, so a mistake shared by the store's reads and writes can still show. The cases cover
 * opening and migrating older schemas, merging samples, replacing states, undoing a failed batch,
 * pruning, and setting a corrupt file aside. Many of them close the store in an inner scope and
 * open it again, which proves the data reached the file. Sample literals list bucket, checks,
 * failures, then the smallest, summed and largest time.
 */
#include "history/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <set>

#include "history/printers_test.h"
#include "tests/support/testing.h"

namespace korbo::history {
namespace {

namespace fs = std::filesystem;
using korbo::testing::ReadFile;
using korbo::testing::TempDir;
using korbo::testing::WriteFile;
using ::testing::StartsWith;

// 2026-12-16T13:50:00Z
constexpr Millis kT0 = 1797429000000;

// An error that carries no StoreFailure gives -1, so a wrong error type shows up as a failed
// comparison and not as a null dereference.
int kindOf(const base::Error& err) {
  const auto* f = err.As<StoreFailure>();
  return f != nullptr ? f->kind : -1;
}

// The first column of the first row of `sql`, read with plain SQLite and
// not through the store.
std::string query(const fs::path& db, const std::string& sql) {
  // Failures come back as bracketed text, so a test that expects a value prints what went wrong.
  // Without the create flag, a missing file is reported as a failed open and is not turned into an
  // empty database.
  sqlite3* raw = nullptr;
  std::string out = "<open failed>";
  if (sqlite3_open_v2(db.string().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      out = std::string("<error> ") + sqlite3_errmsg(raw);
    } else if (int rc = sqlite3_step(st); rc == SQLITE_ROW) {
      // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied into
      // the result first. SQL NULL arrives as a null pointer.
      const auto* t = sqlite3_column_text(st, 0);
      out = t != nullptr ? reinterpret_cast<const char*>(t) : "<null>";
    } else {
      out = rc == SQLITE_DONE ? "<no row>" : std::string("<error> ") + sqlite3_errmsg(raw);
    }
    // After a failed prepare the statement is null, which sqlite3_finalize accepts as a no-op.
    sqlite3_finalize(st);
  }
  // SQLite usually hands out a handle even when opening fails, so the close stands outside the
  // branch.
  sqlite3_close(raw);
  return out;
}

// Creates the file if it is missing and runs several statements in one go, which is how the tests
// build databases of older or foreign schemas.
void execRaw(const fs::path& db, const char* sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.string().c_str(), &raw), SQLITE_OK);
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, &msg), SQLITE_OK) << msg;
  sqlite3_free(msg);
  sqlite3_close(raw);
}

// Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result. The test
// goes on after a failure here, so callers check the pointer before they use it.
std::unique_ptr<Store> mustOpen(const fs::path& p) {
  auto s = Store::Open(p.string());
  EXPECT_FALSE(s.err) << s.err.Text();
  return std::move(s.value);
}

// A set makes the comparison independent of the order in which the directory is read.
std::set<std::string> listDir(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(StoreOpen, CreatesDirectoryAndCurrentSchemaInWalMode) {
  TempDir tmp;
  const fs::path p = tmp.path() / "a" / "b" / "history.sqlite3";
  {
    auto store = mustOpen(p);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Path(), p.string());
    EXPECT_EQ(query(p, "PRAGMA journal_mode"), "wal");
  }
  // Asked again after the store is closed, so the version must be in the file itself.
  EXPECT_EQ(query(p, "PRAGMA user_version"), std::to_string(kSchemaVersion));
  // Opening again finds the schema current and changes nothing.
  const std::string schema = query(p, "SELECT group_concat(sql, ';') FROM sqlite_schema");
  // The returned store is a temporary and closes at the end of this statement, before the schema
  // is read again.
  mustOpen(p);
  EXPECT_EQ(query(p, "SELECT group_concat(sql, ';') FROM sqlite_schema"), schema);
}

TEST(StoreOpen, MigratesVersionOneAndKeepsItsEvents) {
  TempDir tmp;
  const fs::path p = tmp.path() / "history.sqlite3";
  // A file as the first released schema wrote it, in rollback-journal mode.
  execRaw(p, R"sql(
    CREATE TABLE routers(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE);
    CREATE TABLE events(
      router_id INTEGER NOT NULL REFERENCES routers(id),
      at INTEGER NOT NULL,
      from_state INTEGER CHECK (from_state IN (1, 2)),
      to_state INTEGER NOT NULL CHECK (to_state IN (1, 2)),
      error TEXT NOT NULL DEFAULT '');
    CREATE INDEX events_by_router ON events(router_id, at);
    INSERT INTO routers(id, key) VALUES (1, 'old');
    INSERT INTO events VALUES (1, 1000, NULL, 1, ''), (1, 2000, 1, 2, 'timeout');
    PRAGMA user_version = 1;
  )sql");

  auto store = mustOpen(p);
  ASSERT_TRUE(store);
  EXPECT_EQ(query(p, "PRAGMA user_version"), std::to_string(kSchemaVersion));
  // A limit of 0 means no limit, and events come newest first: the one at 2000 precedes the one at
  // 1000. The NULL from_state of the older row reads as no previous state.
  auto events = store->Events("old", 0);
  ASSERT_FALSE(events.err) << events.err.Text();
  EXPECT_EQ(events.value, (std::vector<Event>{{2000, State::Online, State::Offline, "timeout"},
                                              {1000, std::nullopt, State::Online, ""}}));

  // Version 1 had no tables for samples, states or announcements, so this write succeeds only if
  // the migration created them. The key \"old\" already has a router row, while \"new\" needs one.
  Batch b;
  b.Samples = {{"old", {0, 1, 0, 5, 5, 5}}, {"new", {0, 2, 2, 7, 14, 7}}};
  b.States = {{"old", {State::Online, 3000, 3000}}};
  b.Announced = {{"old", {"7.16.2", ""}}};
  ASSERT_FALSE(store->Write(b));
  EXPECT_EQ(store->Announced().value,
            (std::unordered_map<std::string, AnnouncedUpdates>{{"old", {"7.16.2", ""}}}));
  EXPECT_EQ(store->Samples("old", 0, kBucket).value, (std::vector<Sample>{{0, 1, 0, 5, 5, 5}}));
  EXPECT_EQ(store->Samples("new", 0, kBucket).value, (std::vector<Sample>{{0, 2, 2, 7, 14, 7}}));
  EXPECT_EQ(store->States().value,
            (std::unordered_map<std::string, Known>{{"old", {State::Online, 3000, 3000}}}));
}

// A file as version 2 wrote it, with a row of each table, opened by this
// build: every row is still there, the old samples have no figures, and new
// samples keep theirs, merged into an old row of the same bucket too.
TEST(StoreOpen, MigratesVersionTwoKeepingItsRowsAndAddingFigures) {
  TempDir tmp;
  const fs::path p = tmp.path() / "history.sqlite3";
  execRaw(p, R"sql(
    PRAGMA journal_mode = WAL;
    CREATE TABLE routers(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE);
    CREATE TABLE events(
      router_id INTEGER NOT NULL REFERENCES routers(id),
      at INTEGER NOT NULL,
      from_state INTEGER CHECK (from_state IN (1, 2)),
      to_state INTEGER NOT NULL CHECK (to_state IN (1, 2)),
      error TEXT NOT NULL DEFAULT '');
    CREATE INDEX events_by_router ON events(router_id, at);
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
    INSERT INTO routers(id, key) VALUES (1, 'old');
    INSERT INTO events VALUES (1, 1000, NULL, 1, ''), (1, 2000, 1, 2, 'timeout');
    INSERT INTO samples VALUES (1, 0, 3, 1, 10, 60, 30), (1, 300000, 2, 0, 5, 10, 5);
    INSERT INTO state VALUES (1, 2, 2000, 1000);
    PRAGMA user_version = 2;
  )sql");

  auto store = mustOpen(p);
  ASSERT_TRUE(store);
  EXPECT_EQ(query(p, "PRAGMA user_version"), std::to_string(kSchemaVersion));
  EXPECT_EQ(store->Events("old", 0).value,
            (std::vector<Event>{{2000, State::Online, State::Offline, "timeout"},
                                {1000, std::nullopt, State::Online, ""}}));
  EXPECT_EQ(store->States().value,
            (std::unordered_map<std::string, Known>{{"old", {State::Offline, 2000, 1000}}}));
  // The second row was inserted with bucket 300000, which is kBucket in milliseconds.
  const Sample first{0, 3, 1, 10, 60, 30}, second{kBucket, 2, 0, 5, 10, 5};
  EXPECT_EQ(store->Samples("old", 0, 2 * kBucket).value, (std::vector<Sample>{first, second}));
  // Unknown is NULL in the file, not 0.
  EXPECT_EQ(query(p,
                  "SELECT quote(cpu_sum) || quote(cpu_checks) || quote(memory_sum) || "
                  "quote(memory_checks) || quote(hottest_c) FROM samples WHERE bucket = 0"),
            "NULLNULLNULLNULLNULL");

  // One successful check of 20 with all three figures known. It goes both to a router with an old
  // row in bucket 0 and to one with no row yet.
  Sample more;  // bucket 0
  more.Add(true, 20, {.CPU = 42.0, .Memory = 12.5, .Temperature = -4.0});
  Batch b;
  b.Samples = {{"old", more}, {"new", more}};
  ASSERT_FALSE(store->Write(b));
  // The old row had 3 checks, 1 failure, minimum 10, sum 60 and maximum 30. One check of 20 makes
  // that 4 checks and a sum of 80, and leaves the extremes alone. The figures have been counted
  // for one check, since the three older ones had none.
  Sample merged{0, 4, 1, 10, 80, 30};
  merged.CPUSum = 42.0f;
  merged.CPUChecks = 1;
  merged.MemorySum = 12.5f;
  merged.MemoryChecks = 1;
  // A negative reading shows that the unknown old value is not taken as 0, which would win as the
  // maximum.
  merged.HottestC = -4.0f;
  EXPECT_EQ(store->Samples("old", 0, 2 * kBucket).value, (std::vector<Sample>{merged, second}));
  EXPECT_EQ(store->Samples("new", 0, kBucket).value, (std::vector<Sample>{more}));

  // Checks that could not tell add up too; older rows have none (NULL).
  Sample unchecked;
  unchecked.AddSkipped(7);
  b = Batch{};
  // The same router and bucket twice in one batch must add up, not replace one another.
  b.Samples = {{"old", unchecked}, {"old", unchecked}};
  ASSERT_FALSE(store->Write(b));
  auto got = store->Samples("old", 0, kBucket).value;
  ASSERT_EQ(got.size(), 1u);
  // The row stood at 4 checks. A skipped check counts as a check as well, so two of them give 6
  // checks and 2 skipped.
  EXPECT_EQ(got[0].Checks, 6);
  EXPECT_EQ(got[0].Skipped, 2);
  // Nothing was written to this bucket after the migration, so its count is still unknown.
  EXPECT_EQ(query(p, "SELECT quote(skipped) FROM samples WHERE bucket = 300000"), "NULL");
}

// Figures survive the file, merge per bucket weighted by their checks, and
// one side's unknown figure never blanks or zeroes the other's.
TEST(StoreWrite, FiguresRoundTripAndMergeAcrossWrites) {
  TempDir tmp;
  const fs::path p = tmp.path() / "h.sqlite3";
  // Builds one sample in bucket kT0 from a list of figures, each standing for one successful
  // check.
  auto sampleOf = [](std::vector<Figures> checks) {
    Sample s;
    s.Bucket = kT0;
    for (const Figures& f : checks) s.Add(true, 1000, f);
    return s;
  };
  const std::optional<double> none;
  // In the first case CPU is (10 + 20 + 30) / 3 = 20. Averaging the two samples' means, 10 and 25,
  // would give 17.5, so the case tells a weighted merge from a plain one. Temperature is the
  // highest reading, 60. The third case has real zeros, which must not read back as unknown.
  const struct {
    const char* name;
    std::vector<Figures> first, second;
    std::optional<double> cpu, memory, hottest;
  } cases[] = {
      {"both known",
       {{10.0, 50.0, 60.0}},
       {{20.0, 70.0, 55.0}, {30.0, 60.0, 58.0}},
       20.0,
       60.0,
       60.0},
      {"known first only", {{10.0, 50.0, -5.0}}, {{}}, 10.0, 50.0, -5.0},
      {"known second only", {{}}, {{0.0, 0.0, 0.0}}, 0.0, 0.0, 0.0},
      {"never known", {{}}, {{}}, none, none, none},
      {"mixed", {{10.0, none, none}}, {{none, 25.0, 71.0}}, 10.0, 25.0, 71.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path, so without this the rows of the previous case would merge into the
    // next.
    fs::remove(p);
    {
      auto store = mustOpen(p);
      ASSERT_TRUE(store);
      ASSERT_FALSE(store->Write(Batch{{}, {{"r", sampleOf(c.first)}}, {}}));
      ASSERT_FALSE(store->Write(Batch{{}, {{"r", sampleOf(c.second)}}, {}}));
    }
    auto store = mustOpen(p);
    ASSERT_TRUE(store);
    auto got = store->Samples("r", kT0, kT0 + kBucket);
    ASSERT_FALSE(got.err) << got.err.Text();
    ASSERT_EQ(got.value.size(), 1u);
    // The expected sample is merged in memory, which holds the store's merging in the file to the
    // same result as Sample::Merge.
    Sample want = sampleOf(c.first);
    want.Merge(sampleOf(c.second));
    EXPECT_EQ(got.value[0], want);
    EXPECT_EQ(got.value[0].CPU(), c.cpu);
    EXPECT_EQ(got.value[0].Memory(), c.memory);
    EXPECT_EQ(got.value[0].Temperature(), c.hottest);
  }
}

TEST(StoreOpen, RefusesANewerSchemaAndLeavesTheFileAlone) {
  TempDir tmp;
  const fs::path p = tmp.path() / "history.sqlite3";
  // One above the current version is the smallest that must be refused.
  const int newer = kSchemaVersion + 1;
  execRaw(p,
          ("CREATE TABLE future(x); PRAGMA user_version = " + std::to_string(newer) + ";").c_str());
  const std::string before = ReadFile(p);

  auto s = Store::Open(p.string());
  EXPECT_EQ(s.err.Text(), "history: open " + p.string() + ": schema version " +
                              std::to_string(newer) + " is newer than this program's " +
                              std::to_string(kSchemaVersion));
  EXPECT_EQ(kindOf(s.err), StoreFailure::kTooNew);
  // Switching a database to WAL mode rewrites its header and can leave side files, so both checks
  // together require that the version is looked at before anything is changed.
  EXPECT_EQ(ReadFile(p), before);
  EXPECT_EQ(listDir(tmp.path()), std::set<std::string>{"history.sqlite3"});
}

TEST(StoreWrite, RoundTripMergesSamplesAndReplacesStates) {
  TempDir tmp;
  const fs::path p = tmp.path() / "h.sqlite3";
  const Event up{kT0, std::nullopt, State::Online, ""};
  const Event down{kT0 + 1000, State::Online, State::Offline, "connection refused"};
  // Shares its millisecond with the event before it, so time alone cannot order the two.
  const Event downAgainSameMs{kT0 + 1000, State::Offline, State::Offline, "later"};
  {
    auto store = mustOpen(p);
    ASSERT_TRUE(store);
    Batch one;
    one.Events = {{"r1", up}, {"r1", down}, {"r2", up}};
    // Out of order, and the same bucket twice within one batch.
    one.Samples = {{"r1", {kT0 + kBucket, 1, 1, 900, 900, 900}},
                   {"r1", {kT0, 2, 0, 300, 700, 400}},
                   {"r1", {kT0, 1, 0, 350, 350, 350}},
                   {"r2", {kT0, 0, 0, 0, 0, 0}}};  // empty: nothing to store
    one.States = {{"r1", {State::Offline, kT0 + 1000, kT0}}, {"r2", {State::Online, kT0, kT0}}};
    ASSERT_FALSE(store->Write(one));

    Batch two;
    two.Events = {{"r1", downAgainSameMs}};
    two.Samples = {{"r1", {kT0, 1, 1, 100, 100, 100}}};
    two.States = {{"r1", {State::Online, kT0 + 2000, kT0 + 2000}}};
    ASSERT_FALSE(store->Write(two));
    // An empty batch is a success and changes nothing.
    ASSERT_FALSE(store->Write(Batch{}));
  }

  // What was written is there after the next start.
  auto store = mustOpen(p);
  ASSERT_TRUE(store);
  // Three samples from two batches: checks 2 + 1 + 1 = 4, one failure, the smallest minimum 100,
  // sum 700 + 350 + 100 = 1150, the largest maximum 400.
  const Sample merged{kT0, 4, 1, 100, 1150, 400};
  const Sample later{kT0 + kBucket, 1, 1, 900, 900, 900};
  EXPECT_EQ(store->Samples("r1", kT0, kT0 + 2 * kBucket).value, (std::vector<Sample>{merged, later}));
  // The range goes by the start of a bucket. Beginning 1 ms after kT0 leaves that bucket out,
  // although most of it lies inside the range.
  EXPECT_EQ(store->Samples("r1", kT0 + 1, kT0 + 2 * kBucket).value, (std::vector<Sample>{later}));
  // The end is exclusive, so the bucket that starts exactly there is not returned.
  EXPECT_EQ(store->Samples("r1", kT0, kT0 + kBucket).value, (std::vector<Sample>{merged}));
  EXPECT_EQ(store->Samples("r2", 0, kBucket).value, std::vector<Sample>{});
  EXPECT_EQ(store->Samples("nobody", 0, kBucket).value, std::vector<Sample>{});

  // For equal times, the event written later comes first.
  EXPECT_EQ(store->Events("r1", 0).value, (std::vector<Event>{downAgainSameMs, down, up}));
  EXPECT_EQ(store->Events("r1", 2).value, (std::vector<Event>{downAgainSameMs, down}));
  EXPECT_EQ(store->Events("r2", 0).value, (std::vector<Event>{up}));
  EXPECT_EQ(store->Events("nobody", 0).value, std::vector<Event>{});

  auto states = store->States();
  ASSERT_FALSE(states.err);
  // The second batch replaced the whole state of r1 and did not name r2, which keeps the state
  // from the first.
  EXPECT_EQ(states.value,
            (std::unordered_map<std::string, Known>{{"r1", {State::Online, kT0 + 2000, kT0 + 2000}},
                                                    {"r2", {State::Online, kT0, kT0}}}));
}

TEST(StoreWrite, AnnouncedUpdatesAreReplacedPerRouter) {
  TempDir tmp;
  const fs::path p = tmp.path() / "history.sqlite3";
  {
    auto store = mustOpen(p);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->Announced().value.empty());
    Batch b;
    b.Announced = {{"a", {"7.16.2", ""}}, {"b", {"", "7.16"}}};
    ASSERT_FALSE(store->Write(b));
    // Names just \"a\", whose two versions are both replaced. The row of \"b\" must survive a
    // write that does not mention it.
    b.Announced = {{"a", {"7.17", "7.16"}}};
    ASSERT_FALSE(store->Write(b));
  }
  // Read again by a later run.
  auto store = mustOpen(p);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Announced().value, (std::unordered_map<std::string, AnnouncedUpdates>{
                                          {"a", {"7.17", "7.16"}}, {"b", {"", "7.16"}}}));
}

TEST(StoreWrite, FailedBatchLeavesNothingBehind) {
  TempDir tmp;
  const fs::path p = tmp.path() / "h.sqlite3";
  auto store = mustOpen(p);
  ASSERT_TRUE(store);
  ASSERT_FALSE(store->Write(Batch{{}, {{"kept", {0, 1, 0, 1, 1, 1}}}, {}}));

  // Everything before the bad status is written, then undone.
  Batch bad;
  bad.Events = {{"new", {kT0, std::nullopt, State::Online, ""}}};
  // Merging into \"kept\" would raise it to 2 checks, so the single check found below shows that
  // updates are undone as well as inserts.
  bad.Samples = {{"new", {0, 1, 0, 2, 2, 2}}, {"kept", {0, 1, 0, 1, 1, 1}}};
  // The first state is valid and the second breaks the CHECK on status, so the failure comes late
  // in the batch.
  bad.States = {{"new", {State::Online, kT0, kT0}}, {"new", {static_cast<State>(7), kT0, kT0}}};
  auto err = store->Write(bad);
  EXPECT_THAT(err.Text(), StartsWith("history: write " + p.string() + ": CHECK constraint failed"));
  EXPECT_EQ(kindOf(err), StoreFailure::kOther);
  EXPECT_EQ(store->Events("new", 0).value, std::vector<Event>{});
  EXPECT_EQ(store->Samples("new", 0, kBucket).value, std::vector<Sample>{});
  EXPECT_EQ(store->Samples("kept", 0, kBucket).value, (std::vector<Sample>{{0, 1, 0, 1, 1, 1}}));
  EXPECT_TRUE(store->States().value.empty());

  // The failed batch's router ids went with it: routers written next get
  // their own rows, not the ones that were rolled back.
  Batch next;
  // The order matters. Had \"new\" been given id 2 in the failed batch, \"other\" could now
  // receive that id, and a remembered id for \"new\" would then merge its sample into the row of
  // \"other\".
  next.Samples = {{"other", {0, 1, 0, 3, 3, 3}}, {"new", {0, 1, 0, 2, 2, 2}}};
  ASSERT_FALSE(store->Write(next));
  EXPECT_EQ(store->Samples("other", 0, kBucket).value, (std::vector<Sample>{{0, 1, 0, 3, 3, 3}}));
  EXPECT_EQ(store->Samples("new", 0, kBucket).value, (std::vector<Sample>{{0, 1, 0, 2, 2, 2}}));
  EXPECT_EQ(query(p, "PRAGMA foreign_key_check"), "<no row>");
}

TEST(StorePrune, DropsSamplesAfterThirtyDaysAndEventsAfterAYear) {
  TempDir tmp;
  auto store = mustOpen(tmp.path() / "h.sqlite3");
  ASSERT_TRUE(store);
  const Millis now = kT0;
  // Both edges are kept: a sample exactly 30 days old and an event exactly 365 days old stay. One
  // bucket or 1 ms earlier, they go.
  const Millis sampleEdge = now - 30 * kDay;
  const Millis eventEdge = now - 365 * kDay;
  const Sample old{sampleEdge - kBucket, 1, 0, 1, 1, 1};
  const Sample edge{sampleEdge, 1, 0, 2, 2, 2};
  const Event gone{eventEdge - 1, std::nullopt, State::Online, ""};
  const Event kept{eventEdge, State::Online, State::Offline, "x"};
  Batch b;
  for (const char* key : {"a", "b"}) {
    b.Samples.push_back({key, old});
    b.Samples.push_back({key, edge});
    b.Events.push_back({key, gone});
    b.Events.push_back({key, kept});
  }
  b.States = {{"a", {State::Online, 0, 0}}};
  ASSERT_FALSE(store->Write(b));

  ASSERT_FALSE(store->Prune(now));
  for (const char* key : {"a", "b"}) {
    // The range starts at the old bucket, so that sample would be returned if pruning had missed
    // it.
    EXPECT_EQ(store->Samples(key, old.Bucket, now).value, std::vector<Sample>{edge}) << key;
    EXPECT_EQ(store->Events(key, 0).value, std::vector<Event>{kept}) << key;
  }
  // The last known status is no history to prune.
  EXPECT_EQ(store->States().value.size(), 1u);
}

// A database of several pages, closed cleanly.
fs::path filledDatabase(const fs::path& dir) {
  // Holds 100 routers with 40 buckets each, 4000 sample rows, and an event with a 200-character
  // error for each router. The store closes when the function returns, so the main file is
  // complete before a test spoils it.
  const fs::path p = dir / "history.sqlite3";
  auto store = mustOpen(p);
  Batch b;
  for (int r = 0; r < 100; ++r) {
    const std::string key = "router-" + std::to_string(r);
    for (int i = 0; i < 40; ++i) b.Samples.push_back({key, {i * kBucket, 1, 0, r, r, r}});
    b.Events.push_back({key, {kT0, std::nullopt, State::Online, std::string(200, 'e')}});
  }
  EXPECT_FALSE(store->Write(b));
  return p;
}

TEST(StoreOpen, CorruptFileIsLeftAloneUntilMovedAside) {
  // The fixed seed gives the same noise in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string noise(8192, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const struct {
    const char* name;
    std::function<void(const fs::path&)> spoil;
  } cases[] = {
      {"truncated to half", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
      {"random bytes", [&](const fs::path& p) { WriteFile(p, noise); }},
      {"short text", [](const fs::path& p) { WriteFile(p, "not a database\n"); }},
      {"another program's database",
       [](const fs::path& p) {
         // A sound SQLite file, but with tables that are not the store's. It must be refused and
         // not filled with history tables. The remove is needed because the path still holds the
         // store's own database.
         fs::remove(p);
         execRaw(p, "CREATE TABLE notes(text); INSERT INTO notes VALUES ('mine');");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path p = filledDatabase(tmp.path());
    // Makes sure that the database is large enough for the truncated half to lose pages in use.
    ASSERT_GT(fs::file_size(p), 64u * 1024);
    c.spoil(p);
    const std::string bytes = ReadFile(p);

    auto s = Store::Open(p.string());
    EXPECT_THAT(s.err.Text(), StartsWith("history: open " + p.string() + ": "));
    EXPECT_EQ(kindOf(s.err), StoreFailure::kCorrupt) << s.err.Text();
    EXPECT_EQ(ReadFile(p), bytes);

    // The 999 ms do not reach the name, which goes down to whole seconds in UTC: 13:50:00 becomes
    // 135000.
    auto moved = MoveAside(p.string(), kT0 + 999);
    ASSERT_FALSE(moved.err) << moved.err.Text();
    EXPECT_EQ(moved.value, p.string() + ".corrupt-20261216-135000");
    EXPECT_EQ(ReadFile(moved.value), bytes);

    // The move has freed the path, so opening it creates a new, empty database.
    auto fresh = mustOpen(p);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->States().value.empty());
    EXPECT_EQ(fresh->Samples("router-0", 0, 40 * kBucket).value, std::vector<Sample>{});
  }
}

TEST(MoveAside, TakesItsSideFilesAndNeverOverwrites) {
  TempDir tmp;
  const std::string p = (tmp.path() / "h.sqlite3").string();
  const std::string stem = p + ".corrupt-20261216-135000";
  WriteFile(stem, "first");
  // The plain name is taken by a main file and \"-1\" just by a side file. Both count as taken:
  // the moved database would otherwise overwrite that log or end up beside one that belongs to
  // another database. The first free name is therefore \"-2\".
  WriteFile(stem + "-1-wal", "a side file of an earlier move");
  WriteFile(p, "main");
  WriteFile(p + "-wal", "wal");

  auto moved = MoveAside(p, kT0);
  ASSERT_FALSE(moved.err) << moved.err.Text();
  EXPECT_EQ(moved.value, stem + "-2");
  EXPECT_EQ(ReadFile(stem + "-2"), "main");
  EXPECT_EQ(ReadFile(stem + "-2-wal"), "wal");
  EXPECT_EQ(ReadFile(stem), "first");
  EXPECT_FALSE(fs::exists(p));
  EXPECT_FALSE(fs::exists(p + "-wal"));
  // There was no -shm file to move, which is no error, and none is made up.
  EXPECT_FALSE(fs::exists(stem + "-2-shm"));

  // The first move took the file away, so a second one has no source and must say so.
  auto missing = MoveAside(p, kT0);
  EXPECT_EQ(missing.err.Text(), "history: move " + p + " aside: no such file");
}

}  // namespace
}  // namespace korbo::history
