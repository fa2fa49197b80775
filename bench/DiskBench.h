// Shared pieces of the benchmarks that run the engine through the local session and cursor on
// database files beside SQLite on files of the same folder: the folder, the rows' text, a session
// and an open table of the engine, SQLite with the same page size, journal and sync settings,
// and child processes that each report a count.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/core/FieldTypes.h"
#include "engine/core/MemoryManager.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"
#include "engine/storage/DiskPageManager.h"

namespace bench {

using namespace qor;

// A folder of its own under TMPDIR (or /tmp) for the run's files; the program removes it.
inline std::string Folder() {
  static std::string folder = [] {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/trelmbenchXXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return folder;
}

inline std::string TextOf(int i) {
  // 20 characters; the hash spreads the order of the texts apart from the keys'.
  char b[32];
  std::snprintf(b, sizeof b, "n%09u-%09d", (unsigned(i) * 2654435761u) % 1000000000u, i);
  return b;
}

// ---- the engine through the local session and cursor ----

// A session on a database file; creates the file first when asked. A password enciphers the
// file it creates and opens the file it finds.
struct TEngineDb {
  TQorLocalSession session;
  TEngineDb(const std::string& file, bool multiUser, bool create,
            const TQorPassword& password = {}) {
    session.Password = password;
    session.DatabaseName = file;
    session.DatabaseFileName = file;
    session.PageSize = 4096;
    session.PageCountInExtent = 8;
    session.MaxSessionCount = 500;
    session.MultiUser = multiUser;
    if (create) {
      std::filesystem::remove(file);
      session.CreateDatabase();
    }
    session.SetConnected(true);
  }
  ~TEngineDb() {
    if (session.InTransaction) session.Rollback();
    session.SetConnected(false);
  }
  int64_t PageReads() {
    auto* disk = dynamic_cast<TQorDiskPageManager*>(session.DatabaseData()->PageManager);
    return disk != nullptr ? disk->PageReads() : 0;
  }
};

inline void CreateTable(
    TQorLocalSession& session, const std::string& name,
    const std::vector<std::tuple<const char*, TQorAdvancedFieldType, int32_t>>& fields,
    const char* uniqueOn) {
  TQorLocalCursor maker(&session);
  maker.TableName = name;
  TQorFieldDefs defs;
  for (const auto& [field, type, size] : fields) {
    TQorFieldDef& f = defs.AddCreated();
    f.Name = field;
    f.SetFieldDefDataType(type, size);
  }
  TQorIndexDefs indexes;
  TQorConstraintDefs constraints;
  TQorIndexDef& pk = static_cast<TQorIndexDef&>(indexes.AddCreated());
  pk.Name = "PK";
  pk.AssignByNames({uniqueOn}, {"ASC"}, {"CASE"});
  pk.Unique = true;
  pk.Primary = true;
  TQorConstraintDefUnique& c = constraints.AddUnique();
  c.Name = std::string("C_PK$") + uniqueOn;
  c.IndexName = "PK";
  c.Columns.push_back({uniqueOn, 0});
  maker.CreateTable(defs, indexes, constraints);
}

// An open cursor with its record and key buffers.
struct TEngineTable {
  std::unique_ptr<TQorLocalCursor> cursor;
  uint8_t* current = nullptr;
  uint8_t* key = nullptr;

  TEngineTable(TQorLocalSession& session, const std::string& name) {
    cursor = std::make_unique<TQorLocalCursor>(&session);
    cursor->TableName = name;
    TQorFieldDefs f;
    TQorIndexDefs i;
    TQorConstraintDefs c;
    cursor->OpenTableByFieldDefs(f, i, c);
    cursor->InternalInitFieldDefs();
    current = cursor->AllocateRecordBuffer();
    key = cursor->AllocateKeyRecordBuffer();
    cursor->CurrentRecordBuffer = current;
  }
  ~TEngineTable() {
    cursor->CurrentRecordBuffer = nullptr;
    cursor->KeyBuffer = nullptr;
    cursor->FreeRecordBuffer(current);
    cursor->FreeRecordBuffer(key);
    cursor->CloseTable();
  }
  int32_t Offset(int32_t f) const { return cursor->FieldDefs.GetDef(f).MemoryOffset; }

  bool PostRow(int k) {
    cursor->InternalInitRecord(current, true);
    const std::string t = TextOf(k);
    const double v = k * 0.5;
    std::memcpy(current + Offset(0), &k, 4);
    std::memcpy(current + Offset(1), t.c_str(), t.size() + 1);
    std::memcpy(current + Offset(2), &v, 8);
    for (int32_t f = 0; f < 3; ++f) SetBitValue(false, f, current);
    cursor->InternalPost(true);
    return cursor->ErrorCode == 0;
  }
  // Positions on the first record whose key (of the current index) meets the condition and
  // reads it.
  bool Seek(const TQorVariant& value, TQorSearchCondition condition) {
    cursor->InternalInitKeyBuffer(key);
    cursor->SetFieldValue(const_cast<TQorVariant&>(value), IndexedField(), true, key);
    uint8_t* header = key + cursor->KeyOffset;
    header[0] = 1;
    header[1] = 0;
    const int32_t one = 1;
    std::memcpy(header + 2, &one, 4);
    cursor->KeyBuffer = key;
    cursor->KeyFieldCount = 1;
    if (!cursor->FindKey(condition)) return false;
    return cursor->GetRecordBuffer(grmCurrent) == grrOK;
  }
  bool SeekKey(int k, TQorSearchCondition condition = TQorSearchCondition::scEqual) {
    TQorVariant v;
    v.SetAsInteger(k);
    return Seek(v, condition) && std::memcmp(current + Offset(0), &k, 4) == 0;
  }
  int32_t indexedField = 0;
  int32_t IndexedField() const { return indexedField; }
  // Reads up to n records onwards from the current one; the count read.
  int Next(int n) {
    int got = 0;
    while (got < n && cursor->GetRecordBuffer(grmNext) == grrOK) ++got;
    return got;
  }
};

// Counts of the engine's allocations and page reads over a run.
struct TEngineCounters {
  TEngineDb& db;
  uint64_t allocs0;
  int64_t reads0;
  explicit TEngineCounters(TEngineDb& d)
      : db(d), allocs0(EngineMemoryManager().AllocationCount()), reads0(d.PageReads()) {}
  void Report(benchmark::State& state, double operations) {
    if (operations <= 0) return;
    state.counters["allocs_per_op"] =
        double(EngineMemoryManager().AllocationCount() - allocs0) / operations;
    state.counters["page_reads_per_op"] = double(db.PageReads() - reads0) / operations;
  }
};

// The benchmark reports the failure instead of a rate when the engine raises.
template <class F>
inline void Guarded(benchmark::State& state, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// ---- SQLite ----

struct TSQLite {
  sqlite3* db = nullptr;
  TSQLite(const std::string& file, bool exclusive, bool create) {
    if (create) {
      std::filesystem::remove(file);
      std::filesystem::remove(file + "-journal");
    }
    sqlite3_open(file.c_str(), &db);
    sqlite3_busy_timeout(db, 60000);
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=FULL");
    Exec("PRAGMA cache_size=1000");
    if (exclusive) Exec("PRAGMA locking_mode=EXCLUSIVE");
  }
  ~TSQLite() { sqlite3_close(db); }
  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      std::fprintf(stderr, "sqlite: %s: %s\n", sql, sqlite3_errmsg(db));
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
      std::fprintf(stderr, "sqlite: %s: %s\n", sql, sqlite3_errmsg(db));
    return s;
  }
};

using TStatement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;
inline TStatement Statement(TSQLite& s, const char* sql) {
  return TStatement(s.Prepare(sql), sqlite3_finalize);
}

// ---- one writer and three readers in processes of their own ----

// Forks `count` children running `body(child number)` for the run's seconds; each writes its
// operation count to a pipe. The counts, by child.
inline std::vector<int64_t> RunProcesses(int count, const std::function<int64_t(int)>& body) {
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < count; ++i) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      int64_t n = -1;
      try {
        n = body(i);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "process %d: %s\n", i, e.what());
      }
      if (write(fds[1], &n, sizeof n) != sizeof n) _exit(2);
      _exit(0);
    }
    close(fds[1]);
    children.emplace_back(pid, fds[0]);
  }
  std::vector<int64_t> counts;
  for (auto [pid, fd] : children) {
    int64_t n = -1;
    if (read(fd, &n, sizeof n) != sizeof n) n = -1;
    close(fd);
    waitpid(pid, nullptr, 0);
    counts.push_back(n);
  }
  return counts;
}

using SteadyClock = std::chrono::steady_clock;

// Binds the row of key k (the key, its text, k / 2) to an INSERT of three parameters and runs
// it; the step's result.
inline int SQLiteInsertRow(sqlite3_stmt* insert, int k) {
  const std::string t = TextOf(k);
  sqlite3_bind_int(insert, 1, k);
  sqlite3_bind_text(insert, 2, t.data(), int(t.size()), SQLITE_TRANSIENT);
  sqlite3_bind_double(insert, 3, k * 0.5);
  const int rc = sqlite3_step(insert);
  sqlite3_reset(insert);
  return rc;
}

}  // namespace bench
