// The table component beside SQLite in the same run, with prepared statements over the same
// rows: a MEMORY table against ":memory:", and a table of a database file against an SQLite file
// (synchronous=FULL, 4096-byte pages, journal_mode=DELETE), the files in TMPDIR:
//  - walking 1,000,000 rows in index order with First/Next and FieldByName(...).AsInteger,
//    against stepping SELECT ... ORDER BY the indexed column (minimum ratio 0.5);
//  - Append/Post of 100,000 rows in one transaction, against a prepared INSERT (minimum 0.4);
//  - 10,000 Locate calls on an indexed column, against SELECT ... WHERE by key (minimum 0.3).
// Each prints the ratio (table rows or calls per second over SQLite's) and the engine's
// allocations per row or call.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchRates.h"
#include "engine/core/MemoryManager.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"

namespace {

using namespace qor;

// Times the same three workloads on the table component and on SQLite, then prints one rate
// against the other. Both sides take their rows from NameOf and from Shuffled with the same seed,
// so they store equal data in an equal order. TBenchTable and TSQLiteTable each build an empty
// table and offer a Fill that runs in one transaction; the benchmarks fill them, time the loop and
// sum Valor so that the reads have a use. The benchmark argument selects memory (0) or file (1),
// and main pairs the results by name and argument.
constexpr int kWalkRows = 1000000;
constexpr int kAppendRows = 100000;
constexpr int kLocateRows = 10000;
// Equal to kLocateRows, so one iteration looks up each stored key exactly once.
constexpr int kLocates = 10000;

// Gives 1000 distinct texts: 1234 becomes "Nome 234". For the keys used here the longest result
// has 8 characters, within the 20 of the Nome column.
std::string NameOf(int i) {
  return "Nome " + std::to_string(i % 1000);
}

// Keys 0 .. n-1 in a fixed shuffled order.
std::vector<int> Shuffled(int n, unsigned seed) {
  // The result is a permutation, with no key repeated, which the unique index on Id requires. The
  // same n and seed give the same order on each call in a run, so both engines can be given
  // identical input.
  std::vector<int> keys(size_t(n), 0);
  for (int i = 0; i < n; ++i) keys[size_t(i)] = i;
  std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
  return keys;
}

// A path in TMPDIR for this process.
std::string TempPath(const std::string& name) {
  // An unset or empty TMPDIR falls back to /tmp. The process id keeps runs at the same time apart:
  // process 4242 with name "a.qdb" gets "/tmp/trelm_bench_4242_a.qdb".
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/trelm_bench_" +
         std::to_string(getpid()) + "_" + name;
}

// A database file of its own, made on construction and deleted on destruction.
struct TBenchFile {
  TQorDatabase database;
  explicit TBenchFile(const std::string& name) {
    database.SetDatabaseName(name);
    database.SetDatabaseFileName(TempPath(name + ".qdb"));
    // Set before CreateDatabase so that the file is made with this page size, the same as on the
    // SQLite side.
    database.PageSize = 4096;
    database.CreateDatabase();
    database.Open();
  }
  ~TBenchFile() {
    database.Close();
    database.DeleteDatabase();
  }
};

// A table of Id (indexed), Nome and Valor through the table component: in MEMORY, or in a
// database file of its own when `onFile`.
struct TBenchTable {
  // Declared before the table, so it is destroyed after it: the database is closed and its file
  // deleted only once the table object is gone. Stays null for a MEMORY table.
  std::unique_ptr<TBenchFile> file;
  TQorTable table;
  TBenchTable(const std::string& name, bool onFile) {
    if (onFile) file = std::make_unique<TBenchFile>(name + "_DB");
    // The name must equal the one given to TBenchFile above, since the table refers to its
    // database by name alone.
    table.SetDatabaseName(onFile ? name + "_DB" : "MEMORY");
    table.SetTableName(name);
    table.AdvFieldDefs().Add("Id", aftInteger, 0, true);
    table.AdvFieldDefs().Add("Nome", aftString, 20);
    table.AdvFieldDefs().Add("Valor", aftInteger);
    table.AdvIndexDefs().Add("ById", "Id", db::ixUnique);
    table.CreateTable();
    table.Open();
  }
  // Runs before the members are destroyed, so the table is closed and deleted while its database
  // is still open.
  ~TBenchTable() {
    table.Close();
    table.SetIndexName("");
    table.DeleteTable();
  }
  TBenchTable(const TBenchTable&) = delete;
  TBenchTable& operator=(const TBenchTable&) = delete;
  void Append(int id) {
    table.Append();
    table.FieldByName("Id").SetAsInteger(id);
    table.FieldByName("Nome").SetAsString(NameOf(id));
    // Valor is derived from the key and lies in 0 to 96, as in TSQLiteTable::Insert: key 100
    // stores 3 on both sides.
    table.FieldByName("Valor").SetAsInteger(id % 97);
    table.Post();
  }
  // Rows with the keys in the given order, in one transaction.
  void Fill(const std::vector<int>& keys) {
    // Taken from the table, so the same code serves MEMORY and a database file. The commit is
    // inside Fill and therefore inside the time that the append benchmark measures.
    TQorDatabase* database = table.Database();
    database->StartTransaction();
    for (int id : keys) Append(id);
    database->Commit();
  }
};

// An SQLite table of the same columns with an index on Id: in ":memory:", or in a file of its
// own when `onFile` (synchronous=FULL, 4096-byte pages, journal_mode=DELETE).
struct TSQLiteTable {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  std::string path;
  explicit TSQLiteTable(bool onFile) {
    if (onFile) {
      // The counter gives each file made by this process its own name: sqlite_1.db, then
      // sqlite_2.db. A leftover of the same name is removed first, because CREATE TABLE would fail
      // on a file that already holds t.
      path = TempPath("sqlite_" + std::to_string(++made) + ".db");
      std::remove(path.c_str());
    }
    sqlite3_open(onFile ? path.c_str() : ":memory:", &db);
    // These come before CREATE TABLE because SQLite fixes the page size when it first writes the
    // database.
    if (onFile)
      sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL",
                   nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE t(Id INTEGER NOT NULL, Nome TEXT, Valor INTEGER)", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db, "CREATE UNIQUE INDEX ById ON t(Id)", nullptr, nullptr, nullptr);
    // Prepared last, since SQLite resolves the table name while preparing. The one statement then
    // serves each Insert.
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
  }
  ~TSQLiteTable() {
    // The statement goes before the connection: sqlite3_close refuses to close while a prepared
    // statement is outstanding.
    sqlite3_finalize(insert);
    sqlite3_close(db);
    // The path is empty for ":memory:", which has no files to delete.
    if (!path.empty()) {
      std::remove(path.c_str());
      std::remove((path + "-journal").c_str());
    }
  }
  TSQLiteTable(const TSQLiteTable&) = delete;
  TSQLiteTable& operator=(const TSQLiteTable&) = delete;
  static inline int made = 0;
  bool Insert(int id) {
    const std::string name = NameOf(id);
    sqlite3_bind_int(insert, 1, id);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on the local
    // string.
    sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, id % 97);
    const bool ok = sqlite3_step(insert) == SQLITE_DONE;
    // The result is kept before the reset, which must happen before the next row can be bound to
    // the same statement.
    sqlite3_reset(insert);
    return ok;
  }
  void Fill(const std::vector<int>& keys) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int id : keys) Insert(id);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
};

void BM_Table_WalkInIndexOrder(benchmark::State& state) {
  const bool onFile = state.range(0) != 0;
  TBenchTable t("BENCH_WALK", onFile);
  t.Fill(Shuffled(kWalkRows, 1));
  // Chosen after the rows are in, so First and Next follow Id although the rows were appended in
  // shuffled order.
  t.table.SetIndexName("ById");
  int64_t sum = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    // Read around the walk alone, so the fill's allocations are left out of the count.
    const uint64_t before = EngineMemoryManager().AllocationCount();
    for (t.table.First(); !t.table.Eof(); t.table.Next())
      sum += t.table.FieldByName("Valor").AsInteger();
    allocs += EngineMemoryManager().AllocationCount() - before;
  }
  benchmark::DoNotOptimize(sum);
  // One item is one row, so the reported rate is rows per second whatever number of iterations the
  // library picks.
  state.SetItemsProcessed(state.iterations() * kWalkRows);
  state.counters["engine_allocs_per_row"] = double(allocs) / double(state.iterations() * kWalkRows);
}

void BM_SQLite_WalkOrderBy(benchmark::State& state) {
  TSQLiteTable s(state.range(0) != 0);
  s.Fill(Shuffled(kWalkRows, 1));
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(s.db, "SELECT Valor FROM t ORDER BY Id", -1, &select, nullptr);
  int64_t sum = 0;
  for (auto _ : state) {
    while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int(select, 0);
    // Puts the finished statement back at its start, so the next iteration walks the rows again
    // without preparing.
    sqlite3_reset(select);
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(select);
  state.SetItemsProcessed(state.iterations() * kWalkRows);
}

void BM_Table_AppendPost(benchmark::State& state) {
  const bool onFile = state.range(0) != 0;
  const std::vector<int> keys = Shuffled(kAppendRows, 2);
  uint64_t allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<TBenchTable>("BENCH_APPEND", onFile);
    // Taken after the table has been created, so only the allocations made from here on are
    // counted. Creating the table, checking the count and tearing down are all outside the timing.
    const uint64_t before = EngineMemoryManager().AllocationCount();
    state.ResumeTiming();
    t->Fill(keys);
    state.PauseTiming();
    allocs += EngineMemoryManager().AllocationCount() - before;
    // Guards the rate: SetItemsProcessed assumes that kAppendRows rows went in on each iteration.
    if (t->table.RecordCount() != kAppendRows) state.SkipWithError("rows missing");
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAppendRows);
  state.counters["engine_allocs_per_row"] =
      double(allocs) / double(state.iterations() * kAppendRows);
}

void BM_SQLite_Insert(benchmark::State& state) {
  const bool onFile = state.range(0) != 0;
  const std::vector<int> keys = Shuffled(kAppendRows, 2);
  for (auto _ : state) {
    state.PauseTiming();
    // A new table for each iteration, because inserting the same keys twice would break the unique
    // index.
    auto s = std::make_unique<TSQLiteTable>(onFile);
    state.ResumeTiming();
    s->Fill(keys);
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAppendRows);
}

void BM_Table_Locate(benchmark::State& state) {
  const bool onFile = state.range(0) != 0;
  TBenchTable t("BENCH_LOCATE", onFile);
  t.Fill(Shuffled(kLocateRows, 3));
  // A different seed from the fill, so the lookups do not follow the order in which the rows were
  // inserted.
  const std::vector<int> wanted = Shuffled(kLocates, 4);
  int64_t sum = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    const uint64_t before = EngineMemoryManager().AllocationCount();
    for (int k : wanted) {
      // The remainder keeps the key among the stored ones if kLocates is ever raised above
      // kLocateRows: 12345 would look up 2345. With equal constants it changes nothing.
      if (!t.table.Locate("Id", k % kLocateRows, 0)) state.SkipWithError("key not found");
      sum += t.table.FieldByName("Valor").AsInteger();
    }
    allocs += EngineMemoryManager().AllocationCount() - before;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kLocates);
  state.counters["engine_allocs_per_call"] = double(allocs) / double(state.iterations() * kLocates);
}

void BM_SQLite_SelectByKey(benchmark::State& state) {
  TSQLiteTable s(state.range(0) != 0);
  s.Fill(Shuffled(kLocateRows, 3));
  const std::vector<int> wanted = Shuffled(kLocates, 4);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(s.db, "SELECT Id, Nome, Valor FROM t WHERE Id = ?", -1, &select, nullptr);
  int64_t sum = 0;
  for (auto _ : state) {
    for (int k : wanted) {
      sqlite3_bind_int(select, 1, k % kLocateRows);
      if (sqlite3_step(select) != SQLITE_ROW) state.SkipWithError("key not found");
      sum += sqlite3_column_int(select, 2);
      // Needed before the next key can be bound; the column has to be read first, while the row is
      // still current.
      sqlite3_reset(select);
    }
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(select);
  state.SetItemsProcessed(state.iterations() * kLocates);
}

// The argument becomes part of the benchmark's name, as in "BM_Table_Locate/1", and main looks the
// results up by that full name.
BENCHMARK(BM_Table_WalkInIndexOrder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_WalkOrderBy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_AppendPost)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Insert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_Locate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_SelectByKey)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  const struct {
    const char* what;
    const char* table;
    const char* sqlite;
    double minimum;
  } workloads[] = {
      {"walk 1,000,000 rows in index order", "BM_Table_WalkInIndexOrder", "BM_SQLite_WalkOrderBy",
       0.5},
      {"Append/Post 100,000 rows in one transaction", "BM_Table_AppendPost", "BM_SQLite_Insert",
       0.4},
      {"10,000 Locate calls on an indexed column", "BM_Table_Locate", "BM_SQLite_SelectByKey", 0.3},
  };
  const struct {
    const char* arg;
    const char* where;
  } places[] = {{"/0", "MEMORY against :memory:"}, {"/1", "a file against a file"}};
  for (const auto& place : places)
    for (const auto& p : workloads) {
      const double table = relatorio.Taxa(std::string(p.table) + place.arg);
      const double sqlite = relatorio.Taxa(std::string(p.sqlite) + place.arg);
      // A rate that is not positive prints no line, which also keeps zero out of the division. The
      // minimum is only shown beside the ratio: 600,000/s against 1,000,000/s prints 0.600, and
      // the exit code is 0 whatever the ratio.
      if (table > 0 && sqlite > 0)
        std::printf("%s, %s: table %.0f/s, SQLite %.0f/s, ratio = %.3f (minimum %.1f)\n", p.what,
                    place.where, table, sqlite, table / sqlite, p.minimum);
    }
  benchmark::Shutdown();
  return 0;
}
