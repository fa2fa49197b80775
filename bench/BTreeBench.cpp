// Inserts and lookups of 1,000,000 keys through the engine's B-tree (the controllers' insert and
// equal-key search from the root, on 4 KB pages of the page manager over an in-memory storage)
// beside SQLite doing the same on an in-memory database, prepared statements, one transaction,
// in the same run: integer keys and 20-character text keys, inserted and looked up in a shuffled
// order. SQLite's table is a WITHOUT ROWID table keyed by (key, record number), one B-tree whose
// entries are what an engine index entry holds. Both keep the whole tree in memory: the engine's
// page cache is sized to hold it, as SQLite's in-memory database does.
//
// Reported per engine benchmark: page gets and engine allocations per operation. The program
// ends with the rates and the engine/SQLite ratios.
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
#include "engine/core/BTreePages.h"
#include "engine/core/MemoryManager.h"
#include "tests/support/engine/OneColumnTable.h"
#include "tests/support/engine/PageStorageDouble.h"

namespace {

using namespace qor;

constexpr int kKeys = 1000000;
constexpr TQorSessionID S0{0};

// The keys in the order they are inserted and looked up.
const std::vector<int32_t>& Order() {
  static const std::vector<int32_t> order = [] {
    std::vector<int32_t> v(kKeys);
    std::iota(v.begin(), v.end(), 0);
    std::shuffle(v.begin(), v.end(), std::mt19937(1));
    return v;
  }();
  return order;
}

// 20 lower-case letters, distinct per number.
std::string Text(int32_t n) {
  uint64_t x = static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  std::string s(20, 'a');
  for (int i = 0; i < 13; ++i, x /= 26) s[i] = static_cast<char>('a' + x % 26);
  for (int i = 13; i < 20; ++i, n /= 26) s[i] = static_cast<char>('a' + n % 26);
  return s;
}

// A storage that counts the page gets of the tree operations.
class TCountingStorage : public pagetest::TMemoryStorage {
 public:
  TCountingStorage() : TMemoryStorage(false, 40000) {
    Store()->KeepDurableCopies = false;  // the tree's work, not the double's crash copies
  }
  TQorPage* GrantPage(TQorSessionID sessionID, TQorPageNo pageNo, TQorPageType pageType,
                      TQorSynchronize synchronizeAllowed) override {
    ++Gets;
    return TMemoryStorage::GrantPage(sessionID, pageNo, pageType, synchronizeAllowed);
  }
  uint64_t Gets = 0;
};

// One index tree: the key layout, the record buffer keys are made from, the root.
struct TIndex {
  explicit TIndex(bool text)
      : text(text), table("k", text ? bftVarchar : bftSignedInt32, text ? 20 : 0) {
    TQorIndexDef def;
    def.SetColumnCount(1);
    def.GetIndexColumn(0) = {"k", false, false, 100};
    ref.Assign(def, &table);
    ref.SetReferenceSize(RecordIDReferenceSize);
    record.assign(static_cast<size_t>(table.Fields.GetMemoryRecordBufferSize()), 0);
    key.assign(static_cast<size_t>(ref.ShortKeySize()), 0);
    auto page = TQorBTreePage::AddIndexPage(storage, ref, S0);
    page->InitAsRoot();
    root = page->PageNo();
    TQorBTreePage::PutIndexPage(std::move(page));
  }
  ~TIndex() {
    storage.CancelChanges(S0);
    storage.Close();
  }
  // The short key of record n's value.
  void MakeKey(int32_t n) {
    uint8_t* value = record.data() + table.Fields.GetDef(0).MemoryOffset;
    if (text)
      std::memcpy(value, Text(n).c_str(), 21);
    else
      std::memcpy(value, &n, 4);
    ref.MakeShortKeyFromRecordBuffer(record.data(), key.data());
  }
  void Insert(int32_t n) {
    MakeKey(n);
    uint8_t reference[6] = {};
    std::memcpy(reference, &n, 4);
    TQorBTreePageHold page(TQorBTreePage::GetIndexPage(storage, ref, S0, root));
    TQorKeyPath path;
    page->Controller().InsertLeafEntry(S0, key.data(), reference, path);
  }
  // The record number of the first entry equal to n's key; -1 when none.
  int32_t Find(int32_t n) {
    MakeKey(n);
    TQorKeyPath path;
    {
      TQorBTreePageHold page(TQorBTreePage::GetIndexPage(storage, ref, S0, root));
      if (!page->FindByCondition(S0, true, key.data(), TQorSearchCondition::scEqual, path))
        return -1;
    }
    const TQorKeyPathItem& leaf = path.Items[static_cast<size_t>(path.Count - 1)];
    TQorBTreePageHold page(
        TQorBTreePage::GetIndexPage(storage, ref, S0, static_cast<TQorPageNo>(leaf.PageNo)));
    int32_t found;
    std::memcpy(&found, page->GetPReference(leaf.EntryNo), 4);
    return found;
  }
  void Fill() {
    for (int32_t n : Order()) Insert(n);
    storage.ApplyChanges(S0);
  }

  bool text;
  pagetest::TOneColumnTable table;
  TCountingStorage storage;
  TQorRecordKeyRef ref;
  std::vector<uint8_t> record, key;
  TQorPageNo root;
};

void Report(benchmark::State& state, uint64_t gets, uint64_t allocs) {
  state.SetItemsProcessed(int64_t{kKeys} * state.iterations());
  const double ops = double(kKeys) * double(state.iterations());
  state.counters["page_gets_per_op"] = double(gets) / ops;
  state.counters["engine_allocs_per_op"] = double(allocs) / ops;
}

void EngineInsert(benchmark::State& state, bool text) {
  TQorMemoryManager& mm = EngineMemoryManager();
  uint64_t gets = 0, allocs = 0;
  std::unique_ptr<TIndex> index;  // freed after the timed loop: freeing is not inserting
  for (auto _ : state) {
    index = std::make_unique<TIndex>(text);
    const uint64_t allocsBefore = mm.AllocationCount(), getsBefore = index->storage.Gets;
    index->Fill();
    gets += index->storage.Gets - getsBefore;
    allocs += mm.AllocationCount() - allocsBefore;
  }
  index.reset();
  Report(state, gets, allocs);
}

void EngineLookup(benchmark::State& state, bool text) {
  TIndex index(text);
  index.Fill();
  TQorMemoryManager& mm = EngineMemoryManager();
  const uint64_t allocsBefore = mm.AllocationCount(), getsBefore = index.storage.Gets;
  for (auto _ : state)
    for (int32_t n : Order())
      if (index.Find(n) != n) state.SkipWithError("key not found");
  Report(state, index.storage.Gets - getsBefore, mm.AllocationCount() - allocsBefore);
}

// An in-memory database with the table of (key, record number) pairs.
struct TSQLite {
  explicit TSQLite(bool text) {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 text ? "CREATE TABLE t(k TEXT, r INTEGER, PRIMARY KEY(k, r)) WITHOUT ROWID"
                      : "CREATE TABLE t(k INTEGER, r INTEGER, PRIMARY KEY(k, r)) WITHOUT ROWID",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO t(k, r) VALUES (?, ?)", -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "SELECT r FROM t WHERE k = ? ORDER BY k, r LIMIT 1", -1, &select,
                       nullptr);
    this->text = text;
  }
  ~TSQLite() {
    sqlite3_finalize(insert);
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
  void Bind(sqlite3_stmt* st, int32_t n) {
    if (text) {
      const std::string s = Text(n);
      sqlite3_bind_text(st, 1, s.c_str(), 20, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_int(st, 1, n);
    }
  }
  bool Insert(int32_t n) {
    Bind(insert, n);
    sqlite3_bind_int(insert, 2, n);
    const bool ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    return ok;
  }
  int32_t Find(int32_t n) {
    Bind(select, n);
    const int32_t r = sqlite3_step(select) == SQLITE_ROW ? sqlite3_column_int(select, 0) : -1;
    sqlite3_reset(select);
    return r;
  }
  void Fill(benchmark::State& state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int32_t n : Order())
      if (!Insert(n)) state.SkipWithError("insert failed");
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* select = nullptr;
  bool text = false;
};

void SQLiteInsert(benchmark::State& state, bool text) {
  std::unique_ptr<TSQLite> db;
  for (auto _ : state) {
    db = std::make_unique<TSQLite>(text);
    db->Fill(state);
  }
  db.reset();
  state.SetItemsProcessed(int64_t{kKeys} * state.iterations());
}

void SQLiteLookup(benchmark::State& state, bool text) {
  TSQLite db(text);
  db.Fill(state);
  sqlite3_exec(db.db, "BEGIN", nullptr, nullptr, nullptr);
  for (auto _ : state)
    for (int32_t n : Order())
      if (db.Find(n) != n) state.SkipWithError("key not found");
  sqlite3_exec(db.db, "COMMIT", nullptr, nullptr, nullptr);
  state.SetItemsProcessed(int64_t{kKeys} * state.iterations());
}

void BM_BTree_InsertInteger(benchmark::State& s) {
  EngineInsert(s, false);
}
void BM_SQLite_InsertInteger(benchmark::State& s) {
  SQLiteInsert(s, false);
}
void BM_BTree_LookupInteger(benchmark::State& s) {
  EngineLookup(s, false);
}
void BM_SQLite_LookupInteger(benchmark::State& s) {
  SQLiteLookup(s, false);
}
void BM_BTree_InsertText(benchmark::State& s) {
  EngineInsert(s, true);
}
void BM_SQLite_InsertText(benchmark::State& s) {
  SQLiteInsert(s, true);
}
void BM_BTree_LookupText(benchmark::State& s) {
  EngineLookup(s, true);
}
void BM_SQLite_LookupText(benchmark::State& s) {
  SQLiteLookup(s, true);
}
BENCHMARK(BM_BTree_InsertInteger)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_InsertInteger)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BTree_LookupInteger)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_LookupInteger)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BTree_InsertText)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_InsertText)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BTree_LookupText)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_LookupText)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  for (const char* what : {"InsertInteger", "LookupInteger", "InsertText", "LookupText"}) {
    // Each runs once: the reporter names them with their iteration count.
    const double engine = relatorio.Taxa(std::string("BM_BTree_") + what + "/iterations:1");
    const double sqlite = relatorio.Taxa(std::string("BM_SQLite_") + what + "/iterations:1");
    if (engine > 0 && sqlite > 0)
      std::printf(
          "%s of 1,000,000 keys: B-tree %.0f/s, SQLite %.0f/s, ratio B-tree/SQLite = %.3f\n", what,
          engine, sqlite, engine / sqlite);
  }
  benchmark::Shutdown();
  return 0;
}
