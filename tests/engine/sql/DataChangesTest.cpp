// INSERT, UPDATE and DELETE through the statement processor on in-memory tables and on a
// database file: the rows they leave, RowsAffected, the refusals of the grammar, and the faults
// of the plain design (rows counted or changed twice, a failed attempt rerun where nothing was
// undone, trailing words ignored, a join changed as a copy).
#include <algorithm>
#include <functional>

#include "engine/sql/Query.h"
#include "engine/sql/SqlDataChanges.h"
#include "platform/dataset/FieldDefs.h"
#include "platform/rtl/Clock.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

using V = TValue;

std::vector<TCol> Cols() {
  return {{"id", aftInteger}, {"a", aftInteger}, {"t", aftString, 10}};
}

class DataChangesTest : public ::testing::TestWithParam<TStore> {
 protected:
  DataChangesTest()
      : db(GetParam()),
        t("C_T", Cols(), {{"CTByA", "a"}}, {}, db.Name()),
        u("C_U", Cols(), {}, {}, db.Name()) {
    for (int i = 1; i <= 4; ++i) t.Add({V::Of(i), V::Of(10 * i), V::Str("r" + std::to_string(i))});
    u.Add({V::Of(2), V::Of(7), V::Str("x")});
    u.Add({V::Of(3), V::Of(8), V::Str("y")});
    query.SetDatabaseName(db.Name());
  }

  int64_t Exec(const std::string& sql) {
    TQorSQLProcessor processor(&query);
    processor.PrepareStatement(sql);
    processor.OpenQuery();
    return processor.RowsAffected();
  }
  std::vector<std::string> Select(const std::string& sql) {
    TQorSQLProcessor processor(&query);
    processor.PrepareStatement(sql);
    processor.OpenQuery();
    return Sorted(Rows(*dynamic_cast<TQorSQLCursorCommand*>(processor.Statement())->RootAO()));
  }
  std::vector<std::string> All() { return Select("SELECT id, a, t FROM C_T"); }
  int32_t Code(const std::string& sql) {
    return CodeOf([&] { Exec(sql); });
  }

  TSourceDatabase db;
  TSourceTable t, u;
  TQorDataSet query;
};

const std::vector<std::string> kStart{"1|10|r1", "2|20|r2", "3|30|r3", "4|40|r4"};

TEST_P(DataChangesTest, StatementsLeaveTheRowsAndCounts) {
  const struct {
    const char* sql;
    int64_t affected;
    std::vector<std::string> rows;
  } cases[] = {
      {"INSERT INTO C_T (id, a) VALUES (5, 50), (6, 60)",
       2,
       {"1|10|r1", "2|20|r2", "3|30|r3", "4|40|r4", "5|50|NULL", "6|60|NULL"}},
      // Without a column list the values fill the columns in table order.
      {"INSERT INTO C_T VALUES (7, 70, 'q'), (8)",
       2,
       {"1|10|r1", "2|20|r2", "3|30|r3", "4|40|r4", "7|70|q", "8|NULL|NULL"}},
      {"INSERT INTO C_T SELECT id + 10, a, t FROM C_U",
       2,
       {"1|10|r1", "12|7|x", "13|8|y", "2|20|r2", "3|30|r3", "4|40|r4"}},
      {"INSERT INTO C_T (SELECT * FROM C_U WHERE id = 2)",
       1,
       {"1|10|r1", "2|20|r2", "2|7|x", "3|30|r3", "4|40|r4"}},
      {"INSERT INTO C_T (t, id) SELECT t, a FROM C_U",
       2,
       {"1|10|r1", "2|20|r2", "3|30|r3", "4|40|r4", "7|NULL|x", "8|NULL|y"}},
      // Computed columns under their source columns' names.
      {"INSERT INTO C_T SELECT id + 10 AS id, a + 1 AS a, t FROM C_U",
       2,
       {"1|10|r1", "12|8|x", "13|9|y", "2|20|r2", "3|30|r3", "4|40|r4"}},
      // The source is read whole before the first row goes in.
      {"INSERT INTO C_T SELECT * FROM C_T",
       4,
       {"1|10|r1", "1|10|r1", "2|20|r2", "2|20|r2", "3|30|r3", "3|30|r3", "4|40|r4", "4|40|r4"}},
      // ... also where only a subquery reads the target.
      {"INSERT INTO C_T (id, a) SELECT id, 7 FROM C_U WHERE NOT EXISTS (SELECT id FROM C_T "
       "WHERE a = 7)",
       2,
       {"1|10|r1", "2|20|r2", "2|7|NULL", "3|30|r3", "3|7|NULL", "4|40|r4"}},
      {"UPDATE C_T SET a = a + 1, t = 'z' WHERE id >= 3",
       2,
       {"1|10|r1", "2|20|r2", "3|31|z", "4|41|z"}},
      // Each value reads the row as it was.
      {"UPDATE C_T SET a = id, id = a WHERE id = 1",
       1,
       {"10|1|r1", "2|20|r2", "3|30|r3", "4|40|r4"}},
      {"UPDATE C_T SET C_T.a = 0 WHERE t = 'r2'", 1, {"1|10|r1", "2|0|r2", "3|30|r3", "4|40|r4"}},
      {"UPDATE C_T x SET a = 5 WHERE x.id = 4", 1, {"1|10|r1", "2|20|r2", "3|30|r3", "4|5|r4"}},
      {"UPDATE C_T SET (a, t) = (SELECT a, t FROM C_U WHERE C_U.id = C_T.id) WHERE id IN (2, 3)",
       2,
       {"1|10|r1", "2|7|x", "3|8|y", "4|40|r4"}},
      // C_T names the row being changed, x the subquery's rows.
      {"UPDATE C_T SET a = (SELECT COUNT(*) FROM C_T x WHERE x.a > C_T.a)",
       4,
       {"1|3|r1", "2|2|r2", "3|1|r3", "4|0|r4"}},
      {"UPDATE C_T SET t = 'm' WHERE a > (SELECT MIN(x.a) FROM C_T x WHERE x.id < C_T.id)",
       3,
       {"1|10|r1", "2|20|m", "3|30|m", "4|40|m"}},
      {"UPDATE C_T SET a = NULL WHERE id = 99", 0, kStart},
      {"DELETE FROM C_T WHERE a > 15 AND a < 35", 2, {"1|10|r1", "4|40|r4"}},
      {"DELETE FROM C_T x WHERE x.id IN (SELECT id FROM C_U)", 2, {"1|10|r1", "4|40|r4"}},
      {"DELETE FROM C_T WHERE EXISTS (SELECT * FROM C_T x WHERE x.a = C_T.a - 10)", 3, {"1|10|r1"}},
      {"DELETE FROM C_T", 4, {}},
      {"INSERT INTO C_T (id) VALUES (9); DELETE FROM C_T WHERE id < 3",
       3,
       {"3|30|r3", "4|40|r4", "9|NULL|NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // Each case starts from the seeded rows.
    Exec("DELETE FROM C_T");
    Exec("INSERT INTO C_T VALUES (1, 10, 'r1'), (2, 20, 'r2'), (3, 30, 'r3'), (4, 40, 'r4')");
    EXPECT_EQ(Exec(c.sql), c.affected);
    EXPECT_EQ(All(), Sorted(c.rows));
  }
}

TEST_P(DataChangesTest, RefusalsChangeNothing) {
  const struct {
    const char* sql;
    int32_t code;
  } cases[] = {
      // Every VALUES row is checked, not the first alone.
      {"INSERT INTO C_T (id, a) VALUES (1)", 20259},
      {"INSERT INTO C_T (id, a) VALUES (5, 50), (6)", 20259},
      {"INSERT INTO C_T (id, a) VALUES (5, 50), (6, 60, 'x')", 20259},
      {"INSERT INTO C_T VALUES (5, 50, 'a'), (6, 60, 'b', 1)", 20259},
      {"INSERT INTO C_T (id, a) SELECT id FROM C_U", 20259},
      {"INSERT C_T VALUES (1)", 30206},
      {"INSERT INTO", 30205},
      {"INSERT INTO C_T VALUES 1", 30214},
      {"INSERT INTO C_T (id a) VALUES (1)", 30212},
      {"INSERT INTO C_T (SELECT * FROM C_U", 30059},
      {"INSERT INTO C_T (zz) VALUES (1)", 30115},
      // Values the columns cannot hold.
      {"INSERT INTO C_T (id) VALUES ('abc')", 30051},
      {"INSERT INTO C_T (t) VALUES ('abcdefghijklmnop')", 20056},
      {"UPDATE C_T SET a = 'abc'", 30051},
      // Words after the statement are refused, not ignored.
      {"INSERT INTO C_T (id) VALUES (5) junk", 20260},
      {"DELETE FROM C_T WHERE a = 10 AMD id = 2", 20260},
      {"UPDATE C_T SET a = 1 WHERE id = 1 AMD id = 2", 20260},
      {"UPDATE C_T SET a = 1 AMD t = 'x'", 30222},
      {"DELETE C_T", 30184},
      // A DELETE copies nothing into another table.
      {"DELETE INTO C_X FROM C_T WHERE id = 1", 30184},
      {"UPDATE C_T SET", 30223},
      {"UPDATE C_T SET a = 1,", 30223},
      {"UPDATE C_T x SET x.a = 1", 30221},
      {"UPDATE C_T a = 1", 30220},
      {"UPDATE C_T SET (a, t) = 5", 30497},
      {"UPDATE C_T SET (a t) = (SELECT a, t FROM C_U)", 30494},
      // A row subquery with fewer columns than SET names.
      {"UPDATE C_T SET (a, t) = (SELECT a FROM C_U WHERE C_U.id = C_T.id)", 20259},
      {"UPDATE C_T SET (a, t, id) = (SELECT a, t FROM C_U)", 20259},
      // ... or with more.
      {"UPDATE C_T SET (a) = (SELECT a, t FROM C_U WHERE C_U.id = C_T.id)", 20259},
      {"UPDATE C_T SET (a, t) = (SELECT 1, 'x', 2 FROM C_U WHERE id = 2)", 20259},
      // One table: no join, grouping or derived table.
      {"DELETE FROM C_T, C_U WHERE C_T.id = C_U.id", 30224},
      {"DELETE FROM C_T JOIN C_U ON C_T.id = C_U.id", 30224},
      {"DELETE FROM C_T GROUP BY a", 30224},
      {"DELETE FROM (SELECT DISTINCT a FROM C_T) x", 30224},
      {"UPDATE C_T SET a = 1 WHERE id = 1 GROUP BY a", 30224},
      {"DELETE FROM C_T WHERE id IN (SELECT id, a FROM C_U)", 20246},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Code(c.sql), c.code);
    EXPECT_EQ(All(), kStart);
  }
  EXPECT_NE(Code("SELECT * FROM C_X"), 0);
}

// A number an INTEGER column cannot hold is refused (40807) instead of stored as its low bytes,
// here only at a later row: a times 1e8 fits for 10 and 20, not for 30 and 40. On the file the
// statement leaves every row as it was, those changed or added before the refusal included;
// "MEMORY" keeps no undo.
TEST_P(DataChangesTest, NumbersPastAnIntegerColumnAreRefused) {
  const char* refused[] = {
      "UPDATE C_T SET a = a * 100000000.0",
      "INSERT INTO C_T (id, a) SELECT id + 10, a * 100000000.0 FROM C_T",
      "INSERT INTO C_T (id, a) VALUES (5, 1000000000), (6, 2000000000), (7, 3000000000)",
      "INSERT INTO C_T (id, a) VALUES (5, 50), (6, 60), (-2147483649, 70)",
  };
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Code(sql), 40807);
    if (GetParam() == TStore::File) {
      EXPECT_EQ(All(), kStart);
    } else {
      Exec("DELETE FROM C_T");
      Exec("INSERT INTO C_T VALUES (1, 10, 'r1'), (2, 20, 'r2'), (3, 30, 'r3'), (4, 40, 'r4')");
    }
  }
  // Rows that fit go in together.
  EXPECT_EQ(Exec("INSERT INTO C_T (id, a) VALUES (5, 2147483647), (6, -2147483648)"), 2);
  EXPECT_EQ(Select("SELECT id, a FROM C_T WHERE id > 4"),
            (std::vector<std::string>{"5|2147483647", "6|-2147483648"}));
}

// A table of a BOOLEAN, a text and the date and time columns, with rows that fit.
const std::vector<std::string> kKinds{"1|1|abc|NULL|NULL|NULL", "2|0|False|NULL|NULL|NULL",
                                      "3|1|True|NULL|NULL|NULL", "4|0|NULL|NULL|NULL|NULL",
                                      "5|NULL|NULL|01/01/0001|23:59:59|31/12/9999 12:00:00"};

struct TRefusal {
  const char* sql;
  int32_t code;
};

// A BOOLEAN column takes the texts the conversions write and read back (TRUE/FALSE, 1/0 in any
// case) and refuses any other (30051) instead of storing false; the refused rows change nothing.
TEST_P(DataChangesTest, TextsABooleanColumnCannotReadAreRefused) {
  Exec("CREATE TABLE C_KB (id INTEGER, b BOOLEAN, t VARCHAR(10), d DATE, h TIME, s TIMESTAMP)");
  EXPECT_EQ(Exec("INSERT INTO C_KB (id, b, t) VALUES (1, 'TRUE', 'abc'), (2, 'false', 'False'), "
                 "(3, '1', 'True'), (4, '0', NULL)"),
            4);
  EXPECT_EQ(Exec("INSERT INTO C_KB (id, d, h, s) VALUES (5, 1, 86399999, 3652059.5)"), 1);
  const auto rows = [&] { return Select("SELECT id, b, t, d, h, s FROM C_KB"); };
  EXPECT_EQ(rows(), kKinds);
  const TRefusal cases[] = {
      {"INSERT INTO C_KB (id, b) VALUES (6, 'abc')", 30051},
      {"INSERT INTO C_KB (id, b) VALUES (6, ' 1')", 30051},
      {"INSERT INTO C_KB (id, b) VALUES (6, 'yes')", 30051},
      {"INSERT INTO C_KB (id, b) SELECT id + 10, t FROM C_KB WHERE id = 1", 30051},
      {"UPDATE C_KB SET b = t WHERE id = 1", 30051},
      {"UPDATE C_KB SET b = 'x' WHERE id = 2", 30051},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Code(c.sql), c.code);
    EXPECT_EQ(rows(), kKinds);
  }
}

// A date, time or time-stamp column refuses a number or a date its calendar does not hold
// (40002: before 0001-01-01, after 9999-12-31, a time outside the day) instead of keeping a date
// nobody can read; the refused rows change nothing.
TEST_P(DataChangesTest, NumbersPastADateColumnAreRefused) {
  Exec("CREATE TABLE C_KD (id INTEGER, b BOOLEAN, t VARCHAR(10), d DATE, h TIME, s TIMESTAMP)");
  EXPECT_EQ(Exec("INSERT INTO C_KD (id, b, t) VALUES (1, TRUE, 'abc'), (2, FALSE, 'False'), "
                 "(3, TRUE, 'True'), (4, FALSE, NULL)"),
            4);
  EXPECT_EQ(Exec("INSERT INTO C_KD (id, d, h, s) VALUES (5, 1, 86399999, 3652059.5)"), 1);
  const auto rows = [&] { return Select("SELECT id, b, t, d, h, s FROM C_KD"); };
  EXPECT_EQ(rows(), kKinds);
  const TRefusal cases[] = {
      {"INSERT INTO C_KD (id, d) VALUES (6, -5)", 40002},
      {"INSERT INTO C_KD (id, d) VALUES (6, 0)", 40002},
      {"INSERT INTO C_KD (id, d) VALUES (6, 3652060)", 40002},
      // Past 32 bits: the low bits alone would be day 5.
      {"INSERT INTO C_KD (id, d) VALUES (6, 4294967301)", 40002},
      {"INSERT INTO C_KD (id, s) VALUES (6, -0.5)", 40002},
      {"INSERT INTO C_KD (id, s) VALUES (6, 99999999.5)", 40002},
      {"INSERT INTO C_KD (id, h) VALUES (6, -5)", 40002},
      {"INSERT INTO C_KD (id, h) VALUES (6, 86400000)", 40002},
      {"UPDATE C_KD SET d = id - 10", 40002},
      {"UPDATE C_KD SET s = id * 1000000000.0", 40002},
      // Dates and time stamps computed past the calendar, by date arithmetic or a cast, are
      // refused by a column of their own type too: a DATE column kept them (00/00/0000 for a
      // day before the first).
      {"INSERT INTO C_KD (id, d) VALUES (6, DATE '9999-12-31' + 1)", 40002},
      {"INSERT INTO C_KD (id, d) VALUES (6, CAST(9000000 AS DATE))", 40002},
      {"INSERT INTO C_KD (id, d) SELECT 6, d - 1 FROM C_KD WHERE id = 5", 40002},
      {"UPDATE C_KD SET d = d - 4000000 WHERE id = 5", 40002},
      {"UPDATE C_KD SET d = DATE '2020-01-01' + 3000000", 40002},
      {"UPDATE C_KD SET s = s + 1 WHERE id = 5", 40002},
      {"INSERT INTO C_KD (id, s) SELECT 6, s + 1 FROM C_KD WHERE id = 5", 40002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Code(c.sql), c.code);
    EXPECT_EQ(rows(), kKinds);
  }
}

// A change that moves a row forward in the order the rows are found in changes it once.
TEST_P(DataChangesTest, RowsMovedForwardChangeOnce) {
  EXPECT_EQ(Exec("UPDATE C_T SET a = a + 15 WHERE a > 0"), 4);
  EXPECT_EQ(All(), (std::vector<std::string>{"1|25|r1", "2|35|r2", "3|45|r3", "4|55|r4"}));
  EXPECT_EQ(Exec("UPDATE C_T SET a = a + 100 WHERE a >= 25 AND a <= 45"), 3);
  EXPECT_EQ(All(), (std::vector<std::string>{"1|125|r1", "2|135|r2", "3|145|r3", "4|55|r4"}));
}

// The rows a statement writes take the table's defaults, counters and rules as rows posted
// through a table component do; a refused row leaves the table as it was and the next
// statement free to change it.
TEST_P(DataChangesTest, WrittenRowsKeepTheTableRules) {
  Exec(
      "CREATE TABLE C_R (id AUTOINC, n VARCHAR(10) NOT NULL DEFAULT 'd', "
      "v INTEGER MINVALUE 0 MAXVALUE 9, PRIMARY KEY (id))");
  struct TDrop {
    std::function<void()> drop;
    ~TDrop() {
      try {
        drop();
      } catch (...) {
      }
    }
  } drop{[this] { Exec("DROP TABLE C_R"); }};
  auto rows = [&] { return Select("SELECT id, n, v FROM C_R"); };
  EXPECT_EQ(Exec("INSERT INTO C_R (v) SELECT a - 5 FROM C_U"), 2);
  EXPECT_EQ(Exec("INSERT INTO C_R (n, v) SELECT t, 1 FROM C_U WHERE id = 3"), 1);
  const std::vector<std::string> seeded{"1|d|2", "2|d|3", "3|y|1"};
  EXPECT_EQ(rows(), seeded);
  // Each is refused at its first row (on "MEMORY" rows changed before a refusal stay changed).
  const char* refused[] = {
      "INSERT INTO C_R (n, v) SELECT NULL, 1 FROM C_U", "INSERT INTO C_R (v) SELECT a + 5 FROM C_U",
      "INSERT INTO C_R (id, v) SELECT 1, 1 FROM C_U",   "UPDATE C_R SET v = v + 7 WHERE id >= 2",
      "UPDATE C_R SET n = NULL WHERE id = 2",           "UPDATE C_R SET id = 3 WHERE id = 1",
  };
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    EXPECT_ANY_THROW(Exec(sql));
    EXPECT_EQ(rows(), seeded);
  }
  EXPECT_EQ(Exec("UPDATE C_R SET v = v + 1, n = 'e' WHERE id >= 2"), 2);
  EXPECT_EQ(Exec("DELETE FROM C_R WHERE id = 1"), 1);
  EXPECT_EQ(Exec("INSERT INTO C_R (v) SELECT 0 FROM C_U WHERE id = 2"), 1);
  // A refused insertion may have taken a counter value on "MEMORY"; on the file the cancelled
  // batch gave back the counter with the rows, and the statements after it kept counting.
  EXPECT_EQ(Select("SELECT n, v FROM C_R WHERE id > 1"),
            (std::vector<std::string>{"d|0", "e|2", "e|4"}));
  if (GetParam() == TStore::File) {
    EXPECT_EQ(rows(), (std::vector<std::string>{"2|e|4", "3|e|2", "4|d|0"}));
    EXPECT_EQ(Exec("INSERT INTO C_R (v) SELECT a - 7 FROM C_U"), 2);
    EXPECT_EQ(Select("SELECT id FROM C_R WHERE id > 4"), (std::vector<std::string>{"5", "6"}));
  }
}

// Parameters of the query component reach the values and the WHERE condition, which UPDATE
// and DELETE read from a token list of their own.
TEST_P(DataChangesTest, QueryComponentParameters) {
  TQorQuery q;
  q.SetDatabaseName(db.Name());
  q.SetSQL("INSERT INTO C_T (id, t) VALUES (:id, :t)");
  q.ParamByName("id").SetAsInteger(7);
  q.ParamByName("t").SetAsString("sete");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  q.SetSQL("UPDATE C_T SET a = :a WHERE id >= :from AND t <> :t");
  q.ParamByName("a").SetAsInteger(0);
  q.ParamByName("from").SetAsInteger(3);
  q.ParamByName("t").SetAsString("r4");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 2);
  q.SetSQL("DELETE FROM C_T WHERE id = :id");
  q.ParamByName("id").SetAsInteger(1);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  EXPECT_EQ(All(), (std::vector<std::string>{"2|20|r2", "3|0|r3", "4|40|r4", "7|0|sete"}));
}

// A parameter never given a value is undefined: INSERT refuses to store it (30356) and leaves
// the table as it was; one set to null, typed or not, stores a null; in a condition an
// undefined parameter reads as a null.
TEST_P(DataChangesTest, AParameterNeverGivenAValueIsUndefined) {
  const std::string undefined = "Parameter Value undefined (FieldName='a', Type='INTEGER')";
  const struct {
    const char* name;
    const char* sql;
    std::function<void(db::TParam&)> set;  // null: never given a value
    std::string error;                     // empty: the row goes in with a null
  } cases[] = {
      {"never set, named column", "INSERT INTO C_T (id, a) VALUES (9, :a)", nullptr, undefined},
      {"never set, by position", "INSERT INTO C_T VALUES (9, :a)", nullptr, undefined},
      {"never set, second row", "INSERT INTO C_T (a, id) VALUES (:a, 9), (:a, 10)", nullptr,
       undefined},
      {"set to Null", "INSERT INTO C_T (id, a) VALUES (9, :a)",
       [](db::TParam& p) { p.SetValue(rtl::Variant::Null()); }, ""},
      {"typed, then cleared", "INSERT INTO C_T (id, a) VALUES (9, :a)",
       [](db::TParam& p) {
         p.SetAsInteger(3);
         p.Clear();
       },
       ""},
      {"typed, no value", "INSERT INTO C_T (id, a) VALUES (9, :a)",
       [](db::TParam& p) { p.DataType = db::ftInteger; }, ""},
      {"never set, inside an expression", "INSERT INTO C_T (id, a) VALUES (9, :a + 1)", nullptr,
       undefined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TQorQuery q;
    q.SetDatabaseName(db.Name());
    q.SetSQL(c.sql);
    if (c.set) c.set(q.ParamByName("a"));
    std::string error;
    int32_t code = 0;
    try {
      q.ExecSQL();
    } catch (const EQorException& e) {
      code = e.NativeError();
      error = e.Message();
    }
    if (c.error.empty()) {
      EXPECT_EQ(code, 0) << error;
      EXPECT_EQ(q.RowsAffected(), 1);
      EXPECT_EQ(Exec("DELETE FROM C_T WHERE id = 9 AND a IS NULL"), 1);
    } else {
      EXPECT_EQ(code, 30356);
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    EXPECT_EQ(All(), kStart);
  }
  // Given a value afterwards, the same statement stores it.
  TQorQuery q;
  q.SetDatabaseName(db.Name());
  q.SetSQL("INSERT INTO C_T (id, a) VALUES (9, :a)");
  EXPECT_EQ(CodeOf([&] { q.ExecSQL(); }), 30356);
  q.ParamByName("a").SetAsInteger(90);
  q.ExecSQL();
  // In a condition an undefined parameter is a null, which matches nothing.
  q.SetSQL("UPDATE C_T SET t = 'z' WHERE a = :b OR :b IS NULL AND id = 9");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  EXPECT_EQ(Select("SELECT id, a, t FROM C_T WHERE id = 9"), (std::vector<std::string>{"9|90|z"}));
  // UPDATE has no value to store for one alone either, and changes no row; given Null, alone or
  // inside an expression, it is a null.
  const std::vector<std::string> before = All();
  q.SetSQL("UPDATE C_T SET t = 'y', a = :a WHERE id >= :low");
  q.ParamByName("low").SetAsInteger(3);
  EXPECT_EQ(CodeOf([&] { q.ExecSQL(); }), 30359);
  EXPECT_EQ(All(), before);
  q.ParamByName("a").SetValue(rtl::Variant::Null());
  q.ExecSQL();
  EXPECT_EQ(Exec("DELETE FROM C_T WHERE id >= 3 AND a IS NULL AND t = 'y'"), 3);
  q.SetSQL("UPDATE C_T SET a = :a + 1 WHERE id = 1");
  q.ExecSQL();
  EXPECT_EQ(Select("SELECT id, a, t FROM C_T WHERE id = 1"),
            (std::vector<std::string>{"1|NULL|r1"}));
}

// A value to be stored that is computed from a parameter never given a value is refused as
// the parameter alone is (INSERT 30356 naming the column, UPDATE 30359), through INSERT ...
// VALUES, INSERT ... SELECT and UPDATE alike, and changes no row, also where a subquery gives
// the value; the same statements with the parameter set to null store what the expression gives
// for a null. In a condition it is a null, not a value to store.
TEST_P(DataChangesTest, AValueComputedFromAnUndefinedParameterIsRefused) {
  const std::string undefinedA = "Parameter Value undefined (FieldName='a', Type='INTEGER')";
  const std::string undefinedT = "Parameter Value undefined (FieldName='t', Type='STRING')";
  const std::string valueIsNull = "Value is Null";
  auto with = [&](std::vector<std::string> rows) {
    rows.insert(rows.end(), kStart.begin(), kStart.end());
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const struct {
    const char* sql;
    std::string error;  // empty: a never-set parameter is allowed there (reads as null)
    std::vector<std::string> rowsWithNull;
  } cases[] = {
      {"INSERT INTO C_T (id, a) VALUES (9, :a + 1)", undefinedA, with({"9|NULL|NULL"})},
      {"INSERT INTO C_T VALUES (9, COALESCE(:a, 5), 'q')", undefinedA, with({"9|5|q"})},
      {"INSERT INTO C_T (id, t) VALUES (9, 'x' || :a)", undefinedT, with({"9|NULL|x"})},
      {"INSERT INTO C_T SELECT id + 10, :a, t FROM C_U", undefinedA,
       with({"12|NULL|x", "13|NULL|y"})},
      {"INSERT INTO C_T (t, id, a) SELECT t, id + 10, :a * 2 FROM C_U", undefinedA,
       with({"12|NULL|x", "13|NULL|y"})},
      {"INSERT INTO C_T (id, a) SELECT id + 10, COALESCE(:a, a) FROM C_U WHERE id = 2", undefinedA,
       with({"12|7|NULL"})},
      {"INSERT INTO C_T SELECT id + 10, a, CASE WHEN id > 2 THEN :a END FROM C_U", undefinedT,
       with({"12|7|NULL", "13|8|NULL"})},
      {"UPDATE C_T SET a = :a + 1 WHERE id = 1",
       valueIsNull,
       {"1|NULL|r1", "2|20|r2", "3|30|r3", "4|40|r4"}},
      {"UPDATE C_T SET t = 'z', a = COALESCE(:a, a) WHERE id <= 2",
       valueIsNull,
       {"1|10|z", "2|20|z", "3|30|r3", "4|40|r4"}},
      {"UPDATE C_T SET a = CASE WHEN :a IS NULL THEN 0 ELSE 1 END WHERE id = 4",
       valueIsNull,
       {"1|10|r1", "2|20|r2", "3|30|r3", "4|0|r4"}},
      // A subquery giving the value is read before it runs: its select list, its conditions
      // and the subqueries inside it.
      {"INSERT INTO C_T (id, a) VALUES (9, (SELECT :a FROM C_U WHERE id = 2))", undefinedA,
       with({"9|NULL|NULL"})},
      {"INSERT INTO C_T SELECT id + 10, (SELECT MIN(a) - :a FROM C_U), t FROM C_U", undefinedA,
       with({"12|NULL|x", "13|NULL|y"})},
      {"UPDATE C_T SET a = (SELECT :a FROM C_U WHERE id = 2) WHERE id = 1",
       valueIsNull,
       {"1|NULL|r1", "2|20|r2", "3|30|r3", "4|40|r4"}},
      {"UPDATE C_T SET t = 'z', a = (SELECT MAX(a) + :a FROM C_U) WHERE id = 2",
       valueIsNull,
       {"1|10|r1", "2|NULL|z", "3|30|r3", "4|40|r4"}},
      {"UPDATE C_T SET a = (SELECT MAX(a) FROM C_U WHERE id = :a) WHERE id = 3",
       valueIsNull,
       {"1|10|r1", "2|20|r2", "3|NULL|r3", "4|40|r4"}},
      {"UPDATE C_T SET a = 1 + (SELECT MAX(a) FROM C_U WHERE a < (SELECT :a FROM C_U WHERE id = "
       "3)) WHERE id = 4",
       valueIsNull,
       {"1|10|r1", "2|20|r2", "3|30|r3", "4|NULL|r4"}},
      {"UPDATE C_T SET (a, t) = (SELECT :a, t FROM C_U WHERE id = 3) WHERE id = 4",
       valueIsNull,
       {"1|10|r1", "2|20|r2", "3|30|r3", "4|NULL|y"}},
      // A query in FROM gives the outer select list its values by name.
      {"INSERT INTO C_T (id, a) SELECT id + 10, x FROM (SELECT id, :a AS x FROM C_U)", valueIsNull,
       with({"12|NULL|NULL", "13|NULL|NULL"})},
      {"INSERT INTO C_T SELECT * FROM (SELECT id + 10 AS n, a, t FROM C_U UNION ALL SELECT 20, "
       ":a, 'q' FROM C_U WHERE id = 2) d",
       valueIsNull, with({"12|7|x", "13|8|y", "20|NULL|q"})},
      {"INSERT INTO C_T (id, a) SELECT d.id + 10, d.x + 1 FROM C_U JOIN (SELECT id, (SELECT :a "
       "FROM C_U WHERE id = 2) AS x FROM C_U) d ON d.id = C_U.id WHERE C_U.id = 3",
       valueIsNull, with({"13|NULL|NULL"})},
      {"INSERT INTO C_T (id, a) SELECT id + 10, a FROM (SELECT id, a FROM C_U WHERE id = 2 AND "
       ":a IS NULL) d",
       "", with({"12|7|NULL"})},
      // Conditions only read it, in a subquery too.
      {"INSERT INTO C_T SELECT id + 10, a, t FROM C_U WHERE :a IS NULL", "",
       with({"12|7|x", "13|8|y"})},
      {"INSERT INTO C_T SELECT id + 10, a, t FROM C_U WHERE a NOT IN (SELECT :a FROM C_U)", "",
       with({"12|7|x", "13|8|y"})},
      {"UPDATE C_T SET a = 0 WHERE :a IS NULL AND id = 3",
       "",
       {"1|10|r1", "2|20|r2", "3|0|r3", "4|40|r4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    for (const bool setToNull : {false, true}) {
      SCOPED_TRACE(setToNull ? "set to null" : "never set");
      TQorQuery q;
      q.SetDatabaseName(db.Name());
      q.SetSQL(c.sql);
      if (setToNull) q.ParamByName("a").SetValue(rtl::Variant::Null());
      std::string error;
      try {
        q.ExecSQL();
      } catch (const EQorException& e) {
        error = e.Message();
      }
      if (setToNull || c.error.empty()) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(All(), c.rowsWithNull);
      } else {
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(All(), kStart);
      }
      Exec("DELETE FROM C_T");
      Exec("INSERT INTO C_T VALUES (1, 10, 'r1'), (2, 20, 'r2'), (3, 30, 'r3'), (4, 40, 'r4')");
    }
  }
}

// A literal written over several lines keeps the line breaks it was written with (LF, CR LF or
// CR), in a script of several commands with comments; outside quotes a break still ends a
// comment and counts a line for the messages.
TEST_P(DataChangesTest, ALiteralOverSeveralLinesKeepsItsLineBreaks) {
  for (const std::string br : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(br == "\n" ? "LF" : br == "\r" ? "CR" : "CR LF");
    TQorQuery q;
    q.SetDatabaseName(db.Name());
    q.SetSQL("-- two rows; one's text is 'x'" + br + "INSERT INTO C_T (id, t) VALUES (7, 'a" + br +
             "b'); /* the other's" + br + "*/ INSERT INTO C_T (id, t) VALUES (8, 'c' || '" + br +
             "' || 'd')" + br + "-- end");
    q.ExecSQL();
    EXPECT_EQ(Select("SELECT id, t FROM C_T WHERE id > 4"),
              (std::vector<std::string>{"7|a" + br + "b", "8|c" + br + "d"}));
    q.SetSQL("UPDATE C_T SET t = '" + br + "' WHERE id = 7" + br);
    q.ExecSQL();
    EXPECT_EQ(Select("SELECT id, t FROM C_T WHERE id = 7"), (std::vector<std::string>{"7|" + br}));
    EXPECT_EQ(Exec("DELETE FROM C_T WHERE id > 4"), 2);
    q.SetSQL("SELECT 'p', -- q" + br + "id FROM C_T" + br + "WHERE id = = 1");
    try {
      q.Open();
      ADD_FAILURE() << "opened";
    } catch (const EQorException& e) {
      EXPECT_NE(e.Message().find("line 3, column 12"), std::string::npos) << e.Message();
    }
  }
  EXPECT_EQ(All(), kStart);
}

// A quote right after a name's letters is one of the name's characters, as the lexer reads it,
// and opens no quoted text: the literals after it keep their line breaks as well.
TEST_P(DataChangesTest, AQuoteInsideANameOpensNoLiteral) {
  for (const std::string br : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(br == "\n" ? "LF" : br == "\r" ? "CR" : "CR LF");
    TQorQuery q;
    q.SetDatabaseName(db.Name());
    q.SetSQL("INSERT INTO C_T (id, t) SELECT id + 10, t FROM C_T O'Neil WHERE id = 1;" + br +
             "INSERT INTO C_T (id, t) SELECT 12, 'c" + br + "d' FROM C_T WHERE id = 2");
    q.ExecSQL();
    EXPECT_EQ(Select("SELECT id, t FROM C_T WHERE id > 4"),
              (std::vector<std::string>{"11|r1", "12|c" + br + "d"}));
    EXPECT_EQ(Exec("DELETE FROM C_T WHERE id > 4"), 2);
  }
  // Nor is a colon in a literal after such a name taken for a parameter's marker.
  TQorQuery q;
  q.SetDatabaseName(db.Name());
  q.SetSQL("INSERT INTO C_T (id, t) SELECT :id AS O'Neil, ':x' FROM C_T WHERE id = 1");
  ASSERT_EQ(q.ParamCount(), 1);
  q.ParamByName("id").SetAsInteger(13);
  q.ExecSQL();
  EXPECT_EQ(Select("SELECT id, t FROM C_T WHERE id > 4"), (std::vector<std::string>{"13|:x"}));
  EXPECT_EQ(Exec("DELETE FROM C_T WHERE id > 4"), 1);
  EXPECT_EQ(All(), kStart);
}

// A text read from a wider column goes into a narrower one when its characters fit, 8-bit or
// wide; one that does not fit is refused, not cut.
TEST_P(DataChangesTest, TextsFromAWiderColumnFitANarrowerOne) {
  TSourceTable w("C_W", {{"id", aftInteger}, {"s", aftString, 3}, {"w", aftWideString, 3}}, {}, {},
                 db.Name());
  auto rows = [&] { return Select("SELECT id, s, w FROM C_W"); };
  EXPECT_EQ(Exec("INSERT INTO C_W (id, s, w) SELECT id, t, t FROM C_T WHERE id <= 2"), 2);
  EXPECT_EQ(Exec("INSERT INTO C_W SELECT id, t, t FROM C_U WHERE id = 3"), 1);
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|r1|r1", "2|r2|r2", "3|y|y"}));
  EXPECT_EQ(Exec("UPDATE C_W SET s = (SELECT t FROM C_U WHERE C_U.id = C_W.id), "
                 "w = (SELECT t FROM C_T WHERE C_T.id = C_W.id + 1) WHERE id >= 2"),
            2);
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|r1|r1", "2|x|r3", "3|y|r4"}));
  Exec("UPDATE C_T SET t = 'long' WHERE id = 4");
  for (const char* sql : {"INSERT INTO C_W (id, s) SELECT id, t FROM C_T WHERE id >= 3",
                          "INSERT INTO C_W (id, w) SELECT id, t FROM C_T WHERE id >= 3",
                          "UPDATE C_W SET w = (SELECT t FROM C_T WHERE id = 4) WHERE id = 1"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Code(sql), 20056);
    if (GetParam() == TStore::File)
      EXPECT_EQ(rows(), (std::vector<std::string>{"1|r1|r1", "2|x|r3", "3|y|r4"}));
  }
}

// Memo and BLOB columns take texts as text through INSERT and UPDATE, stored as the file keeps
// them (Windows-1252 in a memo, UTF-16 in a wide memo); the fields read the text back.
TEST_P(DataChangesTest, MemoAndBlobColumnsTakeTexts) {
  TSourceTable m("C_M", {{"id", aftInteger}, {"m", aftMemo}, {"w", aftWideMemo}, {"b", aftBlob}},
                 {}, {}, db.Name());
  // Each row as its fields' texts, or as the bytes the BLOB streams hold.
  auto rows = [&](bool stored) {
    TQorTable table;
    table.SetDatabaseName(db.Name());
    table.SetTableName("C_M");
    table.Open();
    std::vector<std::string> out;
    for (table.First(); !table.Eof(); table.Next()) {
      std::string row;
      for (int f = 0; f < 4; ++f) {
        db::TField& field = table.Fields(f);
        std::string value = field.IsNull() ? std::string("NULL") : field.AsString();
        if (stored && field.IsBlob() && !field.IsNull())
          value = table.CreateBlobStream(&field, db::TBlobStreamMode::bmRead)->ReadAll();
        row += (f ? "|" : "") + value;
      }
      out.push_back(row);
    }
    return Sorted(out);
  };
  const std::string accented = "Í ã ç º", wide = "Í ã ç º \xF0\x9F\x98\x80";
  EXPECT_EQ(Exec("INSERT INTO C_M VALUES (1, '" + accented + "', '" + wide +
                 "', 'raw'), (2, NULL, NULL, NULL)"),
            2);
  EXPECT_EQ(rows(false),
            (std::vector<std::string>{"1|" + accented + "|" + wide + "|raw", "2|NULL|NULL|NULL"}));
  const char wideBytes[] = "\xCD\0 \0\xE3\0 \0\xE7\0 \0\xBA\0 \0\x3D\xD8\0\xDE";
  EXPECT_EQ(rows(true),
            (std::vector<std::string>{
                "1|\xCD \xE3 \xE7 \xBA|" + std::string(wideBytes, sizeof wideBytes - 1) + "|raw",
                "2|NULL|NULL|NULL"}));
  // One memo kind into the other goes as text.
  EXPECT_EQ(Exec("UPDATE C_M SET m = w, w = m WHERE id = 1"), 1);
  EXPECT_EQ(rows(false),
            (std::vector<std::string>{"1|Í ã ç º ?|" + accented + "|raw", "2|NULL|NULL|NULL"}));
  EXPECT_EQ(Exec("UPDATE C_M SET m = 'novo', w = NULL, b = 'x' WHERE id = 1"), 1);
  EXPECT_EQ(rows(false), (std::vector<std::string>{"1|novo|NULL|x", "2|NULL|NULL|NULL"}));
  // A BLOB column read by a value gives its bytes, not the record's note of where they are.
  EXPECT_EQ(Exec("UPDATE C_M SET m = b, b = m WHERE id = 1"), 1);
  EXPECT_EQ(rows(true), (std::vector<std::string>{"1|x|NULL|novo", "2|NULL|NULL|NULL"}));
}

// Inside a transaction the statements change rows without table locks or batches: rolling
// back takes every change away, committing keeps them.
class TransactionTest : public DataChangesTest {};

TEST_P(TransactionTest, ChangesInsideATransactionGoWithIt) {
  const std::string script =
      "INSERT INTO C_T (id) VALUES (9); UPDATE C_T SET a = a + 1 WHERE a >= 20; "
      "DELETE FROM C_T WHERE id = 1; INSERT INTO C_T SELECT * FROM C_U";
  const std::vector<std::string> changed{"2|21|r2", "2|7|x",   "3|31|r3",
                                         "3|8|y",   "4|41|r4", "9|NULL|NULL"};
  TQorDatabase* database = DefaultSession().OpenDatabase(db.Name());
  database->StartTransaction();
  EXPECT_EQ(Exec(script), 1 + 3 + 1 + 2);
  EXPECT_EQ(All(), changed);
  database->Rollback();
  EXPECT_EQ(All(), kStart);
  database->StartTransaction();
  Exec(script);
  database->Commit();
  EXPECT_EQ(All(), changed);
  DefaultSession().CloseDatabase(database);
}

INSTANTIATE_TEST_SUITE_P(Stores, TransactionTest, ::testing::Values(TStore::File), StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, DataChangesTest, ::testing::Values(TStore::Memory, TStore::File),
                         StoreName);

// Bytes written as MimeToBin go into byte-string columns as they are; bytes that do not fit
// their column are refused, not cut.
TEST_P(DataChangesTest, ByteStringColumnsTakeMimeToBinBytes) {
  TSourceTable m("C_M", {{"id", aftInteger}, {"r", aftBytes, 4}, {"v", aftVarBytes, 8}}, {}, {},
                 db.Name());
  EXPECT_EQ(Exec("INSERT INTO C_M VALUES (1, MimeToBin('AQID/w=='), MimeToBin('AAEC'))"), 1);
  EXPECT_NE(Code("INSERT INTO C_M (id, r) VALUES (2, MimeToBin('AQIDBAU='))"), 0);
  EXPECT_NE(Code("INSERT INTO C_M (id, v) VALUES (3, MimeToBin('AAECAwQFBgcI'))"), 0);
  TQorTable check;
  check.SetDatabaseName(db.Name());
  check.SetTableName("C_M");
  check.Open();
  EXPECT_EQ(check.RecordCount(), 1);
  check.First();
  EXPECT_EQ(check.FieldByName("r").AsString(), std::string("\x01\x02\x03\xFF", 4));
  EXPECT_EQ(check.FieldByName("v").AsString(), std::string("\x00\x01\x02", 3));
  check.Close();
}

// A sleeper that runs an action at its first call: what another program does while the
// statement waits.
class TActingSleeper : public rtl::ISleeper {
 public:
  explicit TActingSleeper(std::function<void()> action) : action_(std::move(action)) {}
  void Sleep(unsigned) override {
    if (calls++ == 0 && action_) action_();
  }
  int calls = 0;

 private:
  std::function<void()> action_;
};

class UpdateAttemptsTest : public ::testing::TestWithParam<TStore> {
 protected:
  UpdateAttemptsTest()
      : db(GetParam()), t("C_K", {{"a", aftInteger}}, {{"CKByA", "a"}}, {db::ixUnique}, db.Name()) {
    // The table's physical order: 1, 3, 4; a + 1 collides on the second row.
    for (int v : {1, 3, 4}) t.Add({V::Of(v)});
    query.SetDatabaseName(db.Name());
  }
  ~UpdateAttemptsTest() override { rtl::SetSleeper(nullptr); }
  std::vector<std::string> Values() {
    TQorSQLProcessor processor(&query);
    processor.PrepareStatement("SELECT a FROM C_K");
    processor.OpenQuery();
    return Sorted(Rows(*dynamic_cast<TQorSQLCursorCommand*>(processor.Statement())->RootAO()));
  }
  TSourceDatabase db;
  TSourceTable t;
  TQorDataSet query;
};

TEST_P(UpdateAttemptsTest, AFailedAttemptRunsAgainOnlyWhereItWasUndone) {
  TActingSleeper* sleeper = nullptr;
  {
    // The colliding row goes away while the statement waits to try again.
    auto s = std::make_unique<TActingSleeper>([&] {
      TQorSQLProcessor other(&query);
      other.PrepareStatement("DELETE FROM C_K WHERE a = 4");
      other.OpenQuery();
    });
    sleeper = s.get();
    rtl::SetSleeper(std::move(s));
  }
  TQorSQLProcessor processor(&query);
  processor.PrepareStatement("UPDATE C_K SET a = a + 1 WHERE a < 4");
  std::vector<std::string> rows;
  if (GetParam() == TStore::File) {
    // The cancelled batch left the table as it was; the second attempt changes both rows and
    // counts them once.
    processor.OpenQuery();
    EXPECT_EQ(sleeper->calls, 1);
    EXPECT_EQ(processor.RowsAffected(), 2);
    EXPECT_EQ(Values(), (std::vector<std::string>{"2", "4"}));
  } else {
    // Nothing undoes the first row's change here: running again would change it twice.
    EXPECT_ANY_THROW(processor.OpenQuery());
    EXPECT_EQ(sleeper->calls, 0);
    EXPECT_EQ(Values(), (std::vector<std::string>{"2", "3", "4"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, UpdateAttemptsTest,
                         ::testing::Values(TStore::Memory, TStore::File), StoreName);

}  // namespace
}  // namespace sqltest
