// The record search over 1,000,000 records of the vector test engine (indexes on 4 KB pages of
// the page manager over an in-memory storage, its cache sized to hold every page) beside SQLite
// doing the same on an in-memory database with prepared statements, in the same run:
//   FindKey      the unique key k found through the table and its record read, against
//                SELECT ... WHERE k = ?
//   FilteredRange a cursor on k with a range of 1,000 keys and the filter a >= 5 walked from
//                its first record to its end, against SELECT ... WHERE k BETWEEN ? AND ? AND
//                a >= 5 ORDER BY k
//   FilteredCount the record count of a cursor filtered by a = 3 AND k % 3 <> 0 (the second
//                part no index serves), against SELECT count(*) ... WHERE the same
// Reported per search: page gets, record reads and engine allocations. The program ends with
// the rates and the engine/SQLite ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchRates.h"
#include "engine/core/MemoryManager.h"
#include "engine/storage/RecordSearch.h"
#include "tests/support/engine/FakeExpression.h"
#include "tests/support/engine/SearchTable.h"

namespace {

using namespace qor;
using namespace searchtest;

// The printf text in main spells out 1,000,000, so a change of kRecords has to be made there too.
constexpr int32_t kRecords = 1000000;
constexpr int32_t kLookups = 100000;
constexpr int32_t kRanges = 300;
// Also the distance kept between a range start and the top key, so every range holds the full
// 1,000 keys.
constexpr int32_t kRangeSize = 1000;
constexpr int32_t F_K = 0, F_A = 1;  // field 2 is b

// The values of record i: k a shuffled unique key, a = i % 10, b = (i * 7) % 100.
struct TData {
  // The seeds are fixed, so each run of the program searches the same records with the same keys.
  // keys is a permutation of 0 .. 999,999 and lookups are drawn from that same span, so a lookup
  // that finds nothing is an error, not a miss. A range start is at most 998,999, which puts the
  // last key of its range at 999,998, still inside the table.
  TData() : keys(kRecords) {
    std::iota(keys.begin(), keys.end(), 0);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
    std::mt19937 rng(2);
    for (int32_t i = 0; i < kLookups; ++i) lookups.push_back(int32_t(rng() % kRecords));
    for (int32_t i = 0; i < kRanges; ++i)
      rangeStarts.push_back(int32_t(rng() % (kRecords - kRangeSize)));
  }
  std::vector<int32_t> keys, lookups, rangeStarts;
};
// Built on the first call and shared by the engine and SQLite loads, which is what makes their
// rows identical.
const TData& Data() {
  static const TData data;
  return data;
}

struct TEngine {
  // Both indexes exist before the first insert, so they are maintained record by record during the
  // load. UX and CX keep the positions AddTestIndex returns, which the benchmarks later assign to
  // the cursor's IndexID.
  TEngine()
      : table(db, {{"k", aftInteger, 0}, {"a", aftInteger, 0}, {"b", aftInteger, 0}}, 60000),
        cursor(table, &session) {
    UX = table.AddTestIndex(cursor, "UX", {{"k", false, false, 20}}, true);
    CX = table.AddTestIndex(cursor, "CX", {{"a", false, false, 20}, {"b", false, false, 20}});
    const TQorFieldDefs& f = table.Fields();
    for (int32_t i = 0; i < kRecords; ++i) {
      uint8_t* r = cursor.CurrentRecordBuffer;
      // The same buffer serves every insert; zeroing it keeps bytes of the previous record from
      // leaking into the next one.
      std::memset(r, 0, size_t(cursor.RecordBufferSize));
      // Record 13, for example, gets a = 3 and b = 91. TSQLite repeats these formulas, and the two
      // must change together or the answers stop being comparable.
      const int32_t values[3] = {Data().keys[size_t(i)], i % 10, (i * 7) % 100};
      for (int32_t field = 0; field < 3; ++field)
        std::memcpy(r + f.GetDef(field).MemoryOffset, &values[field], 4);
      table.InsertRecord(cursor);
      // Changes are applied in batches of 10,000 records: at i = 9,999, 19,999 and so on.
      if (i % 10000 == 9999) table.Storage.ApplyChanges(TQorSessionID{0});
    }
    // With 1,000,000 records the loop's last batch ends exactly at the last record; this call
    // covers a kRecords that is not a multiple of 10,000.
    table.Storage.ApplyChanges(TQorSessionID{0});
    cursor.InternalFirst();
  }
  // A search key has the layout of a whole record: k sits at its field's offset and the other
  // bytes stay zero. Callers therefore also say that one field counts, through KeyFieldCount or
  // the two 1s given to ApplyRange.
  std::vector<uint8_t> Key(int32_t k) {
    std::vector<uint8_t> key(size_t(cursor.RecordBufferSize), 0);
    std::memcpy(key.data() + table.Fields().GetDef(F_K).MemoryOffset, &k, 4);
    return key;
  }
  // nodes hold the plain field comparisons and pred the part that can only be tested on a record's
  // bytes. The expression receives pointers to the table's index definitions as they are at this
  // moment, so the indexes must have been added before, and the expression must not be used after
  // the table is gone.
  std::unique_ptr<TFakeExpression> Filter(std::vector<TCompareNode> nodes,
                                          std::function<bool(const uint8_t*)> pred = {}) {
    auto e = std::make_unique<TFakeExpression>(table.Fields(), std::move(nodes), std::move(pred));
    const TQorIndexDefs& defs = table.IndexManager()->IndexDefs;
    for (int32_t i = 0; i < defs.Count(); ++i) e->Defs.push_back(&defs.GetIndexDef(i));
    return e;
  }

  // The order of these members matters: table is constructed from db, and cursor from table and
  // session, so each must be declared after what it uses. Destruction then runs the other way
  // round.
  TSearchDatabase db;
  TSearchSession session;
  TSearchTable table;
  TSearchCursor cursor;
  int32_t UX = -1, CX = -1;
};

// One engine for the three benchmarks. They share its cursor, so each sets the index and filter it
// needs and clears the buffers and filters it leaves behind.
TEngine& Engine() {
  static TEngine engine;
  return engine;
}

// Page gets, record reads and engine allocations per search.
struct TCounts {
  // Takes the counters' values at construction, and Report gives the difference since then.
  // Construct it after the cursor is set up and right before the timed loop, or the setup is
  // counted as search work.
  explicit TCounts(TEngine& e)
      : e(e),
        gets(e.table.Storage.Gets),
        reads(e.table.Records().Reads),
        allocs(EngineMemoryManager().AllocationCount()) {}
  void Report(benchmark::State& state, double searches) {
    state.counters["page_gets_per_search"] = double(e.table.Storage.Gets - gets) / searches;
    state.counters["record_reads_per_search"] = double(e.table.Records().Reads - reads) / searches;
    state.counters["engine_allocs_per_search"] =
        double(EngineMemoryManager().AllocationCount() - allocs) / searches;
  }
  TEngine& e;
  int64_t gets, reads;
  uint64_t allocs;
};

// An iteration is 100,000 lookups, and the rate is in lookups per second. The key buffer is
// allocated once and only its four bytes of k change, so the loop adds no vector allocation of its
// own.
void BM_Engine_FindKey(benchmark::State& state) {
  TEngine& e = Engine();
  e.cursor.IndexID = e.UX;
  e.cursor.KeyFieldCount = 1;
  std::vector<uint8_t> key = e.Key(0);
  e.cursor.KeyBuffer = key.data();
  uint8_t* at = key.data() + e.table.Fields().GetDef(F_K).MemoryOffset;
  TCounts counts(e);
  int64_t n = 0;
  for (auto _ : state)
    for (int32_t k : Data().lookups) {
      std::memcpy(at, &k, 4);
      // FindKey alone only positions the cursor; GetRecordBuffer makes the record read part of the
      // cost, as SQLite's column reads are on the other side.
      if (!e.table.FindKey(e.cursor, TQorSearchCondition::scEqual) ||
          e.cursor.GetRecordBuffer(grmCurrent) != grrOK)
        state.SkipWithError("key not found");
      ++n;
    }
  // The cursor outlives the local key vector, so the pointer to it must not stay behind.
  e.cursor.KeyBuffer = nullptr;
  counts.Report(state, double(n));
  state.SetItemsProcessed(n);
}

void BM_Engine_FilteredRange(benchmark::State& state) {
  TEngine& e = Engine();
  TSearchCursor& c = e.cursor;
  c.IndexID = e.UX;
  // a is i % 10, so about half of a range's 1,000 keys pass; rows_per_range should be near 500 and
  // equal to SQLite's figure.
  c.FilterExpression = e.Filter({{F_A, TQorSearchCondition::scGreaterEqual, 5}});
  TCounts counts(e);
  int64_t searches = 0, rows = 0;
  for (auto _ : state)
    for (int32_t from : Data().rangeStarts) {
      // Both ends belong to the range, as in BETWEEN, hence the - 1: a start of 5,000 ends at
      // 5,999.
      std::vector<uint8_t> start = e.Key(from), end = e.Key(from + kRangeSize - 1);
      // Dropped so that the filter is worked out anew for this range, as a fresh query would do.
      c.RecordBitmap.reset();
      c.ApplyRange(start.data(), end.data(), 1, 1, false, false);
      c.InternalFirst();
      while (c.GetRecordBuffer(grmNext) == grrOK) {
        ++rows;
        ++searches;
      }
      c.ResetRange();
    }
  c.FilterExpression.reset();
  c.RecordBitmap.reset();
  counts.Report(state, double(searches));
  state.counters["rows_per_range"] = double(rows) / double(kRanges) / double(state.iterations());
  // The rate counts the keys spanned, 300,000 an iteration, not the rows that pass. The SQLite
  // side uses the same figure, so the ratio compares equal work.
  state.SetItemsProcessed(int64_t(kRanges) * kRangeSize * state.iterations());
}

void BM_Engine_FilteredCount(benchmark::State& state) {
  TEngine& e = Engine();
  TSearchCursor& c = e.cursor;
  c.IndexID = -1;
  const int32_t kOffset = e.table.Fields().GetDef(F_K).MemoryOffset;
  // 100,000 records have a = 3, and about two thirds of them have a k that 3 does not divide. The
  // lambda holds the offset by value, so evaluating it needs no look at the field definitions.
  c.FilterExpression =
      e.Filter({{F_A, TQorSearchCondition::scEqual, 3}}, [kOffset](const uint8_t* r) {
        int32_t k;
        std::memcpy(&k, r + kOffset, 4);
        return k % 3 != 0;
      });
  TCounts counts(e);
  int64_t n = 0, total = 0;
  for (auto _ : state) {
    // Without this, a bitmap left by the previous iteration could answer the count and the
    // filter's cost would vanish from the measure.
    c.RecordBitmap.reset();
    total += c.GetRecordCount();
    ++n;
  }
  c.FilterExpression.reset();
  c.RecordBitmap.reset();
  counts.Report(state, double(n));
  state.counters["count"] = double(total) / double(n);
  state.SetItemsProcessed(n);
}

struct TSQLite {
  // Has the same columns and index keys as TEngine. The inserts share one transaction, which
  // spares a commit per row, and the three statements are prepared here once so that the timed
  // loops only bind, step and reset.
  TSQLite() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "CREATE TABLE t(k INTEGER, a INTEGER, b INTEGER);"
                 "CREATE UNIQUE INDEX ux ON t(k); CREATE INDEX cx ON t(a, b);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(k, a, b) VALUES (?, ?, ?)", -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int32_t i = 0; i < kRecords; ++i) {
      sqlite3_bind_int(insert, 1, Data().keys[size_t(i)]);
      sqlite3_bind_int(insert, 2, i % 10);
      sqlite3_bind_int(insert, 3, (i * 7) % 100);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_prepare_v2(db, "SELECT k, a, b FROM t WHERE k = ?", -1, &find, nullptr);
    sqlite3_prepare_v2(db, "SELECT k, a, b FROM t WHERE k BETWEEN ? AND ? AND a >= 5 ORDER BY k",
                       -1, &range, nullptr);
    sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE a = 3 AND k % 3 <> 0", -1, &count,
                       nullptr);
  }
  // Statements are finalized first because sqlite3_close refuses to close a connection that still
  // has them.
  ~TSQLite() {
    for (sqlite3_stmt* s : {find, range, count}) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  sqlite3* db = nullptr;
  sqlite3_stmt *find = nullptr, *range = nullptr, *count = nullptr;
};

TSQLite& SQLite() {
  static TSQLite sqlite;
  return sqlite;
}

void BM_SQLite_FindKey(benchmark::State& state) {
  TSQLite& s = SQLite();
  int64_t n = 0, sum = 0;
  for (auto _ : state)
    for (int32_t k : Data().lookups) {
      sqlite3_bind_int(s.find, 1, k);
      if (sqlite3_step(s.find) != SQLITE_ROW) state.SkipWithError("key not found");
      // Reads a and b from the row found; together with DoNotOptimize on the sum this keeps the
      // reads from being dropped.
      sum += sqlite3_column_int(s.find, 1) + sqlite3_column_int(s.find, 2);
      // A statement that has been stepped must be reset before it accepts a new binding.
      sqlite3_reset(s.find);
      ++n;
    }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(n);
}

// Testing a >= 5 again on the returned rows reads a column of each one; the WHERE already
// guarantees the result, so the sum is the row count.
void BM_SQLite_FilteredRange(benchmark::State& state) {
  TSQLite& s = SQLite();
  int64_t rows = 0;
  for (auto _ : state)
    for (int32_t from : Data().rangeStarts) {
      sqlite3_bind_int(s.range, 1, from);
      sqlite3_bind_int(s.range, 2, from + kRangeSize - 1);
      while (sqlite3_step(s.range) == SQLITE_ROW) rows += sqlite3_column_int(s.range, 1) >= 5;
      sqlite3_reset(s.range);
    }
  state.counters["rows_per_range"] = double(rows) / double(kRanges) / double(state.iterations());
  state.SetItemsProcessed(int64_t(kRanges) * kRangeSize * state.iterations());
}

void BM_SQLite_FilteredCount(benchmark::State& state) {
  TSQLite& s = SQLite();
  int64_t n = 0, total = 0;
  for (auto _ : state) {
    // An aggregate without GROUP BY gives exactly one row, so one step is enough.
    if (sqlite3_step(s.count) == SQLITE_ROW) total += sqlite3_column_int64(s.count, 0);
    sqlite3_reset(s.count);
    ++n;
  }
  state.counters["count"] = double(total) / double(n);
  state.SetItemsProcessed(n);
}

// MinTime adds a suffix to the reported name, which is why main looks rates up by prefix.
BENCHMARK(BM_Engine_FindKey)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_SQLite_FindKey)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Engine_FilteredRange)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_SQLite_FilteredRange)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Engine_FilteredCount)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_SQLite_FilteredCount)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  // Loads both sides before any timing starts, so no benchmark pays for the million inserts.
  Engine();
  SQLite();
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  for (const char* what : {"FindKey", "FilteredRange", "FilteredCount"}) {
    // rfind with position 0 is a starts-with test. A benchmark left out by a command line filter
    // gives 0.0, and its ratio line is then skipped.
    auto rate = [&](const std::string& prefix) {
      for (const auto& [name, perSecond] : relatorio.porSegundo)
        if (name.rfind(prefix, 0) == 0) return perSecond;
      return 0.0;
    };
    const double engine = rate(std::string("BM_Engine_") + what);
    const double sqlite = rate(std::string("BM_SQLite_") + what);
    if (engine > 0 && sqlite > 0)
      std::printf("%s over 1,000,000 records: engine %.0f/s, SQLite %.0f/s, ratio = %.3f\n", what,
                  engine, sqlite, engine / sqlite);
  }
  benchmark::Shutdown();
  return 0;
}
