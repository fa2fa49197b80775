// Posts through the local cursor beside SQLite with prepared statements, in the same run:
//
//  - 1,000,000 rows of an integer key (unique index), a 20-character text and a double inserted
//    in one transaction: into a MEMORY table against ":memory:", and into a database file
//    against a SQLite file (4096-byte pages, journal_mode=DELETE, synchronous=FULL);
//  - single rows posted outside a transaction, each made durable on its own, against autocommit
//    INSERTs on the SQLite file;
//  - two processes posting rows of their own (distinct keys) for 10 s on one shared file, against
//    two SQLite processes on one file (normal locking, busy timeout).
//
// The engine's files are multi-user, as the workstation opens them. Prints each ratio (engine
// rows per second over SQLite's) beside its minimum, and the engine's allocations per post.
// Files go to a folder under TMPDIR (or /tmp), removed at the end; TRELM_CURSORBENCH_SECONDS
// changes the length of the process run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchRates.h"
#include "bench/DiskBench.h"
#include "engine/core/FieldTypes.h"
#include "engine/core/MemoryManager.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"

namespace {

using namespace qor;
using namespace bench;

constexpr int kRows = 1000000;

const std::vector<int>& Keys() {
  static const std::vector<int> keys = [] {
    std::vector<int> k(kRows);
    for (int i = 0; i < kRows; ++i) k[size_t(i)] = i;
    std::shuffle(k.begin(), k.end(), std::mt19937(53));
    return k;
  }();
  return keys;
}

// A MEMORY table "BENCH" made and opened through a local cursor of a connected session.
struct TLocalTable {
  TQorLocalSession session;
  std::unique_ptr<TQorLocalCursor> cursor;
  uint8_t* current = nullptr;
  int32_t keyAt = 0, textAt = 0, valueAt = 0;

  TLocalTable() {
    session.DatabaseName = "MEMORY";
    session.SetConnected(true);
    TQorLocalCursor maker(&session);
    maker.TableName = "BENCH";
    TQorFieldDefs defs;
    const std::tuple<const char*, TQorAdvancedFieldType, int32_t> fields[] = {
        {"K", aftInteger, 0}, {"T", aftString, 20}, {"V", aftDouble, 0}};
    for (const auto& [name, type, size] : fields) {
      TQorFieldDef& f = defs.AddCreated();
      f.Name = name;
      f.SetFieldDefDataType(type, size);
    }
    TQorIndexDefs indexes;
    TQorConstraintDefs constraints;
    maker.CreateTable(defs, indexes, constraints);
    cursor = std::make_unique<TQorLocalCursor>(&session);
    cursor->TableName = "BENCH";
    cursor->OpenTableByFieldDefs(defs, indexes, constraints);
    cursor->InternalInitFieldDefs();
    TQorIndexDef pk;
    pk.Name = "PK";
    pk.AssignByNames({"K"}, {"ASC"}, {"CASE"});
    pk.Unique = true;
    cursor->AddIndex(pk);
    current = cursor->AllocateRecordBuffer();
    cursor->CurrentRecordBuffer = current;
    keyAt = cursor->FieldDefs.GetDef(0).MemoryOffset;
    textAt = cursor->FieldDefs.GetDef(1).MemoryOffset;
    valueAt = cursor->FieldDefs.GetDef(2).MemoryOffset;
  }
  ~TLocalTable() {
    cursor->CurrentRecordBuffer = nullptr;
    cursor->FreeRecordBuffer(current);
    cursor->CloseTable();
    cursor->DeleteTable();
    session.SetConnected(false);
  }
  bool Post(int key) {
    cursor->InternalInitRecord(current, true);
    const std::string t = TextOf(key);
    const double v = key * 0.5;
    std::memcpy(current + keyAt, &key, 4);
    std::memcpy(current + textAt, t.c_str(), t.size() + 1);
    std::memcpy(current + valueAt, &v, 8);
    for (int32_t f = 0; f < 3; ++f) SetBitValue(false, f, current);
    cursor->InternalPost(true);
    return cursor->ErrorCode == 0;
  }
};

void BM_Engine_MemoryInsert(benchmark::State& state) {
  double rows = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<TLocalTable>();
    const uint64_t before = EngineMemoryManager().AllocationCount();
    state.ResumeTiming();
    t->session.StartTransaction();
    for (int k : Keys())
      if (!t->Post(k)) state.SkipWithError("post refused");
    t->session.Commit(true);
    state.PauseTiming();
    allocs += EngineMemoryManager().AllocationCount() - before;
    rows += kRows;
    t.reset();
    state.ResumeTiming();
  }
  state.counters["engine_allocs_per_post"] = double(allocs) / rows;
  state.SetItemsProcessed(int64_t(rows));
}

void BM_SQLite_MemoryInsert(benchmark::State& state) {
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "PRAGMA page_size=4096", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, t TEXT, v REAL)", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int k : Keys()) {
      const std::string t = TextOf(k);
      sqlite3_bind_int(insert, 1, k);
      sqlite3_bind_text(insert, 2, t.data(), int(t.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, k * 0.5);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("sqlite insert");
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.ResumeTiming();
    rows += kRows;
  }
  state.SetItemsProcessed(rows);
}

// ---- a database file against a SQLite file ----

// The table of the file runs: the key (unique), its text, a double.
void CreateRows(TQorLocalSession& session) {
  CreateTable(session, "ROWS", {{"K", aftInteger, 0}, {"T", aftString, 20}, {"V", aftDouble, 0}},
              "K");
}
void CreateRows(TSQLite& s) {
  s.Exec("CREATE TABLE rows(k INTEGER PRIMARY KEY, t TEXT, v REAL)");
}

void BM_Engine_FileInsert(benchmark::State& state) {
  for (auto _ : state) {
    Guarded(state, [&] {
      state.PauseTiming();
      TEngineDb db(Folder() + "/insert.qdb", true, true);
      CreateRows(db.session);
      TEngineTable t(db.session, "ROWS");
      TEngineCounters counters(db);
      state.ResumeTiming();
      db.session.StartTransaction();
      for (int k : Keys())
        if (!t.PostRow(k)) throw std::runtime_error("post refused");
      db.session.Commit(true);
      state.PauseTiming();
      counters.Report(state, double(kRows));
      state.ResumeTiming();
    });
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void BM_SQLite_FileInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TSQLite s(Folder() + "/insert.db", false, true);
    CreateRows(s);
    TStatement insert = Statement(s, "INSERT INTO rows VALUES(?, ?, ?)");
    state.ResumeTiming();
    s.Exec("BEGIN");
    for (int k : Keys())
      if (SQLiteInsertRow(insert.get(), k) != SQLITE_DONE) state.SkipWithError("sqlite insert");
    s.Exec("COMMIT");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

// Each post outside a transaction is made durable before it returns.
void BM_Engine_DurablePost(benchmark::State& state) {
  Guarded(state, [&] {
    TEngineDb db(Folder() + "/posts.qdb", true, true);
    CreateRows(db.session);
    TEngineTable t(db.session, "ROWS");
    int k = 0;
    TEngineCounters counters(db);
    for (auto _ : state)
      if (!t.PostRow(k++)) state.SkipWithError("post refused");
    counters.Report(state, double(state.iterations()));
  });
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_SQLite_AutocommitInsert(benchmark::State& state) {
  TSQLite s(Folder() + "/posts.db", false, true);
  CreateRows(s);
  TStatement insert = Statement(s, "INSERT INTO rows VALUES(?, ?, ?)");
  int k = 0;
  for (auto _ : state)
    if (SQLiteInsertRow(insert.get(), k++) != SQLITE_DONE) state.SkipWithError("sqlite insert");
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// ---- two processes posting rows of their own on one file ----

int Seconds() {
  const char* v = std::getenv("TRELM_CURSORBENCH_SECONDS");
  return v ? std::max(1, std::atoi(v)) : 10;
}

// Child i posts the keys i, i + 2, i + 4, ...: no two posts meet on a row.
constexpr int kProcesses = 2;

// Posts per second of both processes together; 0 when a process failed.
double EngineProcesses() {
  const std::string file = Folder() + "/shared.qdb";
  {
    TEngineDb db(file, true, true);
    CreateRows(db.session);
  }
  const int seconds = Seconds();
  const auto counts = RunProcesses(kProcesses, [&](int i) -> int64_t {
    TEngineDb db(file, true, false);
    TEngineTable t(db.session, "ROWS");
    const auto until = SteadyClock::now() + std::chrono::seconds(seconds);
    int64_t n = 0;
    for (int k = i; SteadyClock::now() < until; k += kProcesses, ++n)
      if (!t.PostRow(k)) throw std::runtime_error("post refused");
    return n;
  });
  double total = 0;
  for (int64_t c : counts) {
    if (c < 0) return 0;
    total += double(c);
  }
  return total / seconds;
}

double SQLiteProcesses() {
  const std::string file = Folder() + "/shared.db";
  {
    TSQLite s(file, false, true);
    CreateRows(s);
  }
  const int seconds = Seconds();
  const auto counts = RunProcesses(kProcesses, [&](int i) -> int64_t {
    TSQLite s(file, false, false);
    TStatement insert = Statement(s, "INSERT INTO rows VALUES(?, ?, ?)");
    const auto until = SteadyClock::now() + std::chrono::seconds(seconds);
    int64_t n = 0;
    for (int k = i; SteadyClock::now() < until;)
      if (SQLiteInsertRow(insert.get(), k) == SQLITE_DONE) k += kProcesses, ++n;
    return n;
  });
  double total = 0;
  for (int64_t c : counts) total += double(std::max<int64_t>(c, 0));
  return total / seconds;
}

BENCHMARK(BM_Engine_MemoryInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLite_MemoryInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Engine_FileInsert)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_FileInsert)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Engine_DurablePost)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SQLite_AutocommitInsert)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  const struct {
    const char *what, *engine, *sqlite;
    double minimum;
  } pairs[] = {
      {"MEMORY: 1,000,000 inserts, 1 txn", "BM_Engine_MemoryInsert", "BM_SQLite_MemoryInsert", 0.4},
      {"file: 1,000,000 inserts, 1 txn", "BM_Engine_FileInsert", "BM_SQLite_FileInsert", 0.4},
      {"file: durable single-row posts", "BM_Engine_DurablePost", "BM_SQLite_AutocommitInsert",
       0.5},
  };
  auto rate = [&](const std::string& prefix) {
    for (const auto& [name, perSecond] : relatorio.porSegundo)
      if (name.rfind(prefix, 0) == 0) return perSecond;
    return 0.0;
  };
  std::printf("\n%-36s %14s %14s %8s %8s\n", "workload", "engine/s", "SQLite/s", "ratio",
              "minimum");
  for (const auto& p : pairs) {
    const double e = rate(p.engine), q = rate(p.sqlite);
    if (q > 0)
      std::printf("%-36s %14.0f %14.0f %8.3f %8.1f%s\n", p.what, e, q, e / q, p.minimum,
                  e <= 0              ? "  (engine failed)"
                  : e / q < p.minimum ? "  BELOW"
                                      : "");
  }
  // Forking is no benchmark of the library: the process run goes once, last.
  if (std::getenv("TRELM_CURSORBENCH_NO_PROCESSES") == nullptr) {
    double e = 0;
    try {
      e = EngineProcesses();
    } catch (const std::exception& x) {
      std::printf("processes: engine failed: %s\n", x.what());
    }
    const double q = SQLiteProcesses();
    std::printf("%-36s %14.0f %14.0f %8.3f %8.1f%s\n", "file: 2 processes, distinct rows", e, q,
                q > 0 ? e / q : 0.0, 0.5, q > 0 && e / q < 0.5 ? "  BELOW" : "");
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return 0;
}
