// SQL expressions over 1,000,000 record buffers beside SQLite evaluating the same over the same
// rows of an in-memory table, in the same run: the filter Name LIKE 'A%' AND Qtde > 10, and the
// projection UPPER(Name), SUBSTRING(Name, 2, 3), ROUND(Price, 2). Rows per second of each, their
// ratios, and the heap allocations the engine made per row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bench/BenchRates.h"
#include "engine/expr/SqlExpression.h"
#include "tests/support/engine/TableDoubles.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Builds one set of rows twice, as engine record buffers and as a SQLite table, then times a
// filter and a projection over each. Every row is derived from its index alone, so both sides hold
// equal values. Rows() and Sqlite() build their side on first use, ahead of the timed loops, and
// later benchmarks share it. The replaced operator new bumps this counter, which the engine
// benchmarks sample around each pass, so setup and parsing stay out of the per-row figure.
std::atomic<uint64_t> allocations{0};

}  // namespace

// Replaces the global operator new for the whole program. The default new[] forwards here, so
// strings and vectors are counted too, while direct malloc calls are not.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory, so a zero size asks for one
  // byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
// The compiler may choose this sized form, so it has to release malloc memory just as the unsized
// one does.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace qor;

constexpr int kRows = 1000000;

// Row 8 gives "Alice 8" and row 1001 gives "Davi 1". Even indexes pick Ana, Alice or Artur, so
// half the names match 'A%'. The longest have 9 characters, within the column's 20.
std::string NameOf(int i) {
  static const char* const kFirst[] = {"Ana", "Bruno", "Alice", "Carla", "Artur", "Davi"};
  return std::string(kFirst[i % 6]) + " " + std::to_string(i % 1000);
}
// Values run from 0 to 22, and 12 of those 23 exceed 10. Combined with the even indexes of the A
// names, 12 rows in every 46 meet both filter conditions, 260,868 of the million.
int32_t QtdeOf(int i) {
  return i % 23;
}
// Division by 7 leaves decimals for ROUND to drop: row 10 holds 1.428571..., which rounds to 1.43.
double PriceOf(int i) {
  return (i % 10007) / 7.0;
}

// The rows as the engine's record buffers, one after the other.
struct TRows {
  TRows()
      : table({{"Name", aftString, 20}, {"Qtde", aftInteger, 0}, {"Price", aftDouble, 0}}),
        cursor(&table) {
    // The record size and the field offsets used below are read only after this call.
    cursor.InternalInitFieldDefs();
    stride = static_cast<size_t>(cursor.RecordBufferSize);
    // Sized once and never resized, so row pointers stay valid. Bytes that no field write touches
    // remain zero.
    data.assign(stride * kRows, 0);
    const TQorFieldDefs& f = table.Fields;
    for (int i = 0; i < kRows; ++i) {
      uint8_t* r = Row(i);
      const std::string name = NameOf(i);
      // The extra byte copies the terminating zero. memcpy also spares the numeric fields below
      // any alignment requirement on their offsets.
      std::memcpy(r + f.GetDef(0).MemoryOffset, name.c_str(), name.size() + 1);
      const int32_t q = QtdeOf(i);
      std::memcpy(r + f.GetDef(1).MemoryOffset, &q, sizeof q);
      const double p = PriceOf(i);
      std::memcpy(r + f.GetDef(2).MemoryOffset, &p, sizeof p);
    }
    cursor.CurrentRecordBuffer = Row(0);
  }
  uint8_t* Row(int i) { return data.data() + stride * static_cast<size_t>(i); }

  // Must stay declared before cursor, which takes its address during construction.
  tabletest::TRecordTable table;
  tabletest::TFakeCursor cursor;
  size_t stride = 0;
  std::vector<uint8_t> data;
};

TRows& Rows() {
  static TRows rows;
  return rows;
}

struct TSqlite {
  TSqlite() {
    sqlite3_open(":memory:", &db);
    // SQLite's LIKE ignores ASCII case by default; this makes 'A%' match a capital A only.
    sqlite3_exec(db, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE t (Name TEXT, Qtde INTEGER, Price REAL)", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &st, nullptr);
    for (int i = 0; i < kRows; ++i) {
      const std::string name = NameOf(i);
      // SQLITE_TRANSIENT makes SQLite copy the text, since name dies at the end of this pass.
      sqlite3_bind_text(st, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 2, QtdeOf(i));
      sqlite3_bind_double(st, 3, PriceOf(i));
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  // sqlite3_close refuses while statements are open, so each benchmark must finalize its own
  // before the program ends.
  ~TSqlite() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

TSqlite& Sqlite() {
  static TSqlite db;
  return db;
}

// Parses the filter once, then evaluates the same tree for each row by pointing it at that row's
// buffer. Items are rows, not passes, so three iterations report 3,000,000.
void BM_Engine_Filter(benchmark::State& state) {
  TRows& rows = Rows();
  TQorSQLExpression e;
  e.ParseForFilter(&rows.cursor, "Name LIKE 'A%' AND Qtde > 10", false, false);
  TQorExprNode* root = e.Root();
  int64_t passed = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    const uint64_t before = allocations.load(std::memory_order_relaxed);
    for (int i = 0; i < kRows; ++i) {
      root->AssignCursorBuffer(rows.Row(i), false);
      TQorVariant& v = root->GetDataValue();
      // A null result counts as not passing, as in a SQL WHERE, and is tested before the value is
      // read as a boolean.
      passed += !v.IsNull() && v.AsBoolean();
    }
    allocs += allocations.load(std::memory_order_relaxed) - before;
  }
  benchmark::DoNotOptimize(passed);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["allocs_per_row"] = double(allocs) / double(state.iterations() * kRows);
}
BENCHMARK(BM_Engine_Filter)->Unit(benchmark::kMillisecond);

void BM_SQLite_Filter(benchmark::State& state) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db.db, "SELECT count(*) FROM t WHERE Name LIKE 'A%' AND Qtde > 10", -1, &st,
                     nullptr);
  int64_t passed = 0;
  for (auto _ : state) {
    // A finished statement is rewound here to run again. Each run returns a single row holding the
    // count, so the scan stays inside SQLite.
    sqlite3_reset(st);
    while (sqlite3_step(st) == SQLITE_ROW) passed += sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  benchmark::DoNotOptimize(passed);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SQLite_Filter)->Unit(benchmark::kMillisecond);

// Evaluates three expressions per row but counts the row as one item, so allocs_per_row is the sum
// over all three.
void BM_Engine_Projection(benchmark::State& state) {
  TRows& rows = Rows();
  std::vector<std::unique_ptr<TQorSQLExpression>> exprs;
  std::vector<std::unique_ptr<TQorLexer>> lexers;
  for (const char* text : {"UPPER(Name)", "SUBSTRING(Name, 2, 3)", "ROUND(Price, 2)"}) {
    lexers.push_back(std::make_unique<TQorLexer>(text, nullptr, true));
    lexers.back()->GetNextCommand();
    exprs.push_back(std::make_unique<TQorSQLExpression>());
    exprs.back()->ParseForValueExpression(nullptr, *lexers.back());
    // The expressions were parsed without a cursor, so the fields they name get one here, before
    // the first evaluation.
    exprs.back()->AssignCursor(&rows.cursor, nullptr, nullptr);
  }
  int64_t bytes = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    const uint64_t before = allocations.load(std::memory_order_relaxed);
    for (int i = 0; i < kRows; ++i) {
      for (auto& e : exprs) {
        TQorExprNode* root = e->Root();
        root->AssignCursorBuffer(rows.Row(i), false);
        bytes += root->GetDataValue().DataSize();
      }
    }
    allocs += allocations.load(std::memory_order_relaxed) - before;
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["allocs_per_row"] = double(allocs) / double(state.iterations() * kRows);
}
BENCHMARK(BM_Engine_Projection)->Unit(benchmark::kMillisecond);

void BM_SQLite_Projection(benchmark::State& state) {
  TSqlite& db = Sqlite();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db.db, "SELECT upper(Name), substr(Name, 2, 3), round(Price, 2) FROM t", -1,
                     &st, nullptr);
  int64_t bytes = 0;
  for (auto _ : state) {
    sqlite3_reset(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
      // The sums only make the loop fetch each column. They mix byte counts with rounded prices,
      // so they are not comparable with the engine's total.
      bytes += sqlite3_column_bytes(st, 0) + sqlite3_column_bytes(st, 1);
      bytes += static_cast<int64_t>(sqlite3_column_double(st, 2));
    }
  }
  sqlite3_finalize(st);
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SQLite_Projection)->Unit(benchmark::kMillisecond);

}  // namespace

// The names passed to Taxa must match the benchmark functions. A pair is printed only when both
// rates are positive, which also keeps the division from meeting zero; 3,000,000 against 2,000,000
// rows/s prints 1.500.
int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  const double engineFilter = relatorio.Taxa("BM_Engine_Filter");
  const double sqliteFilter = relatorio.Taxa("BM_SQLite_Filter");
  const double engineProjection = relatorio.Taxa("BM_Engine_Projection");
  const double sqliteProjection = relatorio.Taxa("BM_SQLite_Projection");
  if (engineFilter > 0 && sqliteFilter > 0)
    std::printf("filter: engine %.0f rows/s, SQLite %.0f rows/s, ratio engine/SQLite = %.3f\n",
                engineFilter, sqliteFilter, engineFilter / sqliteFilter);
  if (engineProjection > 0 && sqliteProjection > 0)
    std::printf("projection: engine %.0f rows/s, SQLite %.0f rows/s, ratio engine/SQLite = %.3f\n",
                engineProjection, sqliteProjection, engineProjection / sqliteProjection);
  benchmark::Shutdown();
  return 0;
}
