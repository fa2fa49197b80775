// Disk tables through the local session and cursor beside SQLite on a file, in the same run and
// folder: 4096-byte pages, journal_mode=DELETE, synchronous=FULL, a 1000-page cache on both
// sides, prepared statements for SQLite. The engine single-user runs against SQLite's exclusive
// locking, the multi-user ones against its normal locking; scans run under one table lock, as
// the SQL layer holds it, and a lookup (the search and the read of the row) under one, as the
// table component's key search holds it.
//
//  - 1,000,000 rows (integer key, 20-character text, double) inserted in one transaction;
//  - point lookups by key, each its own read (single- and multi-user);
//  - range scans of 1,000 rows by key (and, for comparison only, the same scan on SQLite with
//    its rows behind an index, as the engine's are);
//  - a non-unique index on the text: built, looked up, walked in order (the engine collates,
//    SQLite compares bytes);
//  - BLOBs of 1 KB, 100 KB and 4 MB written (each its own commit) and read, uncompressed;
//  - single-row durable commits;
//  - one writer and three reader processes for 10 s: commits and lookups per second;
//  - compacting a file of the rows (a quarter of them deleted first) into a new file: the
//    database component's CompactDatabase against SQLite's VACUUM INTO;
//  - for information only (no minimum, SQLite has no counterpart): the inserts and the point
//    lookups on files enciphered with Rijndael (128), Blowfish and Twofish (256), beside the
//    same rows on the plain file.
//
// Rates are of wall time (the file's syncs are part of the work). Each pair prints the ratio of
// rates (engine over SQLite) beside its minimum, and the engine's
// allocations and pages read from the file per operation. Files go to a folder under TMPDIR (or
// /tmp), removed at the end. TRELM_DISKBENCH_ROWS changes the row count, TRELM_DISKBENCH_SECONDS
// the length of the process run, TRELM_DISKBENCH_ROUNDS how many times it runs;
// TRELM_DISKBENCH_SCALE=1 adds the resident-memory check (a table
// of the rows created, filled, walked and searched must grow the resident memory by less than
// 32 MB).
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchRates.h"
#include "DiskBench.h"
#include "engine/core/FieldTypes.h"
#include "engine/core/MemoryManager.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"
#include "engine/storage/DiskPageManager.h"

namespace {

using namespace qor;
using namespace bench;

int Rows() {
  const char* v = std::getenv("TRELM_DISKBENCH_ROWS");
  return v ? std::max(10000, std::atoi(v)) : 1000000;
}

int Seconds() {
  const char* v = std::getenv("TRELM_DISKBENCH_SECONDS");
  return v ? std::max(1, std::atoi(v)) : 10;
}

std::string EngineFile() {
  return Folder() + "/rows.qdb";
}
std::string SQLiteFile() {
  return Folder() + "/rows.db";
}

const std::vector<int>& Keys() {
  static const std::vector<int> keys = [] {
    std::vector<int> k(static_cast<size_t>(Rows()));
    for (size_t i = 0; i < k.size(); ++i) k[i] = int(i);
    std::shuffle(k.begin(), k.end(), std::mt19937(50));
    return k;
  }();
  return keys;
}

// ---- inserts ----

void BM_Engine_Insert(benchmark::State& state) {
  for (auto _ : state) {
    Guarded(state, [&] {
      state.PauseTiming();
      TEngineDb db(EngineFile(), false, true);
      CreateTable(db.session, "ROWS",
                  {{"K", aftInteger, 0}, {"T", aftString, 20}, {"V", aftDouble, 0}}, "K");
      TEngineTable t(db.session, "ROWS");
      TEngineCounters counters(db);
      state.ResumeTiming();
      db.session.StartTransaction();
      for (int k : Keys())
        if (!t.PostRow(k)) throw std::runtime_error("post refused");
      db.session.Commit(true);
      state.PauseTiming();
      counters.Report(state, double(Keys().size()));
      state.ResumeTiming();
    });
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Keys().size()));
}

// Inserts every key's row through `insert` in one transaction of the SQLite file; false when
// a row was refused.
bool InsertRows(TSQLite& s, TStatement& insert) {
  bool ok = true;
  s.Exec("BEGIN");
  for (int k : Keys()) {
    const std::string t = TextOf(k);
    sqlite3_bind_int(insert.get(), 1, k);
    sqlite3_bind_text(insert.get(), 2, t.data(), int(t.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(insert.get(), 3, k * 0.5);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) ok = false;
    sqlite3_reset(insert.get());
  }
  s.Exec("COMMIT");
  return ok;
}

void BM_SQLite_Insert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TSQLite s(SQLiteFile(), true, true);
    s.Exec("CREATE TABLE rows(k INTEGER PRIMARY KEY, t TEXT, v REAL)");
    TStatement insert = Statement(s, "INSERT INTO rows VALUES(?, ?, ?)");
    state.ResumeTiming();
    if (!InsertRows(s, insert)) state.SkipWithError("sqlite insert");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Keys().size()));
}

// ---- point lookups ----

// Runs `work` under one shared table lock of the cursor, as a statement holds it.
template <class F>
void UnderTableLock(TEngineTable& t, F&& work) {
  const bool locked = t.cursor->LockTable(ltS, 2250, 40, true);
  try {
    work();
  } catch (...) {
    if (locked) t.cursor->UnlockTable(ltS, true);
    throw;
  }
  if (locked) t.cursor->UnlockTable(ltS, true);
}

// One lookup: the search and the read of the row found, one read of the table under one shared
// lock, as the table component's key search makes it (and as one statement reads on SQLite's
// side).
bool LookUp(TEngineTable& t, int k) {
  bool found = false;
  UnderTableLock(t, [&] { found = t.SeekKey(k); });
  return found;
}

// Lookups on `file` (the plain file of the rows by default).
void EngineLookups(benchmark::State& state, bool multiUser, const std::string& file = EngineFile(),
                   const TQorPassword& password = {}) {
  Guarded(state, [&] {
    TEngineDb db(file, multiUser, false, password);
    TEngineTable t(db.session, "ROWS");
    t.cursor->SetIndexName("PK");
    std::mt19937 random(7);
    TEngineCounters counters(db);
    for (auto _ : state)
      if (!LookUp(t, int(random() % uint32_t(Rows())))) state.SkipWithError("key not found");
    counters.Report(state, double(state.iterations()));
  });
  state.SetItemsProcessed(int64_t(state.iterations()));
}
void BM_Engine_Lookup(benchmark::State& state) {
  EngineLookups(state, false);
}
void BM_Engine_LookupMultiUser(benchmark::State& state) {
  EngineLookups(state, true);
}

void SQLiteLookups(benchmark::State& state, bool exclusive) {
  TSQLite s(SQLiteFile(), exclusive, false);
  TStatement select = Statement(s, "SELECT t, v FROM rows WHERE k = ?");
  std::mt19937 random(7);
  for (auto _ : state) {
    sqlite3_bind_int(select.get(), 1, int(random() % uint32_t(Rows())));
    if (sqlite3_step(select.get()) != SQLITE_ROW) state.SkipWithError("sqlite lookup");
    benchmark::DoNotOptimize(sqlite3_column_text(select.get(), 0));
    sqlite3_reset(select.get());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
void BM_SQLite_Lookup(benchmark::State& state) {
  SQLiteLookups(state, true);
}
void BM_SQLite_LookupMultiUser(benchmark::State& state) {
  SQLiteLookups(state, false);
}

// ---- range scans ----

void BM_Engine_RangeScan(benchmark::State& state) {
  Guarded(state, [&] {
    TEngineDb db(EngineFile(), false, false);
    TEngineTable t(db.session, "ROWS");
    t.cursor->SetIndexName("PK");
    std::mt19937 random(8);
    TEngineCounters counters(db);
    for (auto _ : state) {
      const int from = int(random() % uint32_t(Rows() - 1000));
      UnderTableLock(t, [&] {
        if (!t.SeekKey(from, TQorSearchCondition::scGreaterEqual) || t.Next(999) != 999)
          state.SkipWithError("short range");
      });
    }
    counters.Report(state, double(state.iterations()) * 1000);
  });
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}

// Scans of 1,000 rows from random keys of the SQLite file's table.
void SQLiteRangeScans(benchmark::State& state, const std::string& file) {
  TSQLite s(file, true, false);
  TStatement select = Statement(s, "SELECT k, t, v FROM rows WHERE k >= ? ORDER BY k LIMIT 1000");
  std::mt19937 random(8);
  for (auto _ : state) {
    sqlite3_bind_int(select.get(), 1, int(random() % uint32_t(Rows() - 1000)));
    int n = 0;
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(select.get(), 1));
      ++n;
    }
    sqlite3_reset(select.get());
    if (n != 1000) state.SkipWithError("short range");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}

void BM_SQLite_RangeScan(benchmark::State& state) {
  SQLiteRangeScans(state, SQLiteFile());
}

// The same scan on SQLite in the engine's shape, for comparison (no minimum): the rows stored in
// insertion order (their rowids) behind a unique index on the key, so that the scan walks the
// index and reads each row from the table by its rowid, a random page per row as on the
// engine's side. The pair above compares with SQLite's table ordered by the key itself (an
// INTEGER PRIMARY KEY is the rowid), whose scan reads about ten neighbouring pages per 1,000
// rows.
std::string SQLiteIndexedFile() {
  return Folder() + "/indexed.db";
}

void BM_SQLite_RangeScanBehindIndex(benchmark::State& state) {
  static bool made = false;  // the benchmark runs this more than once
  if (!made) {
    made = true;
    TSQLite s(SQLiteIndexedFile(), true, true);
    s.Exec("CREATE TABLE rows(k INTEGER NOT NULL, t TEXT, v REAL)");
    TStatement insert = Statement(s, "INSERT INTO rows VALUES(?, ?, ?)");
    if (!InsertRows(s, insert)) state.SkipWithError("sqlite insert");
    s.Exec("CREATE UNIQUE INDEX rows_k ON rows(k)");
  }
  SQLiteRangeScans(state, SQLiteIndexedFile());
}

// ---- the non-unique text index ----

// The non-unique index on the text, case ignored.
void SetTextIndexDef(TQorIndexDef& def) {
  def.Name = "BYT";
  def.AssignByNames({"T"}, {"ASC"}, {"NOCASE"});
}

// The lookups and scans by the text index made when the build row did not run before them (a
// filtered run), outside the timing.
void EnsureTextIndex(TEngineTable& t) {
  if (t.cursor->GetIndexDefs().GetIndexDefByName("BYT") != nullptr) return;
  TQorIndexDef def;
  SetTextIndexDef(def);
  t.cursor->AddIndex(def);
}
void EnsureTextIndex(TSQLite& s) {
  s.Exec("CREATE INDEX IF NOT EXISTS byt ON rows(t)");
}

void BM_Engine_TextIndexBuild(benchmark::State& state) {
  for (auto _ : state) {
    Guarded(state, [&] {
      state.PauseTiming();
      TEngineDb db(EngineFile(), false, false);
      TEngineTable t(db.session, "ROWS");
      if (t.cursor->GetIndexDefs().GetIndexDefByName("BYT") != nullptr)
        t.cursor->DeleteIndex("BYT");
      TQorIndexDef def;
      SetTextIndexDef(def);
      TEngineCounters counters(db);
      state.ResumeTiming();
      t.cursor->AddIndex(def);
      state.PauseTiming();
      counters.Report(state, double(Rows()));
      state.ResumeTiming();
    });
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Rows());
}

void BM_SQLite_TextIndexBuild(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TSQLite s(SQLiteFile(), true, false);
    s.Exec("DROP INDEX IF EXISTS byt");
    state.ResumeTiming();
    s.Exec("CREATE INDEX byt ON rows(t)");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Rows());
}

void BM_Engine_TextLookup(benchmark::State& state) {
  Guarded(state, [&] {
    TEngineDb db(EngineFile(), false, false);
    TEngineTable t(db.session, "ROWS");
    EnsureTextIndex(t);
    t.cursor->SetIndexName("BYT");
    t.indexedField = 1;
    std::mt19937 random(9);
    TEngineCounters counters(db);
    for (auto _ : state) {
      TQorVariant v;
      v.SetAsAnsiString(TextOf(int(random() % uint32_t(Rows()))));
      if (!t.Seek(v, TQorSearchCondition::scEqual)) state.SkipWithError("text not found");
    }
    counters.Report(state, double(state.iterations()));
  });
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_SQLite_TextLookup(benchmark::State& state) {
  TSQLite s(SQLiteFile(), true, false);
  EnsureTextIndex(s);
  TStatement select = Statement(s, "SELECT k, v FROM rows WHERE t = ?");
  std::mt19937 random(9);
  for (auto _ : state) {
    const std::string text = TextOf(int(random() % uint32_t(Rows())));
    sqlite3_bind_text(select.get(), 1, text.data(), int(text.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(select.get()) != SQLITE_ROW) state.SkipWithError("sqlite text lookup");
    sqlite3_reset(select.get());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Engine_TextScan(benchmark::State& state) {
  Guarded(state, [&] {
    TEngineDb db(EngineFile(), false, false);
    TEngineTable t(db.session, "ROWS");
    EnsureTextIndex(t);
    t.cursor->SetIndexName("BYT");
    TEngineCounters counters(db);
    for (auto _ : state)
      UnderTableLock(t, [&] {
        t.cursor->InternalFirst();
        if (t.Next(Rows()) != Rows()) state.SkipWithError("short scan");
      });
    counters.Report(state, double(state.iterations()) * Rows());
  });
  state.SetItemsProcessed(int64_t(state.iterations()) * Rows());
}

void BM_SQLite_TextScan(benchmark::State& state) {
  TSQLite s(SQLiteFile(), true, false);
  EnsureTextIndex(s);
  TStatement select = Statement(s, "SELECT k, t, v FROM rows ORDER BY t");
  for (auto _ : state) {
    int n = 0;
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(select.get(), 1));
      ++n;
    }
    sqlite3_reset(select.get());
    if (n != Rows()) state.SkipWithError("short scan");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Rows());
}

// ---- BLOBs ----

constexpr int kBlobsPerRound = 8;

void BM_Engine_Blob(benchmark::State& state) {
  const auto size = size_t(state.range(0));
  const std::string bytes(size, 'b');
  std::string back(size, '\0');
  Guarded(state, [&] {
    const std::string file = Folder() + "/blobs.qdb";
    TEngineDb db(file, false, true);
    CreateTable(db.session, "BLOBS", {{"ID", aftInteger, 0}, {"B", aftBlob, 0}}, "ID");
    TEngineTable t(db.session, "BLOBS");
    t.cursor->SetIndexName("PK");
    int next = 0;
    TEngineCounters counters(db);
    for (auto _ : state) {
      const int first = next;
      for (int i = 0; i < kBlobsPerRound; ++i, ++next) {
        t.cursor->InternalInitRecord(t.current, true);
        std::memcpy(t.current + t.Offset(0), &next, 4);
        SetBitValue(false, 0, t.current);
        TQorStream* w = t.cursor->InternalCreateBlobStream(true, false, 1, bomWrite, false);
        if (w == nullptr || w->Write(bytes.data(), int32_t(size)) != int32_t(size))
          throw std::runtime_error("BLOB write");
        t.cursor->InternalPost(true);  // outside a transaction: its own commit
        if (t.cursor->ErrorCode != 0) throw std::runtime_error("BLOB post");
      }
      for (int i = first; i < next; ++i) {
        if (!t.SeekKey(i)) throw std::runtime_error("BLOB row missing");
        TQorStream* r = t.cursor->InternalCreateBlobStream(false, false, 1, bomRead, true);
        if (r == nullptr || r->Read(back.data(), int32_t(size)) != int32_t(size))
          throw std::runtime_error("BLOB read");
        t.cursor->InternalCloseBLOB(1);
      }
    }
    counters.Report(state, double(state.iterations()) * kBlobsPerRound);
  });
  state.SetItemsProcessed(int64_t(state.iterations()) * kBlobsPerRound);
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlobsPerRound * int64_t(size));
}

void BM_SQLite_Blob(benchmark::State& state) {
  const auto size = size_t(state.range(0));
  const std::string bytes(size, 'b');
  TSQLite s(Folder() + "/blobs.db", true, true);
  s.Exec("CREATE TABLE blobs(id INTEGER PRIMARY KEY, b BLOB)");
  TStatement insert = Statement(s, "INSERT INTO blobs VALUES(?, ?)");
  TStatement select = Statement(s, "SELECT b FROM blobs WHERE id = ?");
  int next = 0;
  for (auto _ : state) {
    const int first = next;
    for (int i = 0; i < kBlobsPerRound; ++i, ++next) {
      sqlite3_bind_int(insert.get(), 1, next);
      sqlite3_bind_blob(insert.get(), 2, bytes.data(), int(size), SQLITE_STATIC);
      if (sqlite3_step(insert.get()) != SQLITE_DONE) state.SkipWithError("sqlite blob insert");
      sqlite3_reset(insert.get());
    }
    for (int i = first; i < next; ++i) {
      sqlite3_bind_int(select.get(), 1, i);
      if (sqlite3_step(select.get()) != SQLITE_ROW ||
          size_t(sqlite3_column_bytes(select.get(), 0)) != size)
        state.SkipWithError("sqlite blob read");
      benchmark::DoNotOptimize(sqlite3_column_blob(select.get(), 0));
      sqlite3_reset(select.get());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBlobsPerRound);
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlobsPerRound * int64_t(size));
}

// ---- single-row durable commits ----

void BM_Engine_DurableCommit(benchmark::State& state) {
  Guarded(state, [&] {
    const std::string file = Folder() + "/commits.qdb";
    TEngineDb db(file, false, true);
    CreateTable(db.session, "ROWS",
                {{"K", aftInteger, 0}, {"T", aftString, 20}, {"V", aftDouble, 0}}, "K");
    TEngineTable t(db.session, "ROWS");
    int k = 0;
    TEngineCounters counters(db);
    for (auto _ : state)
      if (!t.PostRow(k++)) state.SkipWithError("post refused");
    counters.Report(state, double(state.iterations()));
  });
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_SQLite_DurableCommit(benchmark::State& state) {
  TSQLite s(Folder() + "/commits.db", true, true);
  s.Exec("CREATE TABLE rows(k INTEGER PRIMARY KEY, t TEXT, v REAL)");
  TStatement insert = Statement(s, "INSERT INTO rows VALUES(?, ?, ?)");
  int k = 0;
  for (auto _ : state) {
    const std::string t = TextOf(k);
    sqlite3_bind_int(insert.get(), 1, k);
    sqlite3_bind_text(insert.get(), 2, t.data(), int(t.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(insert.get(), 3, k * 0.5);
    ++k;
    if (sqlite3_step(insert.get()) != SQLITE_DONE) state.SkipWithError("sqlite insert");
    sqlite3_reset(insert.get());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// ---- one writer and three readers, each a process of its own ----
//
// Both sides run the same shape: the file is filled first, then four processes are forked; each
// opens the file, makes 1,000 lookups to warm its cache and reports ready; once all four are
// ready the parent gives them one start time and one end time (the monotonic clock is shared by
// the processes), so the writer and the readers overlap for the whole window on both sides and
// no process's start-up or warm-up is counted. Process 0 commits one row per statement, the
// others look rows up by key. A wait for the other side's lock pauses 1 ms at a time on both
// sides (the engine's lock waits look every millisecond; SQLite gets a busy handler doing the
// same, up to 60 s, in place of its busy timeout, whose pauses grow to 100 ms and let the
// writer's next commit shut a reader out again and again — its figure then depended on the
// phase the readers happened to wake in). An operation refused (SQLite's SQLITE_BUSY after the
// 60 s, any other result) is counted apart and not as done. The pair is run
// TRELM_DISKBENCH_ROUNDS times (3 by default), engine and SQLite alternately so that a change in
// the machine's load falls on both; each round is printed and the table shows the median ratio.

struct TProcessCount {
  int64_t done = -1, refused = 0;
};

struct TProcessRates {
  double commits = 0, lookups = 0;
  int64_t refused = 0;
  std::vector<int64_t> counts;
};

int Rounds() {
  const char* v = std::getenv("TRELM_DISKBENCH_ROUNDS");
  return v ? std::max(1, std::atoi(v)) : 3;
}

// The window a child runs in, handed over by the parent once every child is ready.
struct TWindow {
  int64_t startNs = 0, endNs = 0;
};

int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
      .count();
}

// Forks `count` children. Each runs `prepare(child)` (open and warm up), then waits for the common
// window and runs `step(child)` (true: an operation done, false: refused) until it ends. The
// counts by child; a child that failed or died counts -1.
std::vector<TProcessCount> RunTogether(int count, int seconds,
                                       const std::function<std::function<bool()>(int)>& prepare,
                                       const std::function<void()>& finish) {
  struct TChild {
    pid_t pid;
    int ready, go, result;
  };
  std::vector<TChild> children;
  for (int i = 0; i < count; ++i) {
    int ready[2], go[2], result[2];
    if (pipe(ready) != 0 || pipe(go) != 0 || pipe(result) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(go[1]);
      close(result[0]);
      for (const TChild& c : children) close(c.ready), close(c.go), close(c.result);
      TProcessCount n;
      try {
        const std::function<bool()> step = prepare(i);
        const char one = 1;
        TWindow w;
        if (write(ready[1], &one, 1) != 1 || read(go[0], &w, sizeof w) != sizeof w) _exit(2);
        while (MonotonicNs() < w.startNs) {
        }
        n.done = 0;
        while (MonotonicNs() < w.endNs)
          if (step())
            ++n.done;
          else
            ++n.refused;
        finish();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "process %d: %s\n", i, e.what());
        n.done = -1;
      }
      if (write(result[1], &n, sizeof n) != sizeof n) _exit(2);
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    close(result[1]);
    children.push_back({pid, ready[0], go[1], result[0]});
  }
  bool allReady = true;
  for (const TChild& c : children) {
    char one = 0;
    if (read(c.ready, &one, 1) != 1) allReady = false;
  }
  // Started 20 ms from now, so that every child has read its window before it begins.
  TWindow w;
  w.startNs = MonotonicNs() + 20'000'000;
  w.endNs = w.startNs + int64_t{seconds} * 1'000'000'000;
  if (!allReady) w.endNs = w.startNs;
  for (const TChild& c : children)
    if (write(c.go, &w, sizeof w) != sizeof w) std::abort();
  std::vector<TProcessCount> counts;
  for (const TChild& c : children) {
    TProcessCount n;
    if (read(c.result, &n, sizeof n) != sizeof n) n = TProcessCount{};
    close(c.ready);
    close(c.go);
    close(c.result);
    int status = 0;
    waitpid(c.pid, &status, 0);
    if (!allReady) n.done = -1;
    counts.push_back(n);
  }
  return counts;
}

TProcessRates RatesOf(const std::vector<TProcessCount>& counts, int seconds) {
  TProcessRates r;
  for (const TProcessCount& c : counts) {
    if (c.done < 0) return {};
    r.counts.push_back(c.done);
    r.refused += c.refused;
  }
  r.commits = double(counts[0].done) / seconds;
  for (size_t i = 1; i < counts.size(); ++i) r.lookups += double(counts[i].done) / seconds;
  return r;
}

constexpr int kProcessRows = 100000;
constexpr int kWarmUpLookups = 1000;

void MakeEngineSharedFile(const std::string& file) {
  TEngineDb db(file, true, true);
  CreateTable(db.session, "ROWS", {{"K", aftInteger, 0}, {"T", aftString, 20}, {"V", aftDouble, 0}},
              "K");
  TEngineTable t(db.session, "ROWS");
  db.session.StartTransaction();
  for (int k = 0; k < kProcessRows; ++k)
    if (!t.PostRow(k)) throw std::runtime_error("post refused");
  db.session.Commit(true);
}

TProcessRates EngineProcesses() {
  const std::string file = Folder() + "/shared.qdb";
  MakeEngineSharedFile(file);
  const int seconds = Seconds();
  // Kept alive in the child from its preparation to its exit.
  std::unique_ptr<TEngineDb> db;
  std::unique_ptr<TEngineTable> t;
  std::mt19937 random;
  int k = kProcessRows;
  const auto counts = RunTogether(
      4, seconds,
      [&](int i) -> std::function<bool()> {
        db = std::make_unique<TEngineDb>(file, true, false);
        t = std::make_unique<TEngineTable>(db->session, "ROWS");
        t->cursor->SetIndexName("PK");
        random.seed(uint32_t(i));
        auto lookUp = [&] {
          const int key = int(random() % kProcessRows);
          bool found = false;
          if (!t->cursor->LockTable(ltS, 2250, 40, true)) return false;
          try {
            found = t->SeekKey(key);
          } catch (...) {
            t->cursor->UnlockTable(ltS, true);
            throw;
          }
          t->cursor->UnlockTable(ltS, true);
          if (!found) throw std::runtime_error("lookup failed");
          return true;
        };
        for (int n = 0; n < kWarmUpLookups; ++n) lookUp();
        if (i == 0) return [&] { return t->PostRow(k++); };
        return lookUp;
      },
      [&] {
        t.reset();
        db.reset();
      });
  return RatesOf(counts, seconds);
}

// SQLite's wait for a lock, paused as the engine's lock waits look: 1 ms at a time, up to 60 s.
int BusyEveryMillisecond(void*, int tries) {
  if (tries >= 60000) return 0;
  usleep(1000);
  return 1;
}

TProcessRates SQLiteProcesses() {
  const std::string file = Folder() + "/shared.db";
  {
    TSQLite s(file, false, true);
    s.Exec("CREATE TABLE rows(k INTEGER PRIMARY KEY, t TEXT, v REAL)");
    TStatement insert = Statement(s, "INSERT INTO rows VALUES(?, ?, ?)");
    s.Exec("BEGIN");
    for (int k = 0; k < kProcessRows; ++k) SQLiteInsertRow(insert.get(), k);
    s.Exec("COMMIT");
  }
  const int seconds = Seconds();
  std::unique_ptr<TSQLite> s;
  TStatement insert(nullptr, sqlite3_finalize), select(nullptr, sqlite3_finalize);
  std::mt19937 random;
  int k = kProcessRows;
  const auto counts = RunTogether(
      4, seconds,
      [&](int i) -> std::function<bool()> {
        s = std::make_unique<TSQLite>(file, false, false);
        sqlite3_busy_handler(s->db, BusyEveryMillisecond, nullptr);
        insert = Statement(*s, "INSERT INTO rows VALUES(?, ?, ?)");
        select = Statement(*s, "SELECT t, v FROM rows WHERE k = ?");
        random.seed(uint32_t(i));
        auto lookUp = [&] {
          sqlite3_bind_int(select.get(), 1, int(random() % kProcessRows));
          const int rc = sqlite3_step(select.get());
          sqlite3_reset(select.get());
          if (rc == SQLITE_DONE) throw std::runtime_error("lookup failed");
          return rc == SQLITE_ROW;
        };
        for (int n = 0; n < kWarmUpLookups; ++n) lookUp();
        if (i == 0)
          return [&] {
            if (SQLiteInsertRow(insert.get(), k) != SQLITE_DONE) return false;
            ++k;
            return true;
          };
        return lookUp;
      },
      [&] {
        insert.reset();
        select.reset();
        s.reset();
      });
  return RatesOf(counts, seconds);
}

// ---- resident memory ----

int64_t Resident() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return int64_t{resident} * sysconf(_SC_PAGESIZE);
}

// A table of Rows() rows created, filled, walked and searched through the 1000-page cache;
// true when the resident memory grew by less than 32 MB.
bool ScaleRun() {
  const std::string file = Folder() + "/scale.qdb";
  const int64_t before = Resident();
  int64_t peak = before;
  try {
    TEngineDb db(file, false, true);
    CreateTable(db.session, "ROWS",
                {{"K", aftInteger, 0}, {"T", aftString, 20}, {"V", aftDouble, 0}}, "K");
    TEngineTable t(db.session, "ROWS");
    db.session.StartTransaction();
    for (int k : Keys())
      if (!t.PostRow(k)) throw std::runtime_error("post refused");
    db.session.Commit(true);
    peak = std::max(peak, Resident());
    t.cursor->InternalFirst();
    if (t.Next(Rows()) != Rows()) throw std::runtime_error("short walk");
    peak = std::max(peak, Resident());
    t.cursor->SetIndexName("PK");
    std::mt19937 random(5);
    for (int i = 0; i < 100000; ++i)
      if (!t.SeekKey(int(random() % uint32_t(Rows())))) throw std::runtime_error("not found");
    peak = std::max(peak, Resident());
  } catch (const std::exception& e) {
    std::printf("scale: failed: %s\n", e.what());
    return false;
  }
  std::filesystem::remove(file);
  const double grew = double(peak - before) / (1 << 20);
  std::printf(
      "scale: %d rows created, filled, walked and searched; resident memory grew by "
      "%.1f MB (limit 32 MB): %s\n",
      Rows(), grew, grew < 32 ? "ok" : "TOO MUCH");
  return grew < 32;
}

BENCHMARK(BM_Engine_Insert)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_Insert)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Engine_Lookup)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SQLite_Lookup)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Engine_LookupMultiUser)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SQLite_LookupMultiUser)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Engine_RangeScan)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SQLite_RangeScan)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SQLite_RangeScanBehindIndex)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Engine_TextIndexBuild)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_TextIndexBuild)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Engine_TextLookup)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SQLite_TextLookup)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Engine_TextScan)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLite_TextScan)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Engine_Blob)->UseRealTime()->Arg(1024)->Arg(102400)->Arg(4 << 20)->MinTime(2);
BENCHMARK(BM_SQLite_Blob)->UseRealTime()->Arg(1024)->Arg(102400)->Arg(4 << 20)->MinTime(2);
BENCHMARK(BM_Engine_DurableCommit)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SQLite_DurableCommit)->UseRealTime()->MinTime(2);

// ---- enciphered files, for information ----

std::string EncipheredFile(int algorithm) {
  return Folder() + "/rows-" + std::to_string(algorithm) + ".qdb";
}

TQorPassword EncipheredPassword(int algorithm) {
  return {"bench password", static_cast<TQorCryptoAlgorithm>(algorithm)};
}

// The rows in one transaction on a new enciphered file; the time of the work when asked.
void InsertEnciphered(benchmark::State* state, int algorithm) {
  TEngineDb db(EncipheredFile(algorithm), false, true, EncipheredPassword(algorithm));
  CreateTable(db.session, "ROWS", {{"K", aftInteger, 0}, {"T", aftString, 20}, {"V", aftDouble, 0}},
              "K");
  TEngineTable t(db.session, "ROWS");
  TEngineCounters counters(db);
  if (state) state->ResumeTiming();
  db.session.StartTransaction();
  for (int k : Keys())
    if (!t.PostRow(k)) throw std::runtime_error("post refused");
  db.session.Commit(true);
  if (state) {
    state->PauseTiming();
    counters.Report(*state, double(Keys().size()));
  }
}

bool& EncipheredMade(int algorithm) {
  static bool made[8] = {};
  return made[algorithm & 7];
}

void BM_Engine_EncipheredInsert(benchmark::State& state) {
  const int algorithm = int(state.range(0));
  for (auto _ : state) {
    Guarded(state, [&] {
      state.PauseTiming();
      InsertEnciphered(&state, algorithm);
      EncipheredMade(algorithm) = true;
      state.ResumeTiming();
    });
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Keys().size()));
}

void BM_Engine_EncipheredLookup(benchmark::State& state) {
  const int algorithm = int(state.range(0));
  // A filtered run makes the file outside the timing.
  if (!EncipheredMade(algorithm)) {
    Guarded(state, [&] {
      InsertEnciphered(nullptr, algorithm);
      EncipheredMade(algorithm) = true;
    });
  }
  EngineLookups(state, false, EncipheredFile(algorithm), EncipheredPassword(algorithm));
}

// Rijndael (128-bit key), Blowfish, Twofish (256-bit key).
BENCHMARK(BM_Engine_EncipheredInsert)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Arg(0)
    ->Arg(4)
    ->Arg(6);
BENCHMARK(BM_Engine_EncipheredLookup)->UseRealTime()->MinTime(2)->Arg(0)->Arg(4)->Arg(6);

// ---- compacting a file ----

std::string CompactSource(bool engine) {
  return Folder() + (engine ? "/compact.qdb" : "/compact.db");
}
std::string CompactTarget(bool engine) {
  return Folder() + (engine ? "/compacted.qdb" : "/compacted.db");
}

// The rows, then every fourth one deleted, on both sides (made once per run).
void MakeCompactSources() {
  static bool made = false;
  if (made) return;
  {
    TEngineDb db(CompactSource(true), false, true);
    CreateTable(db.session, "ROWS",
                {{"K", aftInteger, 0}, {"T", aftString, 20}, {"V", aftDouble, 0}}, "K");
    TEngineTable t(db.session, "ROWS");
    db.session.StartTransaction();
    for (int k : Keys())
      if (!t.PostRow(k)) throw std::runtime_error("post refused");
    db.session.Commit(true);
    t.cursor->SetIndexName("PK");
    db.session.StartTransaction();
    for (int k = 0; k < Rows(); k += 4) {
      if (!t.SeekKey(k)) throw std::runtime_error("row missing");
      t.cursor->InternalDelete();
      if (t.cursor->ErrorCode != 0) throw std::runtime_error("delete refused");
    }
    db.session.Commit(true);
  }
  {
    TSQLite s(CompactSource(false), true, true);
    s.Exec("CREATE TABLE rows(k INTEGER PRIMARY KEY, t TEXT, v REAL)");
    TStatement insert = Statement(s, "INSERT INTO rows VALUES(?, ?, ?)");
    if (!InsertRows(s, insert)) throw std::runtime_error("sqlite insert");
    s.Exec("DELETE FROM rows WHERE k % 4 = 0");
  }
  made = true;
}

void BM_Engine_Compact(benchmark::State& state) {
  for (auto _ : state) {
    Guarded(state, [&] {
      state.PauseTiming();
      MakeCompactSources();
      std::filesystem::remove(CompactTarget(true));
      TQorDatabase d;
      d.SetDatabaseName("COMPACT");
      d.SetDatabaseFileName(CompactSource(true));
      d.SilentMode = true;
      state.ResumeTiming();
      if (!d.CompactDatabase(CompactTarget(true))) throw std::runtime_error("not compacted");
    });
    if (state.error_occurred()) break;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Rows() - (Rows() + 3) / 4));
}

void BM_SQLite_VacuumInto(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    try {
      MakeCompactSources();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    std::filesystem::remove(CompactTarget(false));
    TSQLite s(CompactSource(false), true, false);
    state.ResumeTiming();
    s.Exec(("VACUUM INTO '" + CompactTarget(false) + "'").c_str());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Rows() - (Rows() + 3) / 4));
}

BENCHMARK(BM_Engine_Compact)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLite_VacuumInto)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  auto rate = [&](const std::string& prefix) {
    for (const auto& [name, perSecond] : relatorio.porSegundo)
      if (name.rfind(prefix + "/", 0) == 0 || name == prefix) return perSecond;
    return 0.0;
  };
  const struct {
    const char *what, *engine, *sqlite;
    double minimum;
  } pairs[] = {
      {"insert in one transaction", "BM_Engine_Insert", "BM_SQLite_Insert", 0.5},
      {"point lookups", "BM_Engine_Lookup", "BM_SQLite_Lookup", 0.5},
      {"point lookups, multi-user", "BM_Engine_LookupMultiUser", "BM_SQLite_LookupMultiUser", 0.3},
      {"range scans of 1,000 rows", "BM_Engine_RangeScan", "BM_SQLite_RangeScan", 0.5},
      {"text index build", "BM_Engine_TextIndexBuild", "BM_SQLite_TextIndexBuild", 0.4},
      {"text index lookups", "BM_Engine_TextLookup", "BM_SQLite_TextLookup", 0.4},
      {"text index ordered scan", "BM_Engine_TextScan", "BM_SQLite_TextScan", 0.4},
      {"1 KB BLOBs written and read", "BM_Engine_Blob/1024", "BM_SQLite_Blob/1024", 0.5},
      {"100 KB BLOBs written and read", "BM_Engine_Blob/102400", "BM_SQLite_Blob/102400", 0.5},
      {"4 MB BLOBs written and read", "BM_Engine_Blob/4194304", "BM_SQLite_Blob/4194304", 0.5},
      {"single-row durable commits", "BM_Engine_DurableCommit", "BM_SQLite_DurableCommit", 0.6},
      {"compact into a new file", "BM_Engine_Compact", "BM_SQLite_VacuumInto", 0.3},
  };
  std::printf("\n%-32s %14s %14s %8s %8s\n", "workload", "engine/s", "SQLite/s", "ratio",
              "minimum");
  for (const auto& p : pairs) {
    const double a = rate(p.engine), b = rate(p.sqlite);
    if (b > 0)
      std::printf("%-32s %14.0f %14.0f %8.3f %8.1f%s\n", p.what, a, b, a / b, p.minimum,
                  a <= 0              ? "  (engine failed)"
                  : a / b < p.minimum ? "  BELOW"
                                      : "");
  }
  // For information: the enciphered files' rates over the plain file's (no minimum).
  const struct {
    const char *what, *enciphered, *plain;
  } enciphered[] = {
      {"insert, Rijndael-128 file", "BM_Engine_EncipheredInsert/0", "BM_Engine_Insert"},
      {"insert, Blowfish file", "BM_Engine_EncipheredInsert/4", "BM_Engine_Insert"},
      {"insert, Twofish-256 file", "BM_Engine_EncipheredInsert/6", "BM_Engine_Insert"},
      {"lookups, Rijndael-128 file", "BM_Engine_EncipheredLookup/0", "BM_Engine_Lookup"},
      {"lookups, Blowfish file", "BM_Engine_EncipheredLookup/4", "BM_Engine_Lookup"},
      {"lookups, Twofish-256 file", "BM_Engine_EncipheredLookup/6", "BM_Engine_Lookup"},
  };
  for (const auto& e : enciphered) {
    const double a = rate(e.enciphered), b = rate(e.plain);
    if (a > 0)
      std::printf("%-32s %14.0f %14s %8s %8s  (for information: %s)\n", e.what, a, "-", "-", "-",
                  b > 0 ? ("the plain file's rate x " + std::to_string(a / b)).c_str()
                        : "the plain file's row did not run");
  }
  if (const double a = rate("BM_Engine_RangeScan"), b = rate("BM_SQLite_RangeScanBehindIndex");
      b > 0)
    std::printf("%-32s %14.0f %14.0f %8.3f %8s  (SQLite's rows behind an index, as the engine's)\n",
                "range scans, rows behind index", a, b, a / b, "-");
  // The process run is no benchmark of the library: it forks, so it runs once, last.
  if (std::getenv("TRELM_DISKBENCH_NO_PROCESSES") == nullptr) {
    // Each round's engine and SQLite runs follow each other: their ratio is taken within the
    // round, and the table shows the median round's (the disk's sync time, which the commits
    // and so the readers' turns follow on both sides, drifts from round to round on a shared
    // machine).
    std::vector<double> ec, el, sc, sl, rc, rl;
    auto median = [](std::vector<double> v) {
      if (v.empty()) return 0.0;
      std::sort(v.begin(), v.end());
      return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    auto show = [](const char* side, int round, const TProcessRates& r) {
      std::printf("processes, round %d, %-6s: commits/s %7.1f  lookups/s %9.1f  refused %lld  (",
                  round, side, r.commits, r.lookups, static_cast<long long>(r.refused));
      for (size_t i = 0; i < r.counts.size(); ++i)
        std::printf("%s%lld", i ? " " : "", static_cast<long long>(r.counts[i]));
      std::printf(" by process)\n");
    };
    for (int round = 1; round <= Rounds(); ++round) {
      TProcessRates e, s;
      try {
        e = EngineProcesses();
      } catch (const std::exception& x) {
        std::printf("processes: engine failed: %s\n", x.what());
      }
      show("engine", round, e);
      s = SQLiteProcesses();
      show("SQLite", round, s);
      ec.push_back(e.commits), el.push_back(e.lookups);
      sc.push_back(s.commits), sl.push_back(s.lookups);
      rc.push_back(s.commits > 0 ? e.commits / s.commits : 0.0);
      rl.push_back(s.lookups > 0 ? e.lookups / s.lookups : 0.0);
      std::printf("processes, round %d, ratios: commits %.3f  lookups %.3f\n", round, rc.back(),
                  rl.back());
    }
    std::printf("%-32s %14.0f %14.0f %8.3f %8.1f  (median ratio of %d rounds)\n",
                "1 writer + 3 readers: commits", median(ec), median(sc), median(rc), 0.5, Rounds());
    std::printf("%-32s %14.0f %14.0f %8.3f %8.1f  (median ratio of %d rounds)\n",
                "1 writer + 3 readers: lookups", median(el), median(sl), median(rl), 0.5, Rounds());
  }
  if (std::getenv("TRELM_DISKBENCH_SCALE") != nullptr && !ScaleRun()) return 2;
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return 0;
}
