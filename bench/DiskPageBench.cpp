// The database file's page manager against SQLite on a file in the same folder and run
// (journal_mode=DELETE, synchronous=FULL, 4096-byte pages):
//  - durable one-page commits against an UPDATE of a one-page row per transaction;
//  - 100,000 page changes in one commit against 100,000 row updates in one transaction;
//  - random page reads of a 400 MB file through the 1000-page cache against point reads by
//    rowid with cache_size=-4000.
// Files go to a folder under TMPDIR (or /tmp), removed at the end. TRELM_DISKBENCH_PAGES changes
// the 100,000 pages of the large file.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchRates.h"
#include "engine/storage/DiskPageManager.h"

namespace {

using namespace qor;
constexpr TQorSessionID kSession{1};
constexpr int kRowBytes = 3900;  // one row fills a 4096-byte SQLite page

// Unset gives 100,000. A set value is raised to at least 1,000, so text that atoi reads as 0 also
// gives 1,000. Both large files take their size from here, which keeps the page and row counts
// equal.
int32_t LargePages() {
  const char* v = std::getenv("TRELM_DISKBENCH_PAGES");
  return v ? std::max(1000, std::atoi(v)) : 100000;
}

// The folder is created on the first call and its name kept, so later calls, including the removal
// in main, get the same path. mkdtemp writes the final name over the X's in place, hence the
// mutable string.
std::string Folder() {
  static std::string folder = [] {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/diskbenchXXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return folder;
}

// A page file filled with `count` table-record pages, whose numbers are kept in `pages` so the
// benchmarks can address them by index. Changes stay pending under kSession until ApplyChanges
// commits them.
struct TEngineDb {
  std::unique_ptr<TQorDiskPageManager> pm = std::make_unique<TQorDiskPageManager>();
  std::vector<int32_t> pages;
  explicit TEngineDb(const std::string& name, int32_t count) {
    pm->CreateAndOpenDatabase(name, {}, 4096, 8);
    pm->CloseDatabase();
    bool ro = false, repair = false, mu = false;
    pm->OpenDatabase(name, {}, ro, repair, true, mu);
    for (int32_t i = 0; i < count; ++i) {
      TQorPagePin p = pm->AddPage(kSession, TQorPageType::ptTableRecord);
      // Byte 0 holds the low eight bits of the index (page 300 gets 44). Change writes byte 1, so
      // the byte summed by the random reads keeps this value.
      p->PageData()[0] = uint8_t(i);
      // The number has to be taken while the pin still holds the page, before the Reset below.
      pages.push_back(ToInt(p->PageNo()));
      p.Reset();
      // Commits in batches of 5,000 pages, at i = 4999, 9999 and so on. The call after the loop
      // commits the remainder, which for the 100-page file is all of it.
      if (i % 5000 == 4999) pm->ApplyChanges(kSession);
    }
    pm->ApplyChanges(kSession);
  }
  ~TEngineDb() {
    pm->CancelChanges(kSession);
    pm->Close();
  }
  // Changes one byte of page number `n` (a value from `pages`, not an index) and marks the page
  // dirty. It does not commit: the caller decides how many changes go into one ApplyChanges.
  void Change(int32_t n, uint8_t v) {
    TQorPagePin p = pm->GetPage(kSession, static_cast<TQorPageNo>(n), TQorPageType::ptTableRecord,
                                TQorSynchronize::Allowed);
    p->PageData()[1] = v;
    p.MarkDirty();
  }
};

struct TSqliteDb {
  sqlite3* db = nullptr;
  // Opens the file and tops the table up to `rows` rows with ids 1 to `rows`. The page size must
  // be set before the table is created, because SQLite fixes it once the database has content.
  TSqliteDb(const std::string& name, int32_t rows, const char* cache = nullptr) {
    sqlite3_open(name.c_str(), &db);
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=FULL");
    if (cache) Exec(cache);
    Exec("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v BLOB)");
    sqlite3_stmt* count;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr);
    sqlite3_step(count);
    const int have = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    // The library may call a benchmark function several times while it settles the iteration
    // count; a file already filled is used as it is.
    if (have >= rows) return;
    Exec("BEGIN");
    sqlite3_stmt* ins;
    sqlite3_prepare_v2(db, "INSERT INTO t(id, v) VALUES(?, zeroblob(?))", -1, &ins, nullptr);
    // Ids continue after the existing rows: with none present, i = 0 inserts id 1. This relies on
    // the ids being contiguous from 1.
    for (int32_t i = have; i < rows; ++i) {
      sqlite3_bind_int(ins, 1, i + 1);
      sqlite3_bind_int(ins, 2, kRowBytes);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Exec("COMMIT");
  }
  ~TSqliteDb() { sqlite3_close(db); }
  void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

std::vector<uint8_t> Row() {
  return std::vector<uint8_t>(kRowBytes, 7);
}

void BM_Disk_DurableOnePageCommit(benchmark::State& state) {
  TEngineDb e(Folder() + "/small.qdb", 100);
  uint8_t v = 0;
  for (auto _ : state) {
    // `v` is both the page selector and the byte written. It wraps after 255, back to page 0, and
    // successive writes to the same page still differ: page 0 gets 0, 100, 200, then 0 again.
    e.Change(e.pages[v % e.pages.size()], v);
    e.pm->ApplyChanges(kSession);
    ++v;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Disk_DurableOnePageCommit)->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_SQLite_DurableOneRowUpdate(benchmark::State& state) {
  TSqliteDb s(Folder() + "/small.sqlite", 100);
  sqlite3_stmt* up;
  sqlite3_prepare_v2(s.db, "UPDATE t SET v=? WHERE id=?", -1, &up, nullptr);
  auto row = Row();
  int i = 0;
  for (auto _ : state) {
    // A row written unchanged is no change to SQLite (it skips the page): each one differs.
    ++row[i % 64];
    // SQLITE_STATIC makes SQLite read the vector's own memory, so `row` may change only after the
    // reset and before the next step.
    sqlite3_bind_blob(up, 1, row.data(), kRowBytes, SQLITE_STATIC);
    sqlite3_bind_int(up, 2, 1 + i++ % 100);
    // With no BEGIN open, the step is a transaction of its own and includes the syncs of its
    // commit.
    sqlite3_step(up);
    sqlite3_reset(up);
  }
  sqlite3_finalize(up);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SQLite_DurableOneRowUpdate)->Unit(benchmark::kMicrosecond)->MinTime(2);

// Built on first use and shared by the bulk-commit and random-read benchmarks. Both call it before
// their loop, so filling the file is not timed.
TEngineDb& LargeEngine() {
  static TEngineDb e(Folder() + "/large.qdb", LargePages());
  return e;
}
TSqliteDb& LargeSqlite() {
  // A negative cache_size counts KiB: 4000 * 1024 / 4096 = 1000 pages, the size of the engine's
  // cache.
  static TSqliteDb s(Folder() + "/large.sqlite", LargePages(), "PRAGMA cache_size=-4000");
  return s;
}

void BM_Disk_ManyPagesOneCommit(benchmark::State& state) {
  TEngineDb& e = LargeEngine();
  uint8_t v = 1;
  for (auto _ : state) {
    for (int32_t n : e.pages) e.Change(n, v);
    e.pm->ApplyChanges(kSession);
    ++v;
  }
  state.SetItemsProcessed(state.iterations() * int64_t(e.pages.size()));
}
BENCHMARK(BM_Disk_ManyPagesOneCommit)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SQLite_ManyRowsOneTransaction(benchmark::State& state) {
  TSqliteDb& s = LargeSqlite();
  sqlite3_stmt* up;
  sqlite3_prepare_v2(s.db, "UPDATE t SET v=? WHERE id=?", -1, &up, nullptr);
  auto row = Row();
  const int32_t rows = LargePages();
  for (auto _ : state) {
    // One increment per round is enough to make every row differ from what the previous round
    // stored: first 8, then 9.
    ++row[0];
    s.Exec("BEGIN");
    for (int32_t i = 1; i <= rows; ++i) {
      sqlite3_bind_blob(up, 1, row.data(), kRowBytes, SQLITE_STATIC);
      sqlite3_bind_int(up, 2, i);
      sqlite3_step(up);
      sqlite3_reset(up);
    }
    s.Exec("COMMIT");
  }
  sqlite3_finalize(up);
  state.SetItemsProcessed(state.iterations() * int64_t(rows));
}
BENCHMARK(BM_SQLite_ManyRowsOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Disk_RandomReads(benchmark::State& state) {
  TEngineDb& e = LargeEngine();
  // The same seed and modulus as on the SQLite side, so the nth read picks the same position in
  // both files: index 41 here is id 42 there.
  std::mt19937 g(7);
  int64_t sum = 0;
  for (auto _ : state) {
    const int32_t n = e.pages[g() % e.pages.size()];
    TQorPagePin p = e.pm->GetPage(kSession, static_cast<TQorPageNo>(n), TQorPageType::ptTableRecord,
                                  TQorSynchronize::Allowed);
    sum += p->PageData()[0];
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Disk_RandomReads)->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_SQLite_RandomPointReads(benchmark::State& state) {
  TSqliteDb& s = LargeSqlite();
  sqlite3_stmt* sel;
  sqlite3_prepare_v2(s.db, "SELECT substr(v, 1, 1) FROM t WHERE id=?", -1, &sel, nullptr);
  std::mt19937 g(7);
  const int32_t rows = LargePages();
  int64_t sum = 0;
  for (auto _ : state) {
    sqlite3_bind_int(sel, 1, 1 + int(g() % rows));
    // The result is one byte long, so the sum counts the rows found rather than adding their
    // contents.
    if (sqlite3_step(sel) == SQLITE_ROW) sum += sqlite3_column_bytes(sel, 0);
    sqlite3_reset(sel);
  }
  sqlite3_finalize(sel);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SQLite_RandomPointReads)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  const struct {
    const char *what, *engine, *sqlite;
    double minimum;
  } pairs[] = {
      {"durable one-page commits", "BM_Disk_DurableOnePageCommit", "BM_SQLite_DurableOneRowUpdate",
       0.6},
      {"page changes in one commit", "BM_Disk_ManyPagesOneCommit/iterations:2",
       "BM_SQLite_ManyRowsOneTransaction/iterations:2", 0.8},
      {"random reads of the large file", "BM_Disk_RandomReads", "BM_SQLite_RandomPointReads", 0.7},
  };
  for (const auto& p : pairs) {
    // The library appends the minimum time to the names of benchmarks registered with MinTime. The
    // fixed-iteration pair has its suffix in the table already and is found by the plain name
    // below.
    const double a = relatorio.Taxa(std::string(p.engine) + "/min_time:2.000");
    const double b = relatorio.Taxa(std::string(p.sqlite) + "/min_time:2.000");
    const double a2 = a > 0 ? a : relatorio.Taxa(p.engine);
    const double b2 = b > 0 ? b : relatorio.Taxa(p.sqlite);
    // A pair is printed only when both sides have a rate, so a filtered run skips the others. The
    // minimum is shown for comparison and does not affect the exit code: 600/s against 1000/s
    // prints 0.600 beside 0.6.
    if (a2 > 0 && b2 > 0)
      std::printf("%s: engine %.0f/s, SQLite %.0f/s, ratio %.3f (minimum %.1f)\n", p.what, a2, b2,
                  a2 / b2, p.minimum);
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return 0;
}
