// Inserts through the local cursor beside SQLite in the same run: 1,000,000 rows of an integer
// key (unique index), a 20-character text and a double posted into a MEMORY table inside one
// transaction of a connected local session, against ":memory:" with a prepared INSERT in one
// transaction. Prints the ratio (engine rows per second over SQLite's; minimum 0.4) and the
// engine's allocations per post.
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
#include "engine/core/FieldTypes.h"
#include "engine/core/MemoryManager.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"

namespace {

using namespace qor;

constexpr int kRows = 1000000;

std::string TextOf(int i) {
  char b[32];
  std::snprintf(b, sizeof b, "name %015d", i);
  return b;
}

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

BENCHMARK(BM_Engine_MemoryInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLite_MemoryInsert)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  auto rate = [&](const std::string& prefix) {
    for (const auto& [name, perSecond] : relatorio.porSegundo)
      if (name.rfind(prefix, 0) == 0) return perSecond;
    return 0.0;
  };
  const double engine = rate("BM_Engine_MemoryInsert");
  const double sqlite = rate("BM_SQLite_MemoryInsert");
  if (engine > 0 && sqlite > 0)
    std::printf(
        "MemoryInsert through the local cursor, 1,000,000 rows: engine %.0f/s, SQLite "
        "%.0f/s, ratio = %.3f (minimum 0.4)\n",
        engine, sqlite, engine / sqlite);
  benchmark::Shutdown();
  return 0;
}
