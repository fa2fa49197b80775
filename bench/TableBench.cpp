// The table component beside SQLite in the same run, a MEMORY table against ":memory:" with
// prepared statements over the same rows:
//  - walking 1,000,000 rows in index order with First/Next and FieldByName(...).AsInteger,
//    against stepping SELECT ... ORDER BY the indexed column (minimum ratio 0.5);
//  - Append/Post of 100,000 rows in one transaction, against a prepared INSERT (minimum 0.4);
//  - 10,000 Locate calls on an indexed column, against SELECT ... WHERE by key (minimum 0.3).
// Each prints the ratio (table rows or calls per second over SQLite's) and the engine's
// allocations per row or call.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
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

constexpr int kWalkRows = 1000000;
constexpr int kAppendRows = 100000;
constexpr int kLocateRows = 10000;
constexpr int kLocates = 10000;

std::string NameOf(int i) {
  return "Nome " + std::to_string(i % 1000);
}

// Keys 0 .. n-1 in a fixed shuffled order.
std::vector<int> Shuffled(int n, unsigned seed) {
  std::vector<int> keys(size_t(n), 0);
  for (int i = 0; i < n; ++i) keys[size_t(i)] = i;
  std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
  return keys;
}

// A MEMORY table of Id (indexed), Nome and Valor through the table component.
struct TBenchTable {
  TQorTable table;
  explicit TBenchTable(const std::string& name) {
    table.SetDatabaseName("MEMORY");
    table.SetTableName(name);
    table.AdvFieldDefs().Add("Id", aftInteger, 0, true);
    table.AdvFieldDefs().Add("Nome", aftString, 20);
    table.AdvFieldDefs().Add("Valor", aftInteger);
    table.AdvIndexDefs().Add("ById", "Id", db::ixUnique);
    table.CreateTable();
    table.Open();
  }
  ~TBenchTable() {
    table.Close();
    table.SetIndexName("");
    table.DeleteTable();
  }
  void Append(int id) {
    table.Append();
    table.FieldByName("Id").SetAsInteger(id);
    table.FieldByName("Nome").SetAsString(NameOf(id));
    table.FieldByName("Valor").SetAsInteger(id % 97);
    table.Post();
  }
  // Rows with the keys in the given order, in one transaction.
  void Fill(const std::vector<int>& keys) {
    TQorDatabase* database = table.Database();
    database->StartTransaction();
    for (int id : keys) Append(id);
    database->Commit();
  }
};

// A ":memory:" SQLite table of the same columns with an index on Id.
struct TSQLiteTable {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  TSQLiteTable() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(Id INTEGER NOT NULL, Nome TEXT, Valor INTEGER)", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db, "CREATE UNIQUE INDEX ById ON t(Id)", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
  }
  ~TSQLiteTable() {
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  bool Insert(int id) {
    const std::string name = NameOf(id);
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, id % 97);
    const bool ok = sqlite3_step(insert) == SQLITE_DONE;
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
  TBenchTable t("BENCH_WALK");
  t.Fill(Shuffled(kWalkRows, 1));
  t.table.SetIndexName("ById");
  int64_t sum = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    const uint64_t before = EngineMemoryManager().AllocationCount();
    for (t.table.First(); !t.table.Eof(); t.table.Next())
      sum += t.table.FieldByName("Valor").AsInteger();
    allocs += EngineMemoryManager().AllocationCount() - before;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kWalkRows);
  state.counters["engine_allocs_per_row"] = double(allocs) / double(state.iterations() * kWalkRows);
}

void BM_SQLite_WalkOrderBy(benchmark::State& state) {
  TSQLiteTable s;
  s.Fill(Shuffled(kWalkRows, 1));
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(s.db, "SELECT Valor FROM t ORDER BY Id", -1, &select, nullptr);
  int64_t sum = 0;
  for (auto _ : state) {
    while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int(select, 0);
    sqlite3_reset(select);
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(select);
  state.SetItemsProcessed(state.iterations() * kWalkRows);
}

void BM_Table_AppendPost(benchmark::State& state) {
  const std::vector<int> keys = Shuffled(kAppendRows, 2);
  uint64_t allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<TBenchTable>("BENCH_APPEND");
    const uint64_t before = EngineMemoryManager().AllocationCount();
    state.ResumeTiming();
    t->Fill(keys);
    state.PauseTiming();
    allocs += EngineMemoryManager().AllocationCount() - before;
    if (t->table.RecordCount() != kAppendRows) state.SkipWithError("rows missing");
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAppendRows);
  state.counters["engine_allocs_per_row"] =
      double(allocs) / double(state.iterations() * kAppendRows);
}

void BM_SQLite_Insert(benchmark::State& state) {
  const std::vector<int> keys = Shuffled(kAppendRows, 2);
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<TSQLiteTable>();
    state.ResumeTiming();
    s->Fill(keys);
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAppendRows);
}

void BM_Table_Locate(benchmark::State& state) {
  TBenchTable t("BENCH_LOCATE");
  t.Fill(Shuffled(kLocateRows, 3));
  const std::vector<int> wanted = Shuffled(kLocates, 4);
  int64_t sum = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    const uint64_t before = EngineMemoryManager().AllocationCount();
    for (int k : wanted) {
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
  TSQLiteTable s;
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
      sqlite3_reset(select);
    }
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(select);
  state.SetItemsProcessed(state.iterations() * kLocates);
}

BENCHMARK(BM_Table_WalkInIndexOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_WalkOrderBy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_AppendPost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Insert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_Locate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_SelectByKey)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  const struct {
    const char* what;
    const char* table;
    const char* sqlite;
    double minimum;
  } pairs[] = {
      {"walk 1,000,000 rows in index order", "BM_Table_WalkInIndexOrder", "BM_SQLite_WalkOrderBy",
       0.5},
      {"Append/Post 100,000 rows in one transaction", "BM_Table_AppendPost", "BM_SQLite_Insert",
       0.4},
      {"10,000 Locate calls on an indexed column", "BM_Table_Locate", "BM_SQLite_SelectByKey", 0.3},
  };
  for (const auto& p : pairs) {
    const double table = relatorio.Taxa(p.table);
    const double sqlite = relatorio.Taxa(p.sqlite);
    if (table > 0 && sqlite > 0)
      std::printf(
          "%s, MEMORY against :memory:: table %.0f/s, SQLite %.0f/s, ratio = %.3f "
          "(minimum %.1f)\n",
          p.what, table, sqlite, table / sqlite, p.minimum);
  }
  benchmark::Shutdown();
  return 0;
}
