// MEMORY and TEMP tables beside SQLite in the same run (page size 4096, prepared statements, one
// transaction): 1,000,000 rows of an integer key, a 20-character text and a double inserted into
// a MEMORY table with a primary index against ":memory:", point lookups by key through the
// table object's FindKey, a walk in index order, and a TEMP table appended and read back with a
// 16 MB memory share against a file temp table (temp_store=FILE, 16 MB cache). Prints each
// ratio (engine rows per second over SQLite's) and the engine's allocations per row.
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
#include "engine/core/MemoryManager.h"
#include "engine/storage/Managers.h"
#include "engine/storage/MemoryTables.h"
#include "engine/storage/TemporaryTables.h"
#include "tests/support/engine/TestEngine.h"

namespace {

using namespace qor;
using enginetest::TTestCursor;
using enginetest::TTestCursorFactory;
using enginetest::TTestSession;

// Compares engine tables, driven directly through a test cursor, with SQLite tables holding the
// same rows. TEngineTable and TSQLite set up an empty table and add one row per call, both
// deriving text and double from the key. The insert and temp benchmarks build a new table for each
// iteration, while lookups and walks share one filled table per engine, made on first use. The
// read loops sum the double column, and main matches engine and SQLite results by the common end
// of their names.
constexpr int kRows = 1000000;
constexpr int kLookups = 200000;

// Five characters and 15 padded digits give 20 for each key used here, the full size of field T:
// 42 becomes "name 000000000000042". With its terminator that takes 21 of the 32 bytes.
std::string TextOf(int i) {
  char b[32];
  std::snprintf(b, sizeof b, "name %015d", i);
  return b;
}

// Built once, on the first call, and shared by reference, so both engines insert the same
// permutation of 0 to kRows - 1. No key repeats, as the primary index and SQLite's PRIMARY KEY
// require.
const std::vector<int>& Keys() {
  static const std::vector<int> keys = [] {
    std::vector<int> k(kRows);
    for (int i = 0; i < kRows; ++i) k[size_t(i)] = i;
    std::shuffle(k.begin(), k.end(), std::mt19937(47));
    return k;
  }();
  return keys;
}

const std::vector<int>& Lookups() {
  static const std::vector<int> l = [] {
    std::vector<int> v(kLookups);
    std::mt19937 rng(4747);
    // The unsigned remainder lies in 0 to kRows - 1, so each lookup names a key that Keys() holds.
    // Unlike Keys(), this list may contain the same key more than once.
    for (int& x : v) x = int(rng() % kRows);
    return v;
  }();
  return l;
}

// One table of an engine database, with a cursor double and the three fields' offsets.
template <class TDatabase, class TTable>
struct TEngineTable {
  // The session and the factory are declared before the database that is given their addresses, so
  // they are destroyed after it.
  TTestSession Session;
  TTestCursorFactory Factory;
  std::unique_ptr<TDatabase> Database = std::make_unique<TDatabase>();
  // Not owned: the constructor hands the table to the database through AddTableData and keeps only
  // this pointer, valid as long as the database keeps the table.
  TTable* Table = nullptr;
  std::unique_ptr<TTestCursor> Cursor;
  // Byte offsets of the three fields inside a record buffer, read once from the cursor so that Add
  // and the read loops can copy values without a field lookup.
  int32_t Key = 0, Text = 0, Value = 0;

  // The extra arguments go to the table's constructor after the database pointer, which lets one
  // template build both kinds: TMemory(true, 1000) passes one, TTemp(false, 10, 1000) passes two.
  template <class... A>
  explicit TEngineTable(bool primary, A... tableArgs) {
    Database->LocalCursorFactory = &Factory;
    Database->ConnectSession(&Session);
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
    Table = static_cast<TTable*>(
        Database->AddTableData(std::make_unique<TTable>(Database.get(), tableArgs...)));
    Table->TableName = "T";
    Table->CreateTable(nullptr, defs, indexes, constraints);
    Cursor = std::make_unique<TTestCursor>(*Table, &Session);
    Cursor->Open();
    // The index is added after the cursor is open because AddIndex takes that cursor. The cursor's
    // own index definitions are then refreshed, before a benchmark selects "PK" by name.
    if (primary) {
      TQorIndexDef def;
      def.Name = "PK";
      def.AssignByNames({"K"}, {"ASC"}, {"CASE"});
      def.Unique = def.Primary = true;
      Table->AddIndex(def, Cursor.get());
      Cursor->RefreshIndexDefs();
    }
    // The positions 0, 1 and 2 follow the order of K, T and V in the field list above, so a change
    // there must be repeated here.
    const TQorFieldDefs& d = Cursor->FieldDefs;
    Key = d.GetDef(0).MemoryOffset;
    Text = d.GetDef(1).MemoryOffset;
    Value = d.GetDef(2).MemoryOffset;
  }
  ~TEngineTable() {
    // The cursor goes first, as it was built on the table and the session, and both must still
    // exist while it is destroyed.
    Cursor.reset();
    Database->DisconnectSession(&Session);
  }
  // Fills the cursor's buffer with row i (no field null) and posts it.
  bool Add(int key) {
    uint8_t* r = Cursor->CurrentRecordBuffer;
    // Clears what the previous row left in the reused buffer, so that only the three values copied
    // below differ from zero.
    std::memset(r, 0, size_t(Cursor->RecordBufferSize));
    // Halves are exact in a double: key 3 stores 1.5, the same value that TSQLite::Add binds.
    const double v = key * 0.5;
    std::memcpy(r + Key, &key, 4);
    const std::string t = TextOf(key);
    // Copies the characters without a terminator. The length must not exceed the field's 20, or
    // the copy would run past the field.
    std::memcpy(r + Text, t.data(), t.size());
    std::memcpy(r + Value, &v, 8);
    return Table->InsertRecord(*Cursor);
  }
};

using TMemory = TEngineTable<TQorMemoryDatabaseData, TQorMemoryTableData>;
using TTemp = TEngineTable<TQorTemporaryDatabaseData, TQorTemporaryTableData>;

struct TSQLite {
  explicit TSQLite(const char* name, bool temp) {
    sqlite3_open(name, &db);
    // Comes before the table is created, because SQLite fixes the page size when the database is
    // first written.
    sqlite3_exec(db, "PRAGMA page_size=4096", nullptr, nullptr, nullptr);
    if (temp) {
      // Set before the temp table exists, since changing temp_store drops the temp tables already
      // made.
      sqlite3_exec(db, "PRAGMA temp_store=FILE", nullptr, nullptr, nullptr);
      // A negative cache size is in KiB: 16384 KiB is 16 MiB, equal to the 16 << 20 bytes reported
      // to the engine's temp table.
      sqlite3_exec(db, "PRAGMA cache_size=-16384", nullptr, nullptr, nullptr);
      sqlite3_exec(db, "CREATE TEMP TABLE t(k INTEGER, t TEXT, v REAL)", nullptr, nullptr, nullptr);
    } else {
      // An INTEGER PRIMARY KEY is the rowid itself, so lookups and ordering by k use the table's
      // own tree, without a second index.
      sqlite3_exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, t TEXT, v REAL)", nullptr, nullptr,
                   nullptr);
    }
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
  }
  ~TSQLite() {
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  void Add(int key) {
    const std::string t = TextOf(key);
    sqlite3_bind_int(insert, 1, key);
    // SQLite copies the text here, so the local string need not outlive the call.
    sqlite3_bind_text(insert, 2, t.data(), int(t.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 3, key * 0.5);
    sqlite3_step(insert);
    // Makes the statement ready for the next key; binding to one that has been stepped and not
    // reset is an error.
    sqlite3_reset(insert);
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
};

// For the read benchmarks, whose whole loop lies between the caller's first reading and this one.
// The insert benchmarks sum the difference per iteration instead, to leave out building and
// destroying their tables.
void ReportAllocations(benchmark::State& state, uint64_t before, double rows) {
  state.counters["engine_allocs_per_row"] =
      double(EngineMemoryManager().AllocationCount() - before) / rows;
}

void BM_Engine_MemoryInsert(benchmark::State& state) {
  double rows = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<TMemory>(true, 1000);
    // Read after the table and its index exist, so the count covers the inserts only.
    const uint64_t before = EngineMemoryManager().AllocationCount();
    state.ResumeTiming();
    for (int k : Keys())
      if (!t->Add(k)) state.SkipWithError("insert refused");
    state.PauseTiming();
    allocs += EngineMemoryManager().AllocationCount() - before;
    // Adds up over the iterations: two of them make 2,000,000 rows, the divisor for both the
    // allocations and the rate.
    rows += kRows;
    t.reset();
    state.ResumeTiming();
  }
  state.counters["engine_allocs_per_row"] = double(allocs) / rows;
  state.SetItemsProcessed(int64_t(rows));
}

void BM_SQLite_MemoryInsert(benchmark::State& state) {
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<TSQLite>(":memory:", false);
    state.ResumeTiming();
    // One transaction around all the rows, with its commit inside the timed part.
    sqlite3_exec(s->db, "BEGIN", nullptr, nullptr, nullptr);
    for (int k : Keys()) s->Add(k);
    sqlite3_exec(s->db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
    rows += kRows;
  }
  state.SetItemsProcessed(rows);
}

// The filled tables the lookups and walks read.
TMemory& FilledMemory() {
  // Filled on the first call and kept until the process ends, so the lookup and walk benchmarks
  // share one fill. Callers fetch it before their loop, which keeps the fill out of the time and
  // the allocation count.
  static TMemory* t = [] {
    auto* m = new TMemory(true, 1000);
    for (int k : Keys()) m->Add(k);
    return m;
  }();
  return *t;
}

TSQLite& FilledSQLite() {
  static TSQLite* s = [] {
    auto* q = new TSQLite(":memory:", false);
    sqlite3_exec(q->db, "BEGIN", nullptr, nullptr, nullptr);
    for (int k : Keys()) q->Add(k);
    sqlite3_exec(q->db, "COMMIT", nullptr, nullptr, nullptr);
    return q;
  }();
  return *s;
}

void BM_Engine_MemoryFindKey(benchmark::State& state) {
  TMemory& t = FilledMemory();
  TTestCursor& c = *t.Cursor;
  c.SetIndexName("PK");
  // The key buffer is as long as a record because the key value sits at its field's record offset,
  // not at the start. One field counts as the key, and only its four bytes change between lookups.
  std::vector<uint8_t> key(size_t(c.RecordBufferSize), 0);
  c.KeyBuffer = key.data();
  c.KeyFieldCount = 1;
  const uint64_t before = EngineMemoryManager().AllocationCount();
  int64_t n = 0;
  double sum = 0;
  for (auto _ : state)
    for (int k : Lookups()) {
      std::memcpy(key.data() + t.Key, &k, 4);
      // FindKey positions the cursor, and the read of the current record then fills
      // CurrentRecordBuffer, from which the double is taken. When the key is not found the second
      // call is not made.
      if (!t.Table->FindKey(c, TQorSearchCondition::scEqual) ||
          c.GetRecordBuffer(grmCurrent) != grrOK)
        state.SkipWithError("key not found");
      double v;
      std::memcpy(&v, c.CurrentRecordBuffer + t.Value, 8);
      sum += v;
      ++n;
    }
  // The cursor belongs to the shared table and outlives the local vector, so it must not keep a
  // pointer into it.
  c.KeyBuffer = nullptr;
  benchmark::DoNotOptimize(sum);
  ReportAllocations(state, before, double(n));
  state.SetItemsProcessed(n);
}

void BM_SQLite_MemoryFindKey(benchmark::State& state) {
  TSQLite& s = FilledSQLite();
  sqlite3_stmt* find = nullptr;
  sqlite3_prepare_v2(s.db, "SELECT t, v FROM t WHERE k = ?", -1, &find, nullptr);
  int64_t n = 0;
  double sum = 0;
  for (auto _ : state)
    for (int k : Lookups()) {
      sqlite3_bind_int(find, 1, k);
      if (sqlite3_step(find) != SQLITE_ROW) state.SkipWithError("key not found");
      sum += sqlite3_column_double(find, 1);
      sqlite3_reset(find);
      ++n;
    }
  sqlite3_finalize(find);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(n);
}

void BM_Engine_MemoryWalk(benchmark::State& state) {
  TMemory& t = FilledMemory();
  TTestCursor& c = *t.Cursor;
  // The table was filled in shuffled order; selecting the index is what makes the walk follow the
  // keys.
  c.SetIndexName("PK");
  const uint64_t before = EngineMemoryManager().AllocationCount();
  int64_t rows = 0;
  double sum = 0;
  for (auto _ : state) {
    // Each iteration goes back to the start, since the previous one stopped where no next record
    // was left.
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      double v;
      std::memcpy(&v, c.CurrentRecordBuffer + t.Value, 8);
      sum += v;
      ++rows;
    }
  }
  benchmark::DoNotOptimize(sum);
  ReportAllocations(state, before, double(rows));
  state.SetItemsProcessed(rows);
}

void BM_SQLite_MemoryWalk(benchmark::State& state) {
  TSQLite& s = FilledSQLite();
  sqlite3_stmt* walk = nullptr;
  // The order comes from the rowid, so SQLite reads its table tree in sequence and needs no sort.
  sqlite3_prepare_v2(s.db, "SELECT t, v FROM t ORDER BY k", -1, &walk, nullptr);
  int64_t rows = 0;
  double sum = 0;
  for (auto _ : state) {
    while (sqlite3_step(walk) == SQLITE_ROW) {
      sum += sqlite3_column_double(walk, 1);
      ++rows;
    }
    sqlite3_reset(walk);
  }
  sqlite3_finalize(walk);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(rows);
}

void BM_Engine_TempAppendRead(benchmark::State& state) {
  // Makes the engine see 16,777,216 bytes of free memory, whatever the machine has. It is set
  // before the tables are built, and the previous source is kept to be put back after the loop, so
  // later benchmarks are not affected.
  const TQorFreeMemorySource previous = SetFreeMemorySource([] { return int64_t(16) << 20; });
  double rows = 0;
  uint64_t allocs = 0;
  double sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // No primary index, matching the SQLite temp table, which has no key either. Rows go in by
    // rising key and are read back without choosing an index.
    auto t = std::make_unique<TTemp>(false, 10, 1000);
    const uint64_t before = EngineMemoryManager().AllocationCount();
    state.ResumeTiming();
    for (int i = 0; i < kRows; ++i)
      if (!t->Add(i)) state.SkipWithError("append refused");
    TTestCursor& c = *t->Cursor;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      double v;
      std::memcpy(&v, c.CurrentRecordBuffer + t->Value, 8);
      sum += v;
    }
    state.PauseTiming();
    allocs += EngineMemoryManager().AllocationCount() - before;
    // A row counts once although it is both appended and read, so the rate covers the pair of
    // steps. The SQLite side counts the same way.
    rows += kRows;
    t.reset();
    state.ResumeTiming();
  }
  SetFreeMemorySource(previous);
  benchmark::DoNotOptimize(sum);
  state.counters["engine_allocs_per_row"] = double(allocs) / rows;
  state.SetItemsProcessed(int64_t(rows));
}

void BM_SQLite_TempAppendRead(benchmark::State& state) {
  int64_t rows = 0;
  double sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<TSQLite>("", true);
    state.ResumeTiming();
    sqlite3_exec(s->db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRows; ++i) s->Add(i);
    sqlite3_exec(s->db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(s->db, "SELECT t, v FROM t", -1, &read, nullptr);
    while (sqlite3_step(read) == SQLITE_ROW) sum += sqlite3_column_double(read, 1);
    // Must precede s.reset(), whose sqlite3_close would refuse while this statement is still open.
    sqlite3_finalize(read);
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
    rows += kRows;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(rows);
}

// Fixed at two iterations because each one builds a new table and adds 1,000,000 rows. The lookups
// and walks repeat over a filled table, so they run for a minimum time instead.
BENCHMARK(BM_Engine_MemoryInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLite_MemoryInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Engine_MemoryFindKey)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_SQLite_MemoryFindKey)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Engine_MemoryWalk)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_SQLite_MemoryWalk)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Engine_TempAppendRead)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLite_TempAppendRead)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  const std::pair<const char*, double> workloads[] = {
      {"MemoryInsert", 0.5}, {"MemoryFindKey", 0.3}, {"MemoryWalk", 0.5}, {"TempAppendRead", 0.5}};
  for (const auto& [what, minimum] : workloads) {
    // Compares only the start of the name, since the library appends settings such as
    // "/iterations:2" to it. The first match wins, and 0.0 stands for no result, so a pair with
    // one side filtered out prints nothing.
    auto rate = [&](const std::string& prefix) {
      for (const auto& [name, perSecond] : relatorio.porSegundo)
        if (name.rfind(prefix, 0) == 0) return perSecond;
      return 0.0;
    };
    const double engine = rate(std::string("BM_Engine_") + what);
    const double sqlite = rate(std::string("BM_SQLite_") + what);
    if (engine > 0 && sqlite > 0)
      std::printf("%s, 1,000,000 rows: engine %.0f/s, SQLite %.0f/s, ratio = %.3f (minimum %.1f)\n",
                  what, engine, sqlite, engine / sqlite, minimum);
  }
  benchmark::Shutdown();
  return 0;
}
