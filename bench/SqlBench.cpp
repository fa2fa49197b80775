// SQL text through the query component beside SQLite's prepared statements over the same rows in
// ":memory:", in the same run; every row of the answer is read on both sides. The engine side
// lexes, parses and plans the text at every run, as the query component does. Workloads:
// GROUP BY of 1,000,000 rows into 1,000 groups (COUNT, SUM, AVG); a join of 100,000 x
// 1,000,000 rows on an indexed key; ORDER BY a column without index over 1,000,000 rows; the
// registry search (LIKE '%X%' ORDER BY RazaoSocial) over 100,000 rows, live; a one-row SELECT by
// key reopened 10,000 times with a new parameter. Prints each ratio (engine rows per second over
// SQLite's; aim 1.0) beside its minimum, and the engine's allocations per input row.
//
// Data changes, in memory and on a file (the engine's database file and SQLite's, in a folder
// of their own, SQLite with a rollback journal and full sync): INSERT ... SELECT of the
// 1,000,000 rows into an empty table; UPDATE and DELETE of 10,000 rows a run by a range of an
// indexed column of a 100,000-row table. Rows changed per second of wall time on each side (a
// file's syncs count), and the engine's allocations per row changed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchRates.h"
#include "engine/core/MemoryManager.h"
#include "engine/dataset/Database.h"
#include "engine/sql/Query.h"
#include "platform/dataset/Fields.h"

namespace {

using namespace qor;

// Rows of SB_BIG. Its rk is drawn below kSmall, the span of SB_SMALL's id and k, so every big row
// has a partner in the join.
constexpr int kBig = 1000000;
constexpr int kSmall = 100000;
// Reopens per iteration of the by-key benchmarks; it must not exceed kSmall if the keys of one
// iteration are to stay distinct.
constexpr int kReopen = 10000;

// One SB_BIG row: g is the group (0 .. 999), rk the join key (0 .. 99,999), v the summed value and
// o the sort value. v is a multiple of 1/8 no greater than 12,499.875, so it has an exact binary
// form and its sums do not depend on the order of addition.
struct TRow {
  int id, g, rk;
  double v, o;
};

// Generated once from a fixed seed and read by the engine's load and both SQLite loads, so all of
// them hold the same rows.
const std::vector<TRow>& BigRows() {
  static const std::vector<TRow> rows = [] {
    std::mt19937 rng(56);
    std::vector<TRow> r(kBig);
    // A braced list is evaluated from left to right, so the four draws always go to g, rk, v and o
    // in that order. Reordering the fields or turning this into a function call would change the
    // data.
    for (int i = 0; i < kBig; ++i)
      r[size_t(i)] = {i, int(rng() % 1000), int(rng() % kSmall), double(rng() % 100000) / 8,
                      double(rng()) / 7};
    return r;
  }();
  return rows;
}

// Builds a company name whose number makes it unique: 26 gives "Xavier Logistica 26". A word
// appears first by the units digit and second by the tens digit, so "Xavier" is in 19 of every 100
// names, and the registry search finds 19,000 of its 100,000 rows.
std::string Name(int i) {
  static const char* const words[] = {"Transportes", "Cargas", "Logistica", "Comercio", "Silva",
                                      "Souza",       "Xavier", "Alfa",      "Beta",     "Gama"};
  return std::string(words[i % 10]) + " " + words[(i / 10) % 10] + " " + std::to_string(i);
}

// Creates a table in "MEMORY" and fills it, calling row once per record between Append and Post.
// The number beside a column name picks its type: 0 is an integer, a negative number a double, and
// a positive one a string of that length. A null index means none. Fields and index are defined
// before CreateTable, and the table is left closed for the queries to open.
void Fill(TQorTable& t, const char* name, const std::vector<std::pair<const char*, int>>& cols,
          const char* index, int rows, const std::function<void(TQorTable&, int)>& row) {
  t.SetDatabaseName("MEMORY");
  t.SetTableName(name);
  for (const auto& [c, size] : cols)
    t.AdvFieldDefs().Add(c,
                         size == 0  ? aftInteger
                         : size < 0 ? aftDouble
                                    : aftString,
                         size > 0 ? size : 0);
  if (index != nullptr) t.AdvIndexDefs().Add(std::string(name) + "Idx", index);
  t.CreateTable();
  t.Open();
  for (int i = 0; i < rows; ++i) {
    t.Append();
    row(t, i);
    t.Post();
  }
  t.Close();
}

// The three overloads choose the variant's type from the C++ type of the value, so pass an int for
// an integer column and a double for a floating one. field is the column's position from 0, in the
// order the columns were added.
void Set(TQorTable& t, int field, int value) {
  TQorVariant x;
  x.SetAsInteger(value);
  t.SetFieldValue(x, field, true);
}
void Set(TQorTable& t, int field, double value) {
  TQorVariant x;
  x.SetAsDouble(value);
  t.SetFieldValue(x, field, true);
}
void Set(TQorTable& t, int field, const std::string& value) {
  TQorVariant x;
  x.SetAsAnsiString(value);
  t.SetFieldValue(x, field, true);
}

// The engine's copy of the three query tables. Their names, columns and values are repeated in
// Sqlite(), and a change to one side has to be made on the other.
struct TEngineData {
  TQorTable big, small, cad;
  TEngineData() {
    Fill(big, "SB_BIG", {{"id", 0}, {"g", 0}, {"rk", 0}, {"v", -1}, {"o", -1}}, "rk", kBig,
         [](TQorTable& t, int i) {
           const TRow& r = BigRows()[size_t(i)];
           Set(t, 0, r.id);
           Set(t, 1, r.g);
           Set(t, 2, r.rk);
           Set(t, 3, r.v);
           Set(t, 4, r.o);
         });
    Fill(small, "SB_SMALL", {{"id", 0}, {"k", 0}}, "id", kSmall, [](TQorTable& t, int i) {
      Set(t, 0, i);
      // 7919 shares no factor with 100,000, so k takes every value 0 .. 99,999 exactly once; i =
      // 13 gives 102,947 and so 2,947. The join therefore returns one row per SB_BIG row. The
      // largest product, 791,892,081, still fits an int.
      Set(t, 1, (i * 7919) % kSmall);
    });
    // No index here: the LIKE and the ORDER BY on RazaoSocial have to work from the rows
    // themselves.
    Fill(cad, "SB_CADPFPJ", {{"CNPJCPF", 20}, {"RazaoSocial", 60}, {"Municipio", 60}}, nullptr,
         kSmall, [](TQorTable& t, int i) {
           Set(t, 0, std::to_string(10000000000LL + i));
           Set(t, 1, Name(i));
           Set(t, 2, std::string("Cidade ") + std::to_string(i % 500));
         });
  }
};

// Loaded on the first call, which the benchmarks make before their timed loop.
TEngineData& Engine() {
  static TEngineData data;
  return data;
}

sqlite3* Sqlite() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    sqlite3_exec(d,
                 "CREATE TABLE SB_BIG(id INTEGER, g INTEGER, rk INTEGER, v REAL, o REAL);"
                 "CREATE TABLE SB_SMALL(id INTEGER, k INTEGER);"
                 "CREATE TABLE SB_CADPFPJ(CNPJCPF TEXT, RazaoSocial TEXT, Municipio TEXT);"
                 "PRAGMA case_sensitive_like = ON; BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO SB_BIG VALUES(?,?,?,?,?)", -1, &ins, nullptr);
    for (const TRow& r : BigRows()) {
      sqlite3_bind_int(ins, 1, r.id);
      sqlite3_bind_int(ins, 2, r.g);
      sqlite3_bind_int(ins, 3, r.rk);
      sqlite3_bind_double(ins, 4, r.v);
      sqlite3_bind_double(ins, 5, r.o);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_prepare_v2(d, "INSERT INTO SB_SMALL VALUES(?,?)", -1, &ins, nullptr);
    for (int i = 0; i < kSmall; ++i) {
      sqlite3_bind_int(ins, 1, i);
      sqlite3_bind_int(ins, 2, (i * 7919) % kSmall);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_prepare_v2(d, "INSERT INTO SB_CADPFPJ VALUES(?,?,?)", -1, &ins, nullptr);
    for (int i = 0; i < kSmall; ++i) {
      const std::string cnpj = std::to_string(10000000000LL + i), name = Name(i),
                        city = std::string("Cidade ") + std::to_string(i % 500);
      // SQLITE_TRANSIENT makes SQLite copy the text. A reset keeps the bindings, while these
      // strings end with each turn of the loop.
      sqlite3_bind_text(ins, 1, cnpj.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, city.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(d,
                 "COMMIT; CREATE INDEX SB_BIGIdx ON SB_BIG(rk);"
                 "CREATE INDEX SB_SMALLIdx ON SB_SMALL(id)",
                 nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

// Opens the text, reads every row (every column of it) and closes; the row count.
int64_t RunText(TQorQuery& q) {
  q.Open();
  int64_t n = 0;
  const int fields = q.FieldCount();
  for (q.First(); !q.Eof(); q.Next()) {
    // Turns each value into text, the counterpart of sqlite3_column_text in SqliteDrain, so both
    // sides pay for a conversion.
    for (int f = 0; f < fields; ++f) benchmark::DoNotOptimize(q.Fields(f).AsString());
    ++n;
  }
  q.Close();
  return n;
}

// Steps through the whole answer, reads every column as text and returns the row count. The final
// reset leaves the statement ready to run again with its bindings kept.
int64_t SqliteDrain(sqlite3_stmt* st) {
  int64_t n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(st); ++c)
      benchmark::DoNotOptimize(sqlite3_column_text(st, c));
    ++n;
  }
  sqlite3_reset(st);
  return n;
}

// One query workload. inputRows is what the rates count: the rows the query works through, not
// those it returns, so GroupBy counts 1,000,000 although its answer has 1,000, and Join counts the
// big table alone. minimum is printed beside the ratio and does not affect the exit code.
const struct TWork {
  const char* name;
  const char* engine;
  const char* sqlite;
  bool live;
  int64_t inputRows;
  double minimum;
} kWork[] = {
    {"GroupBy", "SELECT g, COUNT(*), SUM(v), AVG(v) FROM SB_BIG GROUP BY g",
     "SELECT g, COUNT(*), SUM(v), AVG(v) FROM SB_BIG GROUP BY g", false, kBig, 0.5},
    {"Join", "SELECT s.id, b.id FROM SB_SMALL s JOIN SB_BIG b ON b.rk = s.k",
     "SELECT s.id, b.id FROM SB_SMALL s JOIN SB_BIG b ON b.rk = s.k", false, kBig, 0.5},
    {"OrderBy", "SELECT id, o FROM SB_BIG ORDER BY o", "SELECT id, o FROM SB_BIG ORDER BY o", false,
     kBig, 0.5},
    {"Registry", "SELECT * FROM SB_CADPFPJ WHERE RazaoSocial LIKE '%Xavier%' ORDER BY RazaoSocial",
     "SELECT * FROM SB_CADPFPJ WHERE RazaoSocial LIKE '%Xavier%' ORDER BY RazaoSocial", true,
     kSmall, 0.7},
};

// Runs one kWork entry on the engine. w points into that static array, so it stays valid after
// main has registered the benchmark.
void BM_Engine(benchmark::State& state, const TWork* w) {
  Engine();
  TQorQuery q;
  q.SetDatabaseName("MEMORY");
  q.SetRequestLive(w->live);
  q.SetSQL(w->engine);
  uint64_t allocs = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    // The count is taken on both sides of the run, so the figure leaves out allocations made while
    // loading tables or setting up the query.
    const uint64_t before = EngineMemoryManager().AllocationCount();
    benchmark::DoNotOptimize(RunText(q));
    allocs += EngineMemoryManager().AllocationCount() - before;
    rows += w->inputRows;
  }
  state.counters["engine_allocs_per_row"] = double(allocs) / double(rows);
  state.SetItemsProcessed(rows);
}

void BM_SQLite(benchmark::State& state, const TWork* w) {
  sqlite3_stmt* st = nullptr;
  // Prepared once, outside the loop: SQLite's time has no parsing or planning in it, while the
  // engine's does.
  sqlite3_prepare_v2(Sqlite(), w->sqlite, -1, &st, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SqliteDrain(st));
    rows += w->inputRows;
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(rows);
}

// One row by key, reopened with a new parameter each time.
void BM_Engine_ByKey(benchmark::State& state) {
  Engine();
  TQorQuery q;
  q.SetDatabaseName("MEMORY");
  q.SetSQL("SELECT * FROM SB_SMALL WHERE id = :id");
  int64_t rows = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    const uint64_t before = EngineMemoryManager().AllocationCount();
    for (int i = 0; i < kReopen; ++i) {
      // 37 shares no factor with 100,000, so the 10,000 ids of an iteration are all different; i =
      // 3,000 asks for 111,000 % 100,000 = 11,000. Each id exists once, which is why any count but
      // 1 is an error.
      q.ParamByName("id").SetAsInteger((i * 37) % kSmall);
      if (RunText(q) != 1) state.SkipWithError("wrong row count");
    }
    allocs += EngineMemoryManager().AllocationCount() - before;
    rows += kReopen;
  }
  state.counters["engine_allocs_per_row"] = double(allocs) / double(rows);
  state.SetItemsProcessed(rows);
}

void BM_SQLite_ByKey(benchmark::State& state) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(Sqlite(), "SELECT * FROM SB_SMALL WHERE id = ?", -1, &st, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    for (int i = 0; i < kReopen; ++i) {
      // The same sequence of ids as the engine's. SqliteDrain has already reset the statement, as
      // a new binding requires.
      sqlite3_bind_int(st, 1, (i * 37) % kSmall);
      if (SqliteDrain(st) != 1) state.SkipWithError("wrong row count");
    }
    rows += kReopen;
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(rows);
}

// ---- data changes ----

constexpr int kChangeRows = 100000;
// Rows per UPDATE or DELETE run. kChangeRows / kChangeRange gives 10 separate ranges before
// ChangeText starts over.
constexpr int kChangeRange = 10000;

// A folder of the run's own for the file databases, removed at the end.
const std::string& ChangeFolder() {
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp writes the final name over the X's, so it
  // needs the string's own writable buffer, and tmpl then holds the real path. Without a folder
  // the file runs have nowhere to go, so failure ends the program.
  static const std::string folder = [] {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/trelmsqlbenchXXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  return folder;
}

// The engine's side of one store: the database name statements run on, and the tables of the
// UPDATE and DELETE runs (k indexed, 0 .. 99,999).
struct TEngineChanges {
  // For the memory store db stays null and name keeps its default "MEMORY"; for the file store the
  // database is created and opened first, since the tables below are reached through its name.
  explicit TEngineChanges(bool file) {
    if (file) {
      db = std::make_unique<TQorDatabase>();
      db->SetDatabaseName("SB_FILE");
      db->SetDatabaseFileName(ChangeFolder() + "/changes.qdb");
      db->CreateDatabase();
      db->Open();
      name = "SB_FILE";
    }
    for (const char* table : {"SB_UPD", "SB_DEL"}) {
      TQorTable t;
      t.SetDatabaseName(name);
      t.SetTableName(table);
      t.AdvFieldDefs().Add("k", aftInteger, 0);
      t.AdvFieldDefs().Add("v", aftDouble, 0);
      t.AdvIndexDefs().Add(std::string(table) + "Idx", "k");
      t.CreateTable();
      t.Open();
      // On the file, one transaction spans the 100,000 posts, so they are committed together
      // instead of one by one.
      if (db) db->StartTransaction();
      for (int i = 0; i < kChangeRows; ++i) {
        t.Append();
        Set(t, 0, i);
        Set(t, 1, double(i) / 4);
        t.Post();
      }
      if (db) db->Commit();
      t.Close();
    }
    // The target of INSERT ... SELECT: no index, no rows, and its columns in the order of the
    // SELECT list in ChangeText.
    TQorTable dst;
    dst.SetDatabaseName(name);
    dst.SetTableName("SB_DST");
    for (const char* c : {"id", "g", "rk"}) dst.AdvFieldDefs().Add(c, aftInteger, 0);
    for (const char* c : {"v", "o"}) dst.AdvFieldDefs().Add(c, aftDouble, 0);
    dst.CreateTable();
  }
  ~TEngineChanges() {
    if (db) db->Close();
  }
  // A new query per statement, so lexing, parsing and planning are part of what is timed. Returns
  // the rows the statement reports as changed, which the caller checks.
  int64_t Exec(const std::string& sql) {
    TQorQuery q;
    q.SetDatabaseName(name);
    q.SetSQL(sql);
    q.ExecSQL();
    return q.RowsAffected();
  }
  void Empty(const char* table) {
    TQorTable t;
    t.SetDatabaseName(name);
    t.SetTableName(table);
    t.EmptyTable();
  }
  std::unique_ptr<TQorDatabase> db;
  std::string name = "MEMORY";
};

// Slot 0 is the memory store and slot 1 the file store. They are globals and not function statics
// so that main can destroy them before it removes their folder.
std::unique_ptr<TEngineChanges> engineChanges[2];

// Builds a store the first time it is asked for. Engine() comes first because the INSERT ...
// SELECT of both stores reads SB_BIG from "MEMORY".
TEngineChanges& EngineChanges(bool file) {
  Engine();
  auto& e = engineChanges[file ? 1 : 0];
  if (!e) e = std::make_unique<TEngineChanges>(file);
  return *e;
}

// SQLite's side: ":memory:" or a file, the 1,000,000 rows in an attached in-memory database as
// the engine reads them from "MEMORY".
struct TSqliteChanges {
  explicit TSqliteChanges(bool file) {
    const std::string path = file ? ChangeFolder() + "/changes.sqlite" : ":memory:";
    sqlite3_open(path.c_str(), &db);
    // The order inside this text matters. page_size takes effect only while the database has no
    // content, and neither ATTACH nor a change of synchronous is allowed inside a transaction, so
    // BEGIN comes last and covers just the load.
    Exec(
        "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
        "ATTACH ':memory:' AS m;"
        "CREATE TABLE m.SB_BIG(id INTEGER, g INTEGER, rk INTEGER, v REAL, o REAL);"
        "CREATE TABLE SB_DST(id INTEGER, g INTEGER, rk INTEGER, v REAL, o REAL);"
        "CREATE TABLE SB_UPD(k INTEGER, v REAL); CREATE TABLE SB_DEL(k INTEGER, v REAL);"
        "BEGIN");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO m.SB_BIG VALUES(?,?,?,?,?)", -1, &ins, nullptr);
    for (const TRow& r : BigRows()) {
      sqlite3_bind_int(ins, 1, r.id);
      sqlite3_bind_int(ins, 2, r.g);
      sqlite3_bind_int(ins, 3, r.rk);
      sqlite3_bind_double(ins, 4, r.v);
      sqlite3_bind_double(ins, 5, r.o);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    for (const char* table : {"SB_UPD", "SB_DEL"}) {
      sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + table + " VALUES(?,?)").c_str(), -1,
                         &ins, nullptr);
      for (int i = 0; i < kChangeRows; ++i) {
        sqlite3_bind_int(ins, 1, i);
        sqlite3_bind_double(ins, 2, double(i) / 4);
        sqlite3_step(ins);
        sqlite3_reset(ins);
      }
      sqlite3_finalize(ins);
    }
    // The indexes are built once the rows are committed, before any timed statement uses them.
    Exec("COMMIT; CREATE INDEX SB_UPDIdx ON SB_UPD(k); CREATE INDEX SB_DELIdx ON SB_DEL(k)");
  }
  ~TSqliteChanges() { sqlite3_close(db); }
  // sqlite3_changes reports the latest INSERT, UPDATE or DELETE, so the result has meaning only
  // when sql is one such statement; the calls that set up the schema ignore it.
  int64_t Exec(const std::string& sql) {
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    return sqlite3_changes(db);
  }
  sqlite3* db = nullptr;
};

std::unique_ptr<TSqliteChanges> sqliteChanges[2];

TSqliteChanges& SqliteChanges(bool file) {
  auto& s = sqliteChanges[file ? 1 : 0];
  if (!s) s = std::make_unique<TSqliteChanges>(file);
  return *s;
}

// Selects the statement in ChangeText and the expected row count in ChangeRows; a new kind needs a
// case in both.
enum TChange { chInsertSelect, chUpdate, chDelete };

// The statement of run i; the engine reads the 1,000,000 rows from "MEMORY" in both stores.
std::string ChangeText(TChange change, int64_t i, bool engine) {
  // Run 3 covers 30,000 up to but not including 40,000, so neighbouring runs share no row. The
  // remainder wraps run 10 back to 0: an UPDATE finds its rows again, since it changes v and not
  // k, but a DELETE would find none.
  const std::string from = std::to_string((i * kChangeRange) % kChangeRows);
  const std::string to = std::to_string((i * kChangeRange) % kChangeRows + kChangeRange);
  switch (change) {
    case chInsertSelect:
      return engine ? "INSERT INTO SB_DST SELECT id, g, rk, v, o FROM MEMORY SB_BIG"
                    : "INSERT INTO SB_DST SELECT id, g, rk, v, o FROM m.SB_BIG";
    case chUpdate:
      return "UPDATE SB_UPD SET v = v + 1 WHERE k >= " + from + " AND k < " + to;
    case chDelete:
      // Leaves the switch for the return below it, so the function has a result on every path.
      break;
  }
  return "DELETE FROM SB_DEL WHERE k >= " + from + " AND k < " + to;
}

// What a correct statement must report as changed; any other count makes the benchmark fail
// instead of giving a rate.
int64_t ChangeRows(TChange change) {
  return change == chInsertSelect ? kBig : kChangeRange;
}

// Runs one kind of change on one store, which is built here before timing starts if this is its
// first use. run goes up with each iteration and moves UPDATE and DELETE on to the next range.
void BM_Engine_Change(benchmark::State& state, TChange change, bool file) {
  TEngineChanges& e = EngineChanges(file);
  int64_t rows = 0, run = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    const uint64_t before = EngineMemoryManager().AllocationCount();
    const int64_t n = e.Exec(ChangeText(change, run++, true));
    allocs += EngineMemoryManager().AllocationCount() - before;
    if (n != ChangeRows(change)) state.SkipWithError("wrong RowsAffected");
    rows += n;
    // The next INSERT must find the table empty again. Emptying it is kept out of the time by the
    // pause and out of the allocation figure by the counts taken above.
    if (change == chInsertSelect) {
      state.PauseTiming();
      e.Empty("SB_DST");
      state.ResumeTiming();
    }
  }
  state.counters["engine_allocs_per_row"] = double(allocs) / double(rows);
  state.SetItemsProcessed(rows);
}

// The SQLite twin of BM_Engine_Change, with the same ranges, checks and pause. The text goes
// through sqlite3_exec, so here SQLite too parses and plans at every run.
void BM_SQLite_Change(benchmark::State& state, TChange change, bool file) {
  TSqliteChanges& s = SqliteChanges(file);
  int64_t rows = 0, run = 0;
  for (auto _ : state) {
    const int64_t n = s.Exec(ChangeText(change, run++, false));
    if (n != ChangeRows(change)) state.SkipWithError("wrong changes()");
    rows += n;
    if (change == chInsertSelect) {
      state.PauseTiming();
      s.Exec("DELETE FROM SB_DST");
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(rows);
}

// One data change workload. For a DELETE, iterations must not exceed 10: five runs remove 50,000
// of the 100,000 rows, and an eleventh would meet a range already gone. The fixed number also
// stops the library from choosing its own count with trial runs.
const struct TChangeWork {
  const char* name;
  TChange change;
  bool file;
  int iterations;
  double minimum;
} kChanges[] = {
    {"InsertSelectMemory", chInsertSelect, false, 2, 0.5},
    {"InsertSelectFile", chInsertSelect, true, 1, 0.5},
    {"UpdateByIndexMemory", chUpdate, false, 5, 0.5},
    {"UpdateByIndexFile", chUpdate, true, 5, 0.5},
    {"DeleteByIndexMemory", chDelete, false, 5, 0.5},
    {"DeleteByIndexFile", chDelete, true, 5, 0.5},
};

}  // namespace

// Registers the benchmarks under names built from the tables above, runs them, and then looks the
// rates up by the full reported names. Those names include the iteration count, so the
// registration and the lookup must agree.
int main(int argc, char** argv) {
  for (const TWork& w : kWork) {
    benchmark::RegisterBenchmark((std::string("BM_Engine_") + w.name).c_str(), BM_Engine, &w)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    benchmark::RegisterBenchmark((std::string("BM_SQLite_") + w.name).c_str(), BM_SQLite, &w)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
  }
  benchmark::RegisterBenchmark("BM_Engine_ByKey", BM_Engine_ByKey)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_SQLite_ByKey", BM_SQLite_ByKey)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  // Real time is used because waiting for a file sync takes almost no CPU time and would otherwise
  // be missing from the rate.
  for (const TChangeWork& w : kChanges) {
    benchmark::RegisterBenchmark((std::string("BM_Engine_") + w.name).c_str(), BM_Engine_Change,
                                 w.change, w.file)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(w.iterations);
    benchmark::RegisterBenchmark((std::string("BM_SQLite_") + w.name).c_str(), BM_SQLite_Change,
                                 w.change, w.file)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(w.iterations);
  }
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  // Rebuilds the reported name, such as "BM_Engine_GroupBy/iterations:2". The 1 and 2 here repeat
  // the Iterations calls above; if they differ, the rate is not found. Nothing is printed unless
  // both sides have a rate, as when a filter left one out.
  auto report = [&](const std::string& name, double minimum) {
    const double engine =
        relatorio.Taxa("BM_Engine_" + name + "/iterations:" + (name == "ByKey" ? "1" : "2"));
    const double sqlite =
        relatorio.Taxa("BM_SQLite_" + name + "/iterations:" + (name == "ByKey" ? "1" : "2"));
    if (engine > 0 && sqlite > 0)
      std::printf("%s: engine %.0f rows/s, SQLite %.0f rows/s, ratio = %.3f (minimum %.1f)\n",
                  name.c_str(), engine, sqlite, engine / sqlite, minimum);
  };
  for (const TWork& w : kWork) report(w.name, w.minimum);
  // ByKey has no kWork entry, because its functions bind a new parameter at each reopen, so its
  // minimum is given here.
  report("ByKey", 0.1);
  for (const TChangeWork& w : kChanges) {
    // The library appends the iteration count first and the real time mark after it:
    // "BM_Engine_UpdateByIndexFile/iterations:5/real_time".
    const std::string suffix = "/iterations:" + std::to_string(w.iterations) + "/real_time";
    const double engine = relatorio.Taxa(std::string("BM_Engine_") + w.name + suffix);
    const double sqlite = relatorio.Taxa(std::string("BM_SQLite_") + w.name + suffix);
    if (engine > 0 && sqlite > 0)
      std::printf("%s: engine %.0f rows/s, SQLite %.0f rows/s, ratio = %.3f (minimum %.1f)\n",
                  w.name, engine, sqlite, engine / sqlite, w.minimum);
  }
  // Destroying the stores closes their databases, which has to happen before the folder with the
  // files is removed.
  for (auto& e : engineChanges) e.reset();
  for (auto& s : sqliteChanges) s.reset();
  std::error_code ignored;
  // The overload with an error code reports a failed removal there instead of throwing, so cleanup
  // cannot turn a finished run into a crash. If no file benchmark ran, ChangeFolder() creates the
  // folder here just to have it removed.
  std::filesystem::remove_all(ChangeFolder(), ignored);
  benchmark::Shutdown();
  return 0;
}
