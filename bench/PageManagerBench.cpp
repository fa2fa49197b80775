// Random read-modify-commit of 4 KB pages through the page manager (over an in-memory storage,
// cache of 1000 pages, 4000 pages stored), beside SQLite updating one-page rows of an in-memory
// database by rowid inside one transaction, in the same run: operations per second of each and
// their ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/BenchRates.h"
#include "engine/core/MemoryManager.h"
#include "tests/support/engine/PageStorageDouble.h"

namespace {

// Compares random page changes in the page manager with random row updates in SQLite. Each side
// first stores this many entries untimed, then draws targets from a generator seeded with 1, so
// both follow the same sequence of picks. With room for 1000 pages in the cache, at most a quarter
// of the engine's pages can be cached at once. main divides the two rates.
constexpr int kPages = 4000;
constexpr int kPayload = 4000;  // bytes changed per operation, a row that fills one SQLite page

void BM_PageManager_ReadModifyCommit(benchmark::State& state) {
  pagetest::TMemoryStorage m(true, 1000);
  m.Store()->KeepDurableCopies = false;  // the manager's work, not the double's crash copies
  const qor::TQorSessionID s{0};
  std::vector<qor::TQorPageNo> numbers;
  // Each new page is unpinned before the next is added, and its number is kept because the timed
  // loop finds pages by number.
  for (int i = 0; i < kPages; ++i) {
    qor::TQorPagePin p = m.AddPage(s, qor::TQorPageType::ptTableRecord);
    numbers.push_back(p->PageNo());
    p.Reset();
  }
  m.ApplyChanges(s);
  std::mt19937 g(1);
  std::vector<uint8_t> payload(kPayload, 0x5A);
  qor::TQorMemoryManager& mm = qor::EngineMemoryManager();
  // Taken after the pages are stored and committed, so the counter covers the timed loop only.
  const uint64_t allocsBefore = mm.AllocationCount();
  for (auto _ : state) {
    qor::TQorPagePin p = m.GetPage(s, numbers[g() % kPages], qor::TQorPageType::ptTableRecord,
                                   qor::TQorSynchronize::No);
    // The new first byte depends on the stored one, so the page really has to be read. The cast
    // wraps 255 to 0.
    payload[0] = static_cast<uint8_t>(p->PageData()[0] + 1);  // read, then change
    std::memcpy(p->PageData(), payload.data(), kPayload);
    // The page is marked while the pin still holds it; Reset then lets go, and the commit follows
    // with no pin left.
    p.MarkDirty();
    p.Reset();
    m.ApplyChanges(s);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["engine_allocs_per_op"] =
      double(mm.AllocationCount() - allocsBefore) / double(state.iterations());
  m.Close();
}
BENCHMARK(BM_PageManager_ReadModifyCommit);

void BM_SQLite_UpdateByRowid(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
    state.SkipWithError("sqlite3_open failed");
    return;
  }
  // An INTEGER PRIMARY KEY is an alias of rowid, so the ids 1 to 4000 inserted below are what the
  // UPDATE looks up.
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, data BLOB)", nullptr, nullptr, nullptr);
  std::vector<uint8_t> payload(kPayload, 0x5A);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(id, data) VALUES (?, ?)", -1, &ins, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 1; i <= kPages; ++i) {
    sqlite3_bind_int(ins, 1, i);
    // SQLITE_STATIC binds without a copy, which holds because payload outlives the statement and
    // does not change before the step.
    sqlite3_bind_blob(ins, 2, payload.data(), kPayload, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(ins);
  sqlite3_stmt* upd = nullptr;
  sqlite3_prepare_v2(db, "UPDATE t SET data = ? WHERE rowid = ?", -1, &upd, nullptr);
  // One transaction spans all updates, so no iteration pays for a commit, whereas the page manager
  // applies its changes in each one.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  std::mt19937 g(1);
  for (auto _ : state) {
    ++payload[0];
    sqlite3_bind_blob(upd, 1, payload.data(), kPayload, SQLITE_STATIC);
    // Rowids start at 1, hence the shift: a pick of 0 updates row 1 and 3999 updates row 4000.
    sqlite3_bind_int(upd, 2, static_cast<int>(g() % kPages) + 1);
    if (sqlite3_step(upd) != SQLITE_DONE) state.SkipWithError("update failed");
    // The statement must be reset before the next pass can bind new values.
    sqlite3_reset(upd);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(upd);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SQLite_UpdateByRowid);

}  // namespace

// A ratio above 1 means the page manager completed more operations per second; nothing is printed
// unless both rates are positive.
int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  const double engine = relatorio.Taxa("BM_PageManager_ReadModifyCommit");
  const double sqlite = relatorio.Taxa("BM_SQLite_UpdateByRowid");
  if (engine > 0 && sqlite > 0)
    std::printf(
        "page manager read-modify-commit: %.0f pages/s; SQLite update of a one-page row by rowid "
        "in one transaction: %.0f rows/s; ratio page manager/SQLite = %.3f\n",
        engine, sqlite, engine / sqlite);
  benchmark::Shutdown();
  return 0;
}
