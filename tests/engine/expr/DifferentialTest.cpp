// Seeded random expressions evaluated row by row on the cursor double and by SQLite over the
// same rows; the translator (tests/support/engine/ExprDifferential.h) states each documented
// difference, and each difference has a test of its own below.
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>

#include "tests/engine/expr/ExprTestSupport.h"
#include "tests/support/engine/ExprDifferential.h"

namespace exprtest {
namespace {

using exprdiff::TKind;
using exprdiff::TRow;

class TDb {
 public:
  TDb() {
    sqlite3_open(":memory:", &db_);
    Exec("PRAGMA case_sensitive_like = ON");
    Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, I INTEGER, J INTEGER, D REAL, T TEXT, U TEXT)");
  }
  ~TDb() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (err ? err : "?");
      sqlite3_free(err);
    }
  }
  void Insert(const TRow& r) {
    const auto n = [](const auto& o) {
      if (!o) return std::string("NULL");
      if constexpr (std::is_same_v<std::decay_t<decltype(*o)>, std::string>)
        return "'" + *o + "'";
      else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(*o));
        return std::string(buf);
      }
    };
    Exec("INSERT INTO t VALUES (" + std::to_string(r.Id) + ", " + n(r.I) + ", " + n(r.J) + ", " +
         n(r.D) + ", " + n(r.T) + ", " + n(r.U) + ")");
  }
  // The value of expr per row, in the canonical form of Show; "ERR: ..." when SQLite refuses.
  std::vector<std::string> Column(const std::string& expr, TKind kind) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT " + expr + " FROM t ORDER BY id";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      out.push_back(std::string("ERR: ") + sqlite3_errmsg(db_));
      return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (sqlite3_column_type(st, 0) == SQLITE_NULL) {
        out.push_back("NULL");
      } else if (kind == TKind::Text) {
        out.push_back("'" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) +
                      "'");
      } else if (kind == TKind::Bool) {
        out.push_back(sqlite3_column_int64(st, 0) != 0 ? "TRUE" : "FALSE");
      } else {
        out.push_back(Number(sqlite3_column_double(st, 0)));
      }
    }
    sqlite3_finalize(st);
    return out;
  }
  // Zero is shown without its sign: a real a - b is a + (-b) in the engine, so -0.0 - 0 is +0.0
  // there and -0.0 in SQLite, the same number.
  static std::string Number(double d) {
    if (d == 0) d = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
  }

 private:
  sqlite3* db_ = nullptr;
};

class TEngineTable {
 public:
  TEngineTable()
      : table({{"I", aftInteger, 0},
               {"J", aftInteger, 0},
               {"D", aftDouble, 0},
               {"T", aftString, 20},
               {"U", aftString, 20}}),
        cursor(&table) {
    cursor.InternalInitFieldDefs();
    buffer = cursor.AllocateRecordBuffer();
    cursor.CurrentRecordBuffer = buffer;
  }
  ~TEngineTable() { cursor.FreeRecordBuffer(buffer); }
  void Load(const TRow& r) {
    const auto set = [&](int32_t f, const void* v, size_t size) {
      const TQorFieldDef& d = table.Fields.GetDef(f);
      std::memset(buffer + d.MemoryOffset, 0, static_cast<size_t>(d.MemoryDataSize));
      SetBitValue(v == nullptr, f, buffer);
      if (v != nullptr) std::memcpy(buffer + d.MemoryOffset, v, size);
    };
    set(0, r.I ? &*r.I : nullptr, 4);
    set(1, r.J ? &*r.J : nullptr, 4);
    set(2, r.D ? &*r.D : nullptr, 8);
    set(3, r.T ? r.T->c_str() : nullptr, r.T ? r.T->size() + 1 : 0);
    set(4, r.U ? r.U->c_str() : nullptr, r.U ? r.U->size() + 1 : 0);
  }
  tabletest::TRecordTable table;
  tabletest::TFakeCursor cursor;
  uint8_t* buffer = nullptr;
};

// The engine's value in the form TDb::Column gives.
std::string Canonical(const TQorVariant& v, TKind kind) {
  if (v.IsNull()) return "NULL";
  if (kind == TKind::Int || kind == TKind::Double) return TDb::Number(v.AsDouble());
  return Show(v);
}

TEST(DifferentialTest, RandomTreesAgreeWithSQLite) {
  const std::vector<TRow> rows = exprdiff::MakeRows(11, 24);
  TDb db;
  for (const TRow& r : rows) db.Insert(r);
  TEngineTable t;
  // TRELM_SQL_SEED draws other trees, as the SQL differential tests do.
  uint32_t seed = 20240611;
  if (const char* s = std::getenv("TRELM_SQL_SEED")) seed = static_cast<uint32_t>(std::atoi(s));
  exprdiff::TGenerator gen(seed);
  int compared = 0, divisions = 0;
  for (int i = 0; i < 1500; ++i) {
    const TKind kind = static_cast<TKind>(i % 4);
    const auto e = gen.Make(kind, 1 + i % 4);
    const std::vector<std::string> want = db.Column(e.Sqlite, kind);
    ASSERT_EQ(want.size(), rows.size()) << e.Sqlite << " " << want[0];
    TQorSQLExpression expr;
    std::unique_ptr<TQorLexer> lexer;
    if (kind == TKind::Bool) {
      expr.ParseForFilter(&t.cursor, e.Engine, false, false);
    } else {
      lexer = std::make_unique<TQorLexer>(e.Engine, nullptr, true);
      lexer->GetNextCommand();
      expr.ParseForValueExpression(nullptr, *lexer);
      ASSERT_NE(expr.Root(), nullptr) << e.Engine;
      TToken rest;
      ASSERT_FALSE(lexer->GetCurrentToken(rest)) << e.Engine;
      expr.AssignCursor(&t.cursor, nullptr, nullptr);
    }
    for (size_t r = 0; r < rows.size(); ++r) {
      t.Load(rows[r]);
      std::string got;
      try {
        got = Canonical(expr.GetValue(true), kind);
      } catch (const EQorException& x) {
        // Division by zero raises here and gives NULL there: the row is not compared.
        ASSERT_EQ(x.NativeError(), 30128) << e.Engine << ": " << x.what();
        ++divisions;
        continue;
      }
      ++compared;
      ASSERT_EQ(got, want[r]) << "seed " << seed << "\nengine: " << e.Engine
                              << "\nsqlite: " << e.Sqlite << "\nrow " << r;
    }
  }
  EXPECT_GT(compared, 30000);
  EXPECT_GT(divisions, 0);
}

// Each documented difference on its own, with SQLite's own answer beside the engine's.
TEST(DifferentialTest, EachDocumentedDifference) {
  TDb db;
  TRow r;
  r.I = 65536;
  r.T = "a";
  db.Insert(r);
  TEngineTable t;
  t.Load(r);
  const struct {
    const char* engine;
    const char* engineValue;
    const char* sqlite;
    const char* sqliteValue;
    TKind kind;
  } cases[] = {
      {"''", "NULL", "''", "''", TKind::Text},
      {"U < 'b'", "TRUE", "U < 'b'", "NULL", TKind::Bool},
      {"U LIKE '%'", "TRUE", "U LIKE '%'", "NULL", TKind::Bool},
      {"'x' || U || 'y'", "'xy'", "'x' || U || 'y'", "NULL", TKind::Text},
      {"LENGTH(U)", "0", "LENGTH(U)", "NULL", TKind::Int},
      {"POS(U, T)", "0", "INSTR(T, U)", "NULL", TKind::Int},
      {"POS('', T)", "0", "INSTR(T, '')", "1", TKind::Int},
      {"2 NOT IN (1, J)", "TRUE", "2 NOT IN (1, J)", "NULL", TKind::Bool},
      {"T IN ('A')", "TRUE", "T IN ('A')", "FALSE", TKind::Bool},
      {"T BETWEEN 'A' AND 'B'", "TRUE", "T BETWEEN 'A' AND 'B'", "FALSE", TKind::Bool},
      {"5 BETWEEN J AND 3", "NULL", "5 BETWEEN J AND 3", "FALSE", TKind::Bool},
      {"CASE T WHEN 'A' THEN 1 ELSE 2 END", "1", "CASE T WHEN 'A' THEN 1 ELSE 2 END", "2",
       TKind::Int},
      {"CASE U WHEN U THEN 1 ELSE 2 END", "1", "CASE U WHEN U THEN 1 ELSE 2 END", "2", TKind::Int},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db.Column(c.sqlite, c.kind).at(0), c.sqliteValue) << c.sqlite;
    TQorSQLExpression e;
    if (c.kind == TKind::Bool) {
      e.ParseForFilter(&t.cursor, c.engine, false, false);
      EXPECT_EQ(Canonical(e.GetValue(true), c.kind), c.engineValue) << c.engine;
    } else {
      EXPECT_EQ(EvalValue(c.engine, &t.cursor) == "NULL"
                    ? std::string("NULL")
                    : (c.kind == TKind::Int ? TDb::Number(std::stod(EvalValue(c.engine, &t.cursor)))
                                            : EvalValue(c.engine, &t.cursor)),
                c.engineValue)
          << c.engine;
    }
  }
  // A 32-bit product past 32 bits raises here; SQLite computes it in 64.
  EXPECT_EQ(db.Column("I * I", TKind::Int).at(0), "4294967296");
  EXPECT_EQ(CodeOf([&] { EvalValue("I * I", &t.cursor); }), 40762);
  EXPECT_EQ(db.Column("1 / 0", TKind::Int).at(0), "NULL");
  EXPECT_EQ(CodeOf([] { EvalValue("1 / 0"); }), 30128);
  EXPECT_EQ(db.Column("MIN(T)", TKind::Text).at(0), "'a'");
}

// A difference whose result fits is that result, also where the negated right side would not
// fit (-1 - MIN); compared digit for digit, as a double would round them.
TEST(DifferentialTest, DifferencesAtTheIntegerEndsAgreeWithSQLite) {
  TDb db;
  TRow r;
  r.I = INT32_MIN;
  r.J = INT32_MAX;
  db.Insert(r);
  TEngineTable t;
  t.Load(r);
  for (const char* text :
       {"-1 - (-9223372036854775807 - 1)", "-2 - (-9223372036854775807 - 1) - 3",
        "9223372036854775806 - (-1)", "(-9223372036854775807 - 1) - (-9223372036854775807 - 1)",
        "-9223372036854775807 - 1", "-1 - I", "-1 - I - 1", "I - I", "5 - 3 - 1", "-5 - -5"}) {
    EXPECT_EQ(db.Column(text, TKind::Text).at(0), "'" + EvalValue(text, &t.cursor) + "'") << text;
  }
  // Past the 64-bit ends SQLite turns to a real, and it computes 32-bit columns in 64 bits;
  // here the overflow is raised.
  for (const char* text : {"0 - (-9223372036854775807 - 1)", "-2 - 9223372036854775807",
                           "9223372036854775807 - -1", "0 - I", "J - I"})
    EXPECT_EQ(CodeOf([&] { EvalValue(text, &t.cursor); }), 40762) << text;
}

TEST(DifferentialTest, MinAndMaxIgnoreCaseWhereSQLiteComparesBytes) {
  TDb db;
  TEngineTable t;
  TQorLexer lexer("MIN(T)", nullptr, true);
  lexer.GetNextCommand();
  TQorSQLExpression e;
  e.ParseForValueExpression(nullptr, lexer);
  e.AssignCursor(&t.cursor, nullptr, nullptr);
  e.Init();
  int id = 0;
  for (const char* s : {"b", "A", "c"}) {
    TRow r;
    r.Id = id++;
    r.T = s;
    db.Insert(r);
    t.Load(r);
    e.Accumulate();
  }
  EXPECT_EQ(Show(e.GetValue(true)), "'A'");
  EXPECT_EQ(db.Column("MIN(T)", TKind::Text).at(0), "'A'");
  EXPECT_EQ(db.Column("MAX(T)", TKind::Text).at(0), "'c'");
  // Bytes put "B" before "a"; the engine puts it after.
  TRow r;
  r.Id = id++;
  r.T = "B";
  db.Insert(r);
  EXPECT_EQ(db.Column("MIN(T)", TKind::Text).at(0), "'A'");
  EXPECT_EQ(db.Column("(SELECT MIN(T) FROM t WHERE T <> 'A')", TKind::Text).at(0), "'B'");
  TQorSQLExpression m;
  m.ParseForFilter(&t.cursor, "'a' < 'B'", false, false);
  EXPECT_EQ(Show(m.GetValue(true)), "TRUE");
  EXPECT_EQ(db.Column("'a' < 'B'", TKind::Bool).at(0), "FALSE");
}

}  // namespace
}  // namespace exprtest
