// Records and BLOB values of a disk table against SQLite on a file in the same folder and run
// (synchronous=FULL, 4096-byte pages):
//  - 1,000,000 records of 100 bytes added in one transaction through the record manager against
//    rowid inserts in one transaction, then read by id against lookups by rowid;
//  - BLOB values of 1 KB, 100 KB and 4 MB (uncompressed) written, 16 to a commit, and read,
//    against a BLOB column.
// The engine's runs report the pages read from the file per operation (page_reads/op).
// Files go to a folder under TMPDIR (or /tmp), removed at the end. TRELM_RECORDBENCH_RECORDS
// changes the record count; TRELM_RECORDBENCH_SCALE set adds the resident-memory run.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchRates.h"
#include "engine/storage/BlobPages.h"
#include "engine/storage/RecordPages.h"

namespace {

using namespace qor;
constexpr TQorSessionID kSession{1};
constexpr int kBlobsPerCommit = 16;

// An unset variable gives 1,000,000. A set one goes through atoi, which returns 0 for text that is
// no number, and is raised to at least 1000: "abc" or "20" both give 1000, "5000" gives 5000.
int32_t Records() {
  const char* v = std::getenv("TRELM_RECORDBENCH_RECORDS");
  return v ? std::max(1000, std::atoi(v)) : 1000000;
}

// The folder is made once, at the first call, and later calls return the same path. mkdtemp
// replaces the XXXXXX in place, so tmpl holds the real name afterwards. An empty TMPDIR counts as
// unset.
std::string Folder() {
  static std::string folder = [] {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/recordbenchXXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return folder;
}

// A fresh database file with the record and BLOB managers of one table. Both managers are built on
// *pm, so pm must outlive them.
struct TEngine {
  std::unique_ptr<TQorDiskPageManager> pm = std::make_unique<TQorDiskPageManager>();
  TQorBaseFieldManager fields{nullptr};
  std::unique_ptr<TQorDiskRecordManager> rm;
  std::unique_ptr<TQorDiskBlobManager> bm;
  explicit TEngine(const std::string& name) {
    std::filesystem::remove(name);
    pm->CreateAndOpenDatabase(name, {}, 4096, 8);
    pm->CloseDatabase();
    bool ro = false, repair = false, mu = false;
    pm->OpenDatabase(name, {}, ro, repair, true, mu);
    // The record has this one string field. Its offsets are recalculated before Init takes the
    // memory and disk buffer sizes from the same definitions.
    TQorFieldDef& f = fields.FieldDefs()->AddCreated();
    f.Name = "S";
    f.SetFieldDefDataType(aftString, 97);
    fields.RecalcFieldOffsets();
    rm = std::make_unique<TQorDiskRecordManager>(*pm, fields, 5);
    rm->Init(fields.Defs().GetMemoryRecordBufferSize(), fields.Defs().GetDiskRecordBufferSize(), 1);
    rm->CreateRecordPageIndex();
    bm = std::make_unique<TQorDiskBlobManager>(*pm, 5);
    bm->CreateBlobPageIndex();
    // Applies the two page indexes under the system session, apart from the changes the benchmarks
    // make and commit under kSession.
    pm->ApplyChanges(TQorSessionID::System);
  }
  // The managers go first because they work on pm; only then is the database closed.
  ~TEngine() {
    rm.reset();
    bm.reset();
    pm->CloseDatabase();
    pm->Close();
  }
};

struct TSqlite {
  sqlite3* db = nullptr;
  explicit TSqlite(const std::string& name) {
    std::filesystem::remove(name);
    sqlite3_open(name.c_str(), &db);
    // The page size has to be set before the first table is created, since SQLite fixes it when
    // the file is first written.
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA synchronous=FULL");
    Exec("PRAGMA journal_mode=DELETE");
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)");
  }
  // sqlite3_close refuses to close while prepared statements remain, so users of this struct
  // finalize theirs before it goes out of scope.
  ~TSqlite() { sqlite3_close(db); }
  void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

// Pages read from the file per operation, as a counter beside the rate.
void PageReadsPer(benchmark::State& state, int64_t reads, int64_t operations) {
  state.counters["page_reads/op"] = operations > 0 ? double(reads) / double(operations) : 0.0;
}

// Ids in the order the records were added: BM_Engine_AddRecords fills the list and
// BM_Engine_ReadById picks from it, so the first must run before the second.
std::vector<TQorPageItemID>& EngineIds() {
  static std::vector<TQorPageItemID> ids;
  return ids;
}
// Made at first use and kept until the process ends, so the read benchmark finds the records that
// the add benchmark left. RecordSqlite works the same way.
TEngine& RecordEngine() {
  static TEngine* e = new TEngine(Folder() + "/records.qdb");
  return *e;
}
TSqlite& RecordSqlite() {
  static TSqlite* s = new TSqlite(Folder() + "/records.sqlite");
  return *s;
}

void BM_Engine_AddRecords(benchmark::State& state) {
  const int32_t n = Records();
  for (auto _ : state) {
    // The first call creates the database inside the timed iteration, as RecordSqlite does on the
    // other side; the page-read count starts after it.
    TEngine& e = RecordEngine();
    const int64_t reads = e.pm->PageReads();
    std::vector<uint8_t> rec(static_cast<size_t>(e.rm->RecordBufferSize), 0);
    EngineIds().clear();
    for (int32_t i = 0; i < n; ++i) {
      // The counter makes each record different; the other bytes stay zero.
      std::memcpy(rec.data() + 2, &i, 4);
      TQorPageItemID id{};
      if (!e.rm->AddRecord(kSession, rec.data(), id)) std::abort();
      EngineIds().push_back(id);
    }
    // The single commit for all n records, matching the one BEGIN and COMMIT of the SQLite run.
    e.pm->ApplyChanges(kSession);
    PageReadsPer(state, e.pm->PageReads() - reads, n);
  }
  state.SetItemsProcessed(int64_t{n} * state.iterations());
}
// The fixed iteration count also becomes part of the benchmark's name, "/iterations:1", which main
// uses to find the rate.
BENCHMARK(BM_Engine_AddRecords)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SQLite_InsertRows(benchmark::State& state) {
  const int32_t n = Records();
  for (auto _ : state) {
    TSqlite& s = RecordSqlite();
    std::vector<uint8_t> row(98, 0);
    sqlite3_stmt* st = nullptr;
    s.Exec("BEGIN");
    sqlite3_prepare_v2(s.db, "INSERT INTO t(id, v) VALUES(?, ?)", -1, &st, nullptr);
    for (int32_t i = 0; i < n; ++i) {
      std::memcpy(row.data(), &i, 4);
      // Rowids run from 1 to n, the range BM_SQLite_ReadByRowid draws from.
      sqlite3_bind_int(st, 1, i + 1);
      // SQLITE_STATIC makes SQLite use the buffer without copying it, so row may change only after
      // the step has run.
      sqlite3_bind_blob(st, 2, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    s.Exec("COMMIT");
  }
  state.SetItemsProcessed(int64_t{n} * state.iterations());
}
// One iteration only: a second would insert ids 1 to n again and break the primary key.
BENCHMARK(BM_SQLite_InsertRows)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Engine_ReadById(benchmark::State& state) {
  TEngine& e = RecordEngine();
  std::vector<uint8_t> rec(static_cast<size_t>(e.rm->RecordBufferSize), 0);
  // Both read benchmarks use seed 1. With ids.size() equal to n, the same draw k picks ids[k] here
  // and rowid k + 1 in SQLite, which is the same record.
  std::mt19937 g(1);
  const auto& ids = EngineIds();
  // The list is empty when a filter left out the add benchmark; the modulo below would then divide
  // by zero.
  if (ids.empty()) return;
  TQorNavigationInfo info;
  info.RecordBuffer = rec.data();
  const int64_t reads = e.pm->PageReads();
  for (auto _ : state) {
    info.RecordID = ids[g() % ids.size()];
    info.GetRecordMode = grmCurrent;
    e.rm->GetRecordBuffer(kSession, info);
    if (info.GetRecordResult != grrOK) std::abort();
  }
  PageReadsPer(state, e.pm->PageReads() - reads, state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Engine_ReadById)->MinTime(2);

void BM_SQLite_ReadByRowid(benchmark::State& state) {
  TSqlite& s = RecordSqlite();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(s.db, "SELECT v FROM t WHERE id = ?", -1, &st, nullptr);
  std::mt19937 g(1);
  const int32_t n = Records();
  for (auto _ : state) {
    sqlite3_bind_int(st, 1, static_cast<int>(g() % n) + 1);
    if (sqlite3_step(st) != SQLITE_ROW) std::abort();
    benchmark::DoNotOptimize(sqlite3_column_blob(st, 0));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SQLite_ReadByRowid)->MinTime(2);

void BM_Engine_BlobWriteRead(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  // The constructor removes the old file, so each size, and each repeated call the library makes
  // to reach the minimum time, starts with an empty database.
  TEngine e(Folder() + "/blobs.qdb");
  std::vector<uint8_t> v(size);
  // Gives 7, 38, 69 and so on, wrapping at 256: i = 8 gives 255, i = 9 gives 30.
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
  const int64_t reads = e.pm->PageReads();
  for (auto _ : state) {
    std::vector<TQorPageItemID> ids;
    for (int i = 0; i < kBlobsPerCommit; ++i)
      ids.push_back(e.bm->StoreBlob(kSession, v.data(), static_cast<int64_t>(size), 1,
                                    static_cast<int64_t>(size)));
    e.pm->ApplyChanges(kSession);
    for (const auto& id : ids) {
      TQorStoredBlob back;
      e.bm->ReadBlob(kSession, id, back);
      benchmark::DoNotOptimize(back.Data.data());
    }
  }
  // One operation: a value written and read back.
  PageReadsPer(state, e.pm->PageReads() - reads, state.iterations() * kBlobsPerCommit);
  // Each iteration counts as 16 operations, so 10 iterations report 160 values.
  state.SetItemsProcessed(state.iterations() * kBlobsPerCommit);
}
BENCHMARK(BM_Engine_BlobWriteRead)->Arg(1024)->Arg(102400)->Arg(4 << 20)->MinTime(2);

void BM_SQLite_BlobWriteRead(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  TSqlite s(Folder() + "/blobs.sqlite");
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* sel = nullptr;
  // No id is given, so SQLite assigns one; it is read back below, right after each insert.
  sqlite3_prepare_v2(s.db, "INSERT INTO t(v) VALUES(?)", -1, &ins, nullptr);
  sqlite3_prepare_v2(s.db, "SELECT v FROM t WHERE id = ?", -1, &sel, nullptr);
  for (auto _ : state) {
    std::vector<sqlite3_int64> ids;
    s.Exec("BEGIN");
    for (int i = 0; i < kBlobsPerCommit; ++i) {
      sqlite3_bind_blob(ins, 1, v.data(), static_cast<int>(size), SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
      ids.push_back(sqlite3_last_insert_rowid(s.db));
    }
    s.Exec("COMMIT");
    for (auto id : ids) {
      sqlite3_bind_int64(sel, 1, id);
      if (sqlite3_step(sel) != SQLITE_ROW) std::abort();
      // The value is copied because SQLite's pointer is valid only until the statement is reset or
      // stepped; the engine's side likewise ends with the value in a buffer of its own.
      std::vector<uint8_t> back(
          static_cast<const uint8_t*>(sqlite3_column_blob(sel, 0)),
          static_cast<const uint8_t*>(sqlite3_column_blob(sel, 0)) + sqlite3_column_bytes(sel, 0));
      benchmark::DoNotOptimize(back.data());
      sqlite3_reset(sel);
    }
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(sel);
  state.SetItemsProcessed(state.iterations() * kBlobsPerCommit);
}
BENCHMARK(BM_SQLite_BlobWriteRead)->Arg(1024)->Arg(102400)->Arg(4 << 20)->MinTime(2);

// Resident memory in bytes.
int64_t Resident() {
  // The first two numbers of statm are the total and the resident size, both in pages, hence the
  // multiplication by the page size. An unreadable file gives 0.
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return int64_t{resident} * sysconf(_SC_PAGESIZE);
}

// The records and 1,000 BLOB values of 1 MB through the 1000-page cache: how much the resident
// memory grows (the Part's bound is 32 MB).
void ScaleRun() {
  // Taken before the engine exists, so its page cache and the buffers below count as growth.
  const int64_t before = Resident();
  {
    TEngine e(Folder() + "/scale.qdb");
    std::vector<uint8_t> rec(static_cast<size_t>(e.rm->RecordBufferSize), 0);
    const int32_t n = Records();
    for (int32_t i = 0; i < n; ++i) {
      std::memcpy(rec.data() + 2, &i, 4);
      TQorPageItemID id{};
      if (!e.rm->AddRecord(kSession, rec.data(), id)) std::abort();
      // Commits after records 10,000, 20,000 and so on; the call after the loop takes the rest.
      // With 25,000 records that is two commits here and 5,000 records left for the last.
      if (i % 10000 == 9999) e.pm->ApplyChanges(kSession);
    }
    e.pm->ApplyChanges(kSession);
    std::vector<uint8_t> v(1 << 20, 5);
    for (int i = 0; i < 1000; ++i) {
      e.bm->StoreBlob(kSession, v.data(), static_cast<int64_t>(v.size()), 1,
                      static_cast<int64_t>(v.size()));
      e.pm->ApplyChanges(kSession);
    }
    // Printed while the engine is still open, so the memory it holds is included. The inner block
    // then closes the database before its file is removed.
    std::printf("scale: %d records and 1000 BLOBs of 1 MB, resident memory grew by %.1f MB\n", n,
                double(Resident() - before) / (1 << 20));
  }
  std::filesystem::remove(Folder() + "/scale.qdb");
}

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  // These names must match the registered ones with their suffixes: the argument (4 << 20 appears
  // as 4194304), then the iteration count or minimum time. Changing a registration means changing
  // its name here.
  const struct {
    const char *what, *engine, *sqlite;
  } pairs[] = {
      {"records added in one transaction", "BM_Engine_AddRecords/iterations:1",
       "BM_SQLite_InsertRows/iterations:1"},
      {"records read by id", "BM_Engine_ReadById/min_time:2.000",
       "BM_SQLite_ReadByRowid/min_time:2.000"},
      {"1 KB BLOBs written and read", "BM_Engine_BlobWriteRead/1024/min_time:2.000",
       "BM_SQLite_BlobWriteRead/1024/min_time:2.000"},
      {"100 KB BLOBs written and read", "BM_Engine_BlobWriteRead/102400/min_time:2.000",
       "BM_SQLite_BlobWriteRead/102400/min_time:2.000"},
      {"4 MB BLOBs written and read", "BM_Engine_BlobWriteRead/4194304/min_time:2.000",
       "BM_SQLite_BlobWriteRead/4194304/min_time:2.000"},
  };
  for (const auto& p : pairs) {
    const double a = relatorio.Taxa(p.engine), b = relatorio.Taxa(p.sqlite);
    // A pair is printed only when both rates are above zero, which also keeps the ratio from
    // dividing by zero.
    if (a > 0 && b > 0)
      std::printf("%s: engine %.0f/s, SQLite %.0f/s, ratio %.3f (minimum 0.5)\n", p.what, a, b,
                  a / b);
  }
  // Being set is enough, whatever the value. The run needs the folder, so it comes before the
  // removal.
  if (std::getenv("TRELM_RECORDBENCH_SCALE") != nullptr) ScaleRun();
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return 0;
}
