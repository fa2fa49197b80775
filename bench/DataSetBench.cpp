// Walking 1,000,000 rows of the vector test dataset with First/Next and
// FieldByName(...).AsInteger, beside sqlite3_step with sqlite3_column_int over the same rows of
// an in-memory SQLite table, in the same run: rows per second of each, their ratio, and the
// heap allocations the dataset made per row while walking.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "bench/BenchRates.h"
#include "tests/platform/dataset/support/VectorDataSet.h"

// The replacement delete below frees what the replacement new took from malloc; GCC, seeing
// only the delete, takes the pair for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// Counts every allocation of the program, so that the walk can show it makes none per row.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

constexpr int kRows = 1000000;

std::string NameOf(int i) {
  return "Nome " + std::to_string(i % 1000);
}

void BM_DataSet_WalkAsInteger(benchmark::State& state) {
  dstest::TVectorDataSet ds;
  ds.FieldDefs().Add("Id", db::ftInteger);
  ds.FieldDefs().Add("Nome", db::ftString, 20);
  ds.FieldDefs().Add("Valor", db::ftInteger);
  for (int i = 0; i < kRows; ++i)
    ds.LoadRow({rtl::Variant(i), rtl::Variant(NameOf(i)), rtl::Variant(i % 97)});
  ds.Open();
  int64_t sum = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    const uint64_t before = allocations.load(std::memory_order_relaxed);
    ds.First();
    while (!ds.Eof()) {
      sum += ds.FieldByName("Valor").AsInteger();
      ds.Next();
    }
    allocs += allocations.load(std::memory_order_relaxed) - before;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["allocs_per_row"] = double(allocs) / double(state.iterations() * kRows);
}
BENCHMARK(BM_DataSet_WalkAsInteger)->Unit(benchmark::kMillisecond);

void BM_SQLite_StepColumnInt(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
    state.SkipWithError("sqlite3_open failed");
    return;
  }
  sqlite3_exec(db, "CREATE TABLE t(Id INTEGER, Nome TEXT, Valor INTEGER)", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &ins, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < kRows; ++i) {
    const std::string name = NameOf(i);
    sqlite3_bind_int(ins, 1, i);
    sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 3, i % 97);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(ins);
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(db, "SELECT Id, Nome, Valor FROM t", -1, &sel, nullptr);
  int64_t sum = 0;
  for (auto _ : state) {
    while (sqlite3_step(sel) == SQLITE_ROW) sum += sqlite3_column_int(sel, 2);
    sqlite3_reset(sel);
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(sel);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SQLite_StepColumnInt)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  const double dataset = relatorio.Taxa("BM_DataSet_WalkAsInteger");
  const double sqlite = relatorio.Taxa("BM_SQLite_StepColumnInt");
  if (dataset > 0 && sqlite > 0)
    std::printf(
        "dataset First/Next with FieldByName().AsInteger: %.0f rows/s; SQLite step with "
        "column_int in memory: %.0f rows/s; ratio dataset/SQLite = %.3f\n",
        dataset, sqlite, dataset / sqlite);
  benchmark::Shutdown();
  return 0;
}
