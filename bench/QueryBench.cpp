// Operator trees beside SQLite's equivalent prepared SELECT over the same rows, in the same run;
// every row of the answer is read on both sides. The engine's MEMORY tables run against SQLite's
// ":memory:", and tables of a database file against a SQLite file, both files in a folder of the
// run under TMPDIR (or /tmp), removed at the end: 4096-byte pages and a 1000-page cache on both
// sides, the engine single-user against SQLite's exclusive locking. Workloads: GROUP BY of
// 1,000,000 rows into 1,000 groups (COUNT, SUM, AVG); an inner join of 100,000 x 1,000,000 rows
// on an indexed key; ORDER BY a column without index over 1,000,000 rows (read live through a
// temporary index, and for the file also as a non-live statement copies it: "OrderByCopied");
// DISTINCT over 1,000,000 rows of 10,000 values. Prints each ratio (engine rows per second over
// SQLite's; aim 1.0, minimum 0.5) and the engine's allocations per input row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchRates.h"
#include "bench/DiskBench.h"
#include "engine/core/MemoryManager.h"
#include "engine/dataset/Database.h"
#include "engine/sql/RelationalAlgebra.h"
#include "engine/storage/MemoryStores.h"

namespace {

using namespace qor;

constexpr int kBig = 1000000;
constexpr int kSmall = 100000;

struct TRow {
  int id, g, d, rk;
  double v, o;
};

const std::vector<TRow>& BigRows() {
  static const std::vector<TRow> rows = [] {
    std::mt19937 rng(55);
    std::vector<TRow> r(kBig);
    for (int i = 0; i < kBig; ++i)
      r[size_t(i)] = {i,
                      int(rng() % 1000),
                      int(rng() % 10000),
                      int(rng() % kSmall),
                      double(rng() % 100000) / 8,
                      double(rng()) / 7};
    return r;
  }();
  return rows;
}

// The database of the file rows and its file.
constexpr const char* kFileDatabase = "BENCH_FILE";
std::string EngineFile() {
  return bench::Folder() + "/query.qdb";
}
std::string SqliteFile() {
  return bench::Folder() + "/query.db";
}

// The two tables of one database, loaded once: BIG (id, g, d, rk indexed, v, o) and SMALL
// (id, k). The rows of a file go in one transaction.
struct TEngineData {
  TQorTable big, small;
  explicit TEngineData(const std::string& database, TQorDatabase* file = nullptr) {
    big.SetDatabaseName(database);
    big.SetTableName("BENCH_BIG");
    for (const auto& [name, type] :
         {std::pair{"id", aftInteger}, std::pair{"g", aftInteger}, std::pair{"d", aftInteger},
          std::pair{"rk", aftInteger}, std::pair{"v", aftDouble}, std::pair{"o", aftDouble}})
      big.AdvFieldDefs().Add(name, type);
    big.AdvIndexDefs().Add("BigByRk", "rk");
    big.CreateTable();
    small.SetDatabaseName(database);
    small.SetTableName("BENCH_SMALL");
    small.AdvFieldDefs().Add("id", aftInteger);
    small.AdvFieldDefs().Add("k", aftInteger);
    small.CreateTable();
    if (file != nullptr) file->StartTransaction();
    big.Open();
    TQorVariant x;
    for (const TRow& r : BigRows()) {
      big.Append();
      const int ints[] = {r.id, r.g, r.d, r.rk};
      for (int f = 0; f < 4; ++f) {
        x.SetAsInteger(ints[f]);
        big.SetFieldValue(x, f, true);
      }
      x.SetAsDouble(r.v);
      big.SetFieldValue(x, 4, true);
      x.SetAsDouble(r.o);
      big.SetFieldValue(x, 5, true);
      big.Post();
    }
    big.Close();
    small.Open();
    for (int i = 0; i < kSmall; ++i) {
      small.Append();
      x.SetAsInteger(i);
      small.SetFieldValue(x, 0, true);
      x.SetAsInteger((i * 7919) % kSmall);
      small.SetFieldValue(x, 1, true);
      small.Post();
    }
    small.Close();
    if (file != nullptr) file->Commit();
  }
  static std::unique_ptr<TQorAOTable> Source(const std::string& database, const char* table,
                                             const char* alias) {
    auto t = std::make_unique<TQorTable>();
    t->SetDatabaseName(database);
    t->SetTableName(table);
    return std::make_unique<TQorAOTable>(table, alias, nullptr, std::move(t));
  }
};

TEngineData& Engine() {
  static TEngineData data("MEMORY");
  return data;
}

// The database file, open from its first use until main closes it before the folder goes.
std::unique_ptr<TQorDatabase> gFileDatabase;
TQorDatabase& FileDatabase() {
  if (!gFileDatabase) {
    gFileDatabase = std::make_unique<TQorDatabase>();
    gFileDatabase->SetDatabaseName(kFileDatabase);
    gFileDatabase->SetDatabaseFileName(EngineFile());
    gFileDatabase->PageSize = 4096;
    gFileDatabase->CreateDatabase();
    gFileDatabase->Open();
  }
  return *gFileDatabase;
}

TEngineData& EngineFileData() {
  static TEngineData data(kFileDatabase, &FileDatabase());
  return data;
}

// Loads the rows into an open SQLite database, the index made after them.
void SqliteLoad(sqlite3* d) {
  sqlite3_exec(d,
               "CREATE TABLE big(id INTEGER, g INTEGER, d INTEGER, rk INTEGER, v REAL, o REAL);"
               "CREATE TABLE small(id INTEGER, k INTEGER); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(d, "INSERT INTO big VALUES(?,?,?,?,?,?)", -1, &ins, nullptr);
  for (const TRow& r : BigRows()) {
    sqlite3_bind_int(ins, 1, r.id);
    sqlite3_bind_int(ins, 2, r.g);
    sqlite3_bind_int(ins, 3, r.d);
    sqlite3_bind_int(ins, 4, r.rk);
    sqlite3_bind_double(ins, 5, r.v);
    sqlite3_bind_double(ins, 6, r.o);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_prepare_v2(d, "INSERT INTO small VALUES(?,?)", -1, &ins, nullptr);
  for (int i = 0; i < kSmall; ++i) {
    sqlite3_bind_int(ins, 1, i);
    sqlite3_bind_int(ins, 2, (i * 7919) % kSmall);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(d, "COMMIT; CREATE INDEX BigByRk ON big(rk)", nullptr, nullptr, nullptr);
}

sqlite3* Sqlite() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    SqliteLoad(d);
    return d;
  }();
  return db;
}

// SQLite on its file with the settings of the disk benchmarks (4096-byte pages, a 1000-page
// cache, exclusive locking).
std::unique_ptr<bench::TSQLite> gSqliteFile;
bench::TSQLite& SqliteFileDb() {
  if (!gSqliteFile) {
    gSqliteFile = std::make_unique<bench::TSQLite>(SqliteFile(), true, true);
    SqliteLoad(gSqliteFile->db);
  }
  return *gSqliteFile;
}

TQorSelectListItem Column(const char* table, const char* name) {
  TQorSelectListItem item;
  item.TableName = table;
  item.FieldName = name;
  return item;
}

TQorSelectListItem Computed(const char* text) {
  TQorLexer lexer(text, nullptr, true);
  lexer.GetNextCommand();
  TQorSelectListItem item;
  item.IsExpression = true;
  item.ValueExpr = std::make_shared<TQorSQLExpression>();
  item.ValueExpr->ParseForValueExpression(nullptr, lexer);
  return item;
}

// Executes the tree as a statement does: its source tables opened and share-locked for the
// execution, unlocked after it.
void Execute(TQorAO& root) {
  if (!root.OpenTables() || !root.LockTables()) {
    root.UnlockTables();
    throw std::runtime_error("sources not locked");
  }
  try {
    root.Execute(true, nullptr, nullptr);
  } catch (...) {
    root.UnlockTables();
    throw;
  }
  if (!root.UnlockTables()) throw std::runtime_error("sources not unlocked");
}

// Reads every row of the executed tree; returns how many.
int64_t Drain(TQorAO& ao) {
  int64_t n = 0;
  TQorVariant v;
  const int32_t first = ao.GetFieldNoByVisibleNumber(0);
  for (ao.First(); !ao.Eof(); ao.Next(), ++n) ao.GetFieldValue(v, first, false, false);
  return n;
}

// Where a pair of rows runs: the engine's MEMORY tables and SQLite's ":memory:", or the engine's
// database file and SQLite's file.
enum class TStore { Memory, File };

const std::string& EngineDatabase(TStore store) {
  static const std::string memory = "MEMORY", file = kFileDatabase;
  if (store == TStore::Memory) {
    Engine();
    return memory;
  }
  EngineFileData();
  return file;
}

sqlite3* SqliteOf(TStore store) {
  return store == TStore::Memory ? Sqlite() : SqliteFileDb().db;
}

int64_t SqliteDrain(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return -1;
  int64_t n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int(st, 0));
    ++n;
  }
  sqlite3_finalize(st);
  return n;
}

// Pages the database file's page manager has read from the file so far; 0 for MEMORY.
int64_t FilePageReads(TStore store) {
  if (store == TStore::Memory || !gFileDatabase || gFileDatabase->Handle() == nullptr) return 0;
  auto* disk =
      dynamic_cast<TQorDiskPageManager*>(gFileDatabase->Handle()->DatabaseData()->PageManager);
  return disk != nullptr ? disk->PageReads() : 0;
}

template <typename F>
void RunEngine(benchmark::State& state, TStore store, int64_t inputRows, int64_t expected,
               F&& query) {
  const std::string& database = EngineDatabase(store);
  uint64_t allocs = 0;
  int64_t rows = 0, reads = 0;
  for (auto _ : state) {
    const uint64_t before = EngineMemoryManager().AllocationCount();
    const int64_t readsBefore = FilePageReads(store);
    const int64_t n = query(database);
    allocs += EngineMemoryManager().AllocationCount() - before;
    reads += FilePageReads(store) - readsBefore;
    if (expected >= 0 && n != expected) state.SkipWithError("wrong row count");
    rows += inputRows;
  }
  state.counters["engine_allocs_per_row"] = double(allocs) / double(rows);
  if (store == TStore::File) state.counters["page_reads_per_row"] = double(reads) / double(rows);
  state.SetItemsProcessed(rows);
}

void RunSqlite(benchmark::State& state, TStore store, int64_t inputRows, int64_t expected,
               const char* sql) {
  sqlite3* db = SqliteOf(store);
  int64_t rows = 0;
  for (auto _ : state) {
    const int64_t n = SqliteDrain(db, sql);
    if (expected >= 0 && n != expected) state.SkipWithError("wrong row count");
    rows += inputRows;
  }
  state.SetItemsProcessed(rows);
}

// ---- the workloads, each as a tree of the engine and a SELECT of SQLite ----

int64_t EngineGroupBy(const std::string& database) {
  TQorFields by;
  by.FillItem("", "g");
  std::vector<TQorSelectListItem> items{Column("", "g"), Computed("COUNT(*)"), Computed("SUM(v)"),
                                        Computed("AVG(v)")};
  TQorAOGroupBy group(TEngineData::Source(database, "BENCH_BIG", ""), &by, &items);
  group.SetResultFields(items, false);
  Execute(group);
  return Drain(group);
}
constexpr const char* kGroupBySql = "SELECT g, COUNT(*), SUM(v), AVG(v) FROM big GROUP BY g";

int64_t EngineJoin(const std::string& database) {
  TQorFields k1, k2;
  k1.FillItem("s", "k");
  k2.FillItem("b", "rk");
  TQorAOJoin join(TEngineData::Source(database, "BENCH_SMALL", "s"),
                  TEngineData::Source(database, "BENCH_BIG", "b"), ajtInner, false, &k1, &k2,
                  nullptr);
  std::vector<TQorSelectListItem> items{Column("s", "id"), Column("b", "id")};
  join.SetResultFields(items, false);
  Execute(join);
  return Drain(join);
}
constexpr const char* kJoinSql = "SELECT s.id, b.id FROM small s JOIN big b ON s.k = b.rk";

int64_t EngineOrderBy(const std::string& database) {
  auto t = TEngineData::Source(database, "BENCH_BIG", "");
  std::vector<TQorSelectListItem> items{Column("", "id"), Column("", "o")};
  t->SetResultFields(items, false);
  t->SetIndex("o", "", "");
  Execute(*t);
  return Drain(*t);
}
constexpr const char* kOrderBySql = "SELECT id, o FROM big ORDER BY o";

// The same ORDER BY as a statement that did not ask for a live result runs it: the table under
// the final copy, which takes the rows in stored order into TEMP and sorts them there.
int64_t EngineOrderByCopied(const std::string& database) {
  auto t = TEngineData::Source(database, "BENCH_BIG", "");
  std::vector<TQorSelectListItem> items{Column("", "id"), Column("", "o")};
  t->SetResultFields(items, false);
  t->SetIndex("o", "", "");
  TQorAOTableExpr copy(std::move(t));
  std::vector<TQorSelectListItem> shown{Column("", "id"), Column("", "o")};
  copy.SetResultFields(shown, false);
  Execute(copy);
  return Drain(copy);
}

int64_t EngineDistinct(const std::string& database) {
  auto t = TEngineData::Source(database, "BENCH_BIG", "");
  std::vector<TQorSelectListItem> items{Column("", "d")};
  t->SetResultFields(items, true);
  Execute(*t);
  return Drain(*t);
}
constexpr const char* kDistinctSql = "SELECT DISTINCT d FROM big";

// The join's answer: every row of SMALL meets the BIG rows of its key.
int64_t JoinRows() {
  static const int64_t n = [] {
    std::vector<int64_t> perKey(kSmall, 0);
    for (const TRow& r : BigRows()) ++perKey[size_t(r.rk)];
    int64_t total = 0;
    for (int i = 0; i < kSmall; ++i) total += perKey[size_t((i * 7919) % kSmall)];
    return total;
  }();
  return n;
}

void BM_Engine_GroupBy(benchmark::State& state) {
  RunEngine(state, TStore::Memory, kBig, 1000, EngineGroupBy);
}
void BM_SQLite_GroupBy(benchmark::State& state) {
  RunSqlite(state, TStore::Memory, kBig, 1000, kGroupBySql);
}
void BM_Engine_Join(benchmark::State& state) {
  RunEngine(state, TStore::Memory, kBig + kSmall, JoinRows(), EngineJoin);
}
void BM_SQLite_Join(benchmark::State& state) {
  RunSqlite(state, TStore::Memory, kBig + kSmall, JoinRows(), kJoinSql);
}
void BM_Engine_OrderBy(benchmark::State& state) {
  RunEngine(state, TStore::Memory, kBig, kBig, EngineOrderBy);
}
void BM_SQLite_OrderBy(benchmark::State& state) {
  RunSqlite(state, TStore::Memory, kBig, kBig, kOrderBySql);
}
void BM_Engine_Distinct(benchmark::State& state) {
  RunEngine(state, TStore::Memory, kBig, 10000, EngineDistinct);
}
void BM_SQLite_Distinct(benchmark::State& state) {
  RunSqlite(state, TStore::Memory, kBig, 10000, kDistinctSql);
}

void BM_Engine_FileGroupBy(benchmark::State& state) {
  RunEngine(state, TStore::File, kBig, 1000, EngineGroupBy);
}
void BM_SQLite_FileGroupBy(benchmark::State& state) {
  RunSqlite(state, TStore::File, kBig, 1000, kGroupBySql);
}
void BM_Engine_FileJoin(benchmark::State& state) {
  RunEngine(state, TStore::File, kBig + kSmall, JoinRows(), EngineJoin);
}
void BM_SQLite_FileJoin(benchmark::State& state) {
  RunSqlite(state, TStore::File, kBig + kSmall, JoinRows(), kJoinSql);
}
void BM_Engine_FileOrderBy(benchmark::State& state) {
  RunEngine(state, TStore::File, kBig, kBig, EngineOrderBy);
}
void BM_SQLite_FileOrderBy(benchmark::State& state) {
  RunSqlite(state, TStore::File, kBig, kBig, kOrderBySql);
}
void BM_Engine_FileOrderByCopied(benchmark::State& state) {
  RunEngine(state, TStore::File, kBig, kBig, EngineOrderByCopied);
}
void BM_SQLite_FileOrderByCopied(benchmark::State& state) {
  RunSqlite(state, TStore::File, kBig, kBig, kOrderBySql);
}
void BM_Engine_FileDistinct(benchmark::State& state) {
  RunEngine(state, TStore::File, kBig, 10000, EngineDistinct);
}
void BM_SQLite_FileDistinct(benchmark::State& state) {
  RunSqlite(state, TStore::File, kBig, 10000, kDistinctSql);
}

// Resident memory of the process in MB (/proc/self/status).
double ResidentMB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmRSS: %lf kB", &kb) == 1) break;
  std::fclose(f);
  return kb / 1024;
}

// ORDER BY a column without index under a table expression: the rows go to a TEMP result table
// sorted there, with TEMP believing 32 MB are free so that it keeps most of them in its files.
void BM_Engine_OrderByThroughTemp(benchmark::State& state) {
  Engine();
  auto old = SetFreeMemorySource([] { return int64_t{32} << 20; });
  double growth = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    const double before = ResidentMB();
    auto t = TEngineData::Source("MEMORY", "BENCH_BIG", "");
    std::vector<TQorSelectListItem> items{Column("", "id"), Column("", "o")};
    t->SetResultFields(items, false);
    t->SetIndex("o", "", "");
    TQorAOTableExpr expr(std::move(t));
    std::vector<TQorSelectListItem> shown{Column("", "id"), Column("", "o")};
    expr.SetResultFields(shown, false);
    Execute(expr);
    if (Drain(expr) != kBig) state.SkipWithError("wrong row count");
    growth = std::max(growth, ResidentMB() - before);
    rows += kBig;
  }
  SetFreeMemorySource(old);
  state.counters["rss_growth_mb"] = growth;
  state.SetItemsProcessed(rows);
}

BENCHMARK(BM_Engine_GroupBy)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLite_GroupBy)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Engine_Join)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLite_Join)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Engine_OrderBy)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLite_OrderBy)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Engine_Distinct)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLite_Distinct)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Engine_FileGroupBy)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLite_FileGroupBy)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Engine_FileJoin)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLite_FileJoin)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Engine_FileOrderBy)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLite_FileOrderBy)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Engine_FileOrderByCopied)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLite_FileOrderByCopied)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Engine_FileDistinct)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLite_FileDistinct)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Engine_OrderByThroughTemp)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  const bool ran = bench::Executar(argc, argv, relatorio);
  auto rate = [&](const std::string& name) {
    for (const auto& [n, perSecond] : relatorio.porSegundo)
      if (n.rfind(name, 0) == 0) return perSecond;
    return 0.0;
  };
  for (const char* store : {"", "File"})
    for (const char* w : {"GroupBy", "Join", "OrderBy", "OrderByCopied", "Distinct"}) {
      const std::string name = std::string(store) + w;
      const double engine = rate("BM_Engine_" + name + "/");
      const double sqlite = rate("BM_SQLite_" + name + "/");
      if (engine > 0 && sqlite > 0)
        std::printf("%s%s: engine %.0f rows/s, SQLite %.0f rows/s, ratio = %.3f (minimum 0.5)\n",
                    *store ? "file " : "", w, engine, sqlite, engine / sqlite);
    }
  benchmark::Shutdown();
  // Both files are closed, then go with their folder.
  if (gFileDatabase) gFileDatabase->Close();
  gSqliteFile.reset();
  std::error_code ignored;
  std::filesystem::remove_all(bench::Folder(), ignored);
  return ran ? 0 : 1;
}
