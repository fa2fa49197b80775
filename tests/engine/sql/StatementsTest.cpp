// SQL text through the statement processor and the query component over seeded in-memory
// tables, checked against SQLite running the same text over the same rows (multisets, or in
// order where the ORDER BY is total), and the refusals of the grammar and the dispatch.
#include "engine/dataset/Database.h"
#include "engine/sql/Query.h"
#include "engine/sql/SqlStatements.h"
#include "platform/dataset/Fields.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

using V = TValue;

TRowValues Row(std::mt19937& rng, int id) {
  static const char* const texts[] = {"a", "B", "ab", "Ba", "c"};
  auto maybe = [&](TValue v) { return rng() % 6 == 0 ? V::N() : v; };
  return {V::Of(id), maybe(V::Of(static_cast<int64_t>(rng() % 7))),
          maybe(V::Real(static_cast<int>(rng() % 21 - 10) / 2.0)), maybe(V::Str(texts[rng() % 5]))};
}

std::vector<TCol> Cols() {
  return {{"id", aftInteger}, {"k", aftInteger}, {"d", aftDouble}, {"t", aftString, 8}};
}

using StatementsTest_Runner = std::function<std::vector<std::string>(const std::string&)>;

// The column names of a memory table.
std::vector<std::string> MemoryTableColumns(const std::string& table) {
  TQorTable t;
  t.SetDatabaseName("MEMORY");
  t.SetTableName(table);
  t.Open();
  std::vector<std::string> names;
  for (int i = 0; i < t.FieldCount(); ++i) names.push_back(t.Fields(i).FieldName());
  return names;
}

class StatementsTest : public ::testing::Test {
 protected:
  StatementsTest()
      : a("S_A", Cols(), {{"AByK", "k"}}), b("S_B", Cols(), {{"BByT", "t"}}), c("S_C", Cols()) {
    std::mt19937 rng(56);
    for (int i = 0; i < 40; ++i) a.Add(Row(rng, i));
    for (int i = 0; i < 25; ++i) b.Add(Row(rng, 100 + i));
    for (int i = 0; i < 5; ++i) c.Add(Row(rng, 200 + i));
    sqlite.Load(a);
    sqlite.Load(b);
    sqlite.Load(c);
    query.SetDatabaseName("MEMORY");
  }

  // The rows of the last command's result, read from its operator tree.
  std::vector<std::string> Run(const std::string& sql, bool live = false) {
    TQorSQLProcessor processor(&query);
    processor.RequestLive = live;
    processor.PrepareStatement(sql);
    processor.OpenQuery();
    auto* cursorCommand = dynamic_cast<TQorSQLCursorCommand*>(processor.Statement());
    if (cursorCommand == nullptr || cursorCommand->RootAO() == nullptr) return {};
    return Rows(*cursorCommand->RootAO());
  }
  int32_t Code(const std::string& sql) {
    return CodeOf([&] { Run(sql); });
  }

  TSourceTable a, b, c;
  TSqlite sqlite;
  TQorQuery query;
};

TEST_F(StatementsTest, QueriesAgreeWithSqlite) {
  // Texts both sides read alike; the second form, when given, is SQLite's.
  const struct {
    const char* engine;
    const char* sqlite;
    bool ordered;
  } cases[] = {
      {"SELECT * FROM S_A", nullptr, false},
      {"SELECT id, k FROM S_A WHERE k > 2 AND d < 1", nullptr, false},
      {"SELECT id, t FROM S_A WHERE t LIKE 'B%' OR k IS NULL", nullptr, false},
      {"SELECT id, k * 2 + 1 AS x FROM S_A WHERE k BETWEEN 1 AND 3", nullptr, false},
      {"SELECT DISTINCT k FROM S_A", nullptr, false},
      {"SELECT DISTINCT k, t FROM S_A WHERE id < 30", nullptr, false},
      {"SELECT id, d FROM S_A ORDER BY id DESC", nullptr, true},
      {"SELECT id, k FROM S_A ORDER BY 2, 1", "SELECT id, k FROM S_A ORDER BY 2 NULLS FIRST, 1",
       true},
      {"SELECT TOP 5 id FROM S_A ORDER BY id", "SELECT id FROM S_A ORDER BY id LIMIT 5", true},
      {"SELECT TOP 4, 3 id FROM S_A ORDER BY id DESC",
       "SELECT id FROM S_A ORDER BY id DESC LIMIT 4 OFFSET 2", true},
      {"SELECT k, COUNT(*), SUM(d), MIN(id), MAX(id) FROM S_A GROUP BY k", nullptr, false},
      // A subquery's table under an alias leaves the table's own name to the enclosing query.
      {"SELECT id, (SELECT COUNT(*) FROM S_A x WHERE x.k > S_A.k) FROM S_A", nullptr, false},
      {"SELECT id FROM S_A WHERE EXISTS (SELECT * FROM S_A x WHERE x.k = S_A.k + 1)", nullptr,
       false},
      {"SELECT k, COUNT(d) FROM S_A GROUP BY k HAVING COUNT(*) > 5", nullptr, false},
      {"SELECT COUNT(*), COUNT(t), SUM(id) FROM S_A", nullptr, false},
      {"SELECT k, SUM DISTINCT (k), SUM(id) FROM S_A GROUP BY k",
       "SELECT k, SUM(DISTINCT k), SUM(id) FROM S_A GROUP BY k", false},
      {"SELECT k, SUM DISTINCT (k), SUM(id) FROM S_A WHERE (t <> 'c' OR k = 0) GROUP BY k",
       "SELECT k, SUM(DISTINCT k), SUM(id) FROM S_A WHERE (t <> 'c' OR t IS NULL OR k = 0) "
       "GROUP BY k",
       false},
      {"SELECT t, COUNT DISTINCT (k), COUNT(*) FROM S_A GROUP BY t",
       "SELECT t, COUNT(DISTINCT k), COUNT(*) FROM S_A GROUP BY t", false},
      {"SELECT x.id, y.id FROM S_A x, S_B y WHERE x.k = y.k", nullptr, false},
      {"SELECT x.id, y.id FROM S_A x JOIN S_B y ON x.k = y.k AND y.d > 0", nullptr, false},
      {"SELECT x.id, y.id FROM S_A x INNER JOIN S_B y ON x.t = y.t", nullptr, false},
      {"SELECT x.id, y.id FROM S_A x LEFT OUTER JOIN S_B y ON x.k = y.k", nullptr, false},
      {"SELECT x.id, y.id FROM S_A x LEFT JOIN S_B y ON x.k = y.k AND y.d > 0", nullptr, false},
      {"SELECT x.id, y.id FROM S_A x RIGHT JOIN S_B y ON x.k = y.k", nullptr, false},
      {"SELECT x.id, y.id FROM S_A x FULL OUTER JOIN S_B y ON x.k = y.k", nullptr, false},
      {"SELECT x.id, z.id FROM S_A x CROSS JOIN S_C z", nullptr, false},
      {"SELECT x.id, z.id FROM S_A x CROSS JOIN S_C z WHERE x.d < 4.5", nullptr, false},
      {"SELECT x.id, y.id, z.id FROM S_A x JOIN S_B y ON x.k = y.k JOIN S_C z ON y.t = z.t",
       nullptr, false},
      {"SELECT k FROM S_A UNION SELECT k FROM S_B", nullptr, false},
      {"SELECT k FROM S_A UNION ALL SELECT k FROM S_B", nullptr, false},
      {"SELECT k FROM S_A EXCEPT SELECT k FROM S_B", nullptr, false},
      {"SELECT k FROM S_A MINUS SELECT k FROM S_C", "SELECT k FROM S_A EXCEPT SELECT k FROM S_C",
       false},
      {"SELECT t FROM S_A INTERSECT SELECT t FROM S_B", nullptr, false},
      // INTERSECT binds tighter than UNION here; SQLite reads its operators left to right.
      {"SELECT k FROM S_A UNION SELECT k FROM S_B INTERSECT SELECT k FROM S_C",
       "SELECT k FROM S_A UNION SELECT * FROM (SELECT k FROM S_B INTERSECT SELECT k FROM S_C)",
       false},
      {"SELECT id FROM S_A WHERE k IN (SELECT k FROM S_C)", nullptr, false},
      {"SELECT id FROM S_A WHERE k NOT IN (SELECT k FROM S_C WHERE k IS NOT NULL)", nullptr, false},
      {"SELECT id FROM S_A x WHERE EXISTS (SELECT * FROM S_B y WHERE y.k = x.k AND y.d > x.d)",
       nullptr, false},
      {"SELECT id, (SELECT MAX(id) FROM S_C) FROM S_A WHERE id < 5", nullptr, false},
      {"SELECT TOP 7 x.id, x.id FROM S_B x WHERE EXISTS (SELECT * FROM S_A s WHERE s.k = x.k "
       "AND s.id <> x.id) ORDER BY x.id",
       "SELECT x.id, x.id FROM S_B x WHERE EXISTS (SELECT * FROM S_A s WHERE s.k = x.k AND "
       "s.id <> x.id) ORDER BY x.id LIMIT 7",
       true},
      {"SELECT x.id, y.id FROM S_B x JOIN S_C y ON x.k = y.k WHERE EXISTS (SELECT * FROM S_A s "
       "WHERE s.k = x.k AND s.d > y.d)",
       nullptr, false},
      {"SELECT x.k, COUNT(*) FROM S_B x WHERE x.k IN (SELECT k FROM S_C) GROUP BY x.k", nullptr,
       false},
      {"SELECT id FROM S_A WHERE d > (SELECT AVG(d) FROM S_B)", nullptr, false},
      // A text column against a text constant orders its nulls first.
      {"SELECT id FROM S_A WHERE d > -1 AND (t <= 'c' OR k = 7)",
       "SELECT id FROM S_A WHERE d > -1 AND (t <= 'c' OR t IS NULL OR k = 7)", false},
      {"SELECT id FROM S_A WHERE t > 'a' AND d > (SELECT AVG(d) FROM S_B)", nullptr, false},
      {"SELECT s.k, s.n FROM (SELECT k, COUNT(*) AS n FROM S_A GROUP BY k) s WHERE s.n > 3",
       nullptr, false},
      // A join without ON of its own takes its keys from the ON of the join beside it.
      {"SELECT a.id, b.id, c.id FROM S_A a JOIN S_B b JOIN S_C c ON a.k = b.k AND b.t = c.t",
       nullptr, false},
      {"SELECT a.id, c.id FROM S_A a JOIN S_C c JOIN S_B b ON c.t = b.t AND a.k = b.k AND a.d > "
       "c.d",
       nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    std::vector<std::string> mine;
    try {
      mine = Run(c.engine);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    std::vector<std::string> theirs = sqlite.Query(c.sqlite ? c.sqlite : c.engine);
    if (c.ordered)
      EXPECT_EQ(mine, theirs);
    else
      EXPECT_EQ(Sorted(mine), Sorted(theirs));
  }
}

// A derived table answers to its select list: a column it renames or computes is read under its
// alias, whether or not the table below has a column of that name, in WHERE, in the select list
// and in a join.
TEST_F(StatementsTest, DerivedTablesAnswerToTheirSelectList) {
  for (const char* sql : {
           "SELECT v.k FROM (SELECT id AS k FROM S_A) v WHERE v.k = 3",
           "SELECT v.x FROM (SELECT id AS x FROM S_A) v WHERE v.x = 3",
           "SELECT * FROM (SELECT id AS k FROM S_A) v WHERE v.k > 30",
           "SELECT v.id, v.k2 FROM (SELECT id, k * 2 AS k2 FROM S_A) v WHERE v.k2 > 6",
           "SELECT v.k, y.id FROM (SELECT id AS k FROM S_A) v JOIN S_B y ON v.k = y.k",
           "SELECT v.k, y.id FROM (SELECT id AS k FROM S_A WHERE id < 8) v, S_B y WHERE v.k = "
           "y.k",
           "SELECT v.k FROM (SELECT k FROM S_A) v WHERE v.k = 3",
           // Unqualified, an alias is the derived table's column, never the table's own of that
           // name below it.
           "SELECT k FROM (SELECT id AS k FROM S_A) v WHERE k = 3",
           "SELECT * FROM (SELECT id AS k FROM S_A) v WHERE k > 30",
           "SELECT x FROM (SELECT id AS x FROM S_A) v WHERE x = 3",
           "SELECT id, k2 FROM (SELECT id, k * 2 AS k2 FROM S_A) v WHERE k2 > 6",
           "SELECT x, y.id FROM (SELECT id AS x FROM S_A) v JOIN S_B y ON x = y.k WHERE x < 5",
           "SELECT n, k FROM (SELECT k, COUNT(*) AS n FROM S_A GROUP BY k) s WHERE n > 3",
           "SELECT * FROM (SELECT k, COUNT(*) AS n FROM S_A GROUP BY k HAVING COUNT(*) > 5) s "
           "WHERE k > 1",
           // An alias that is the name of a column of the table left out of the list.
           "SELECT v.d FROM (SELECT id, k * 2 AS d FROM S_A) v WHERE v.d > 2",
           "SELECT d FROM (SELECT id, k * 2 AS d FROM S_A) v WHERE d > 2",
       }) {
    SCOPED_TRACE(sql);
    try {
      EXPECT_EQ(Sorted(Run(sql)), Sorted(sqlite.Query(sql)));
      EXPECT_EQ(Sorted(Run(sql, true)), Sorted(sqlite.Query(sql)));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  // An alias that is also the name of another of the derived table's columns is refused rather
  // than read from the wrong column.
  EXPECT_EQ(Code("SELECT * FROM (SELECT id AS k, k AS id FROM S_A) v WHERE v.id = 2"), 30500);
}

// An index range on a numeric column that runs towards the nulls (k < 3 over an ascending
// index, also over the temporary index an earlier ORDER BY made) reaches the null rows of the
// index; they must stay out, as they do when the same condition is a plain filter.
TEST_F(StatementsTest, IntegerRangesLeaveNullsOutWithAndWithoutAnIndex) {
  for (const char* sql : {"SELECT id FROM S_A WHERE k < 3", "SELECT id FROM S_A WHERE 3 >= k",
                          "SELECT id FROM S_B WHERE k <= 2"}) {
    Run("SELECT TOP 3 id FROM S_C ORDER BY d");
    SCOPED_TRACE(sql);
    EXPECT_EQ(Sorted(Run(sql)), Sorted(sqlite.Query(sql)));
  }
  EXPECT_EQ(Sorted(Run("SELECT id FROM S_C WHERE d < 1")),
            Sorted(sqlite.Query("SELECT id FROM S_C WHERE d < 1")));
  // Bounded on both sides, and over a descending temporary index.
  Run("SELECT TOP 3 id FROM S_A ORDER BY d DESC");
  for (const char* sql :
       {"SELECT id FROM S_A WHERE k > 1 AND k < 4", "SELECT id FROM S_A WHERE k <= 3 AND 0 <= k",
        "SELECT id FROM S_A WHERE d < 2", "SELECT id FROM S_A WHERE d > -3 AND d <= 1",
        "SELECT id FROM S_A WHERE k IS NOT NULL AND k < 3"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Sorted(Run(sql)), Sorted(sqlite.Query(sql)));
  }
}

// A join none of whose columns is read above it still holds its rows: counted, or one row of
// constants for each pair.
TEST_F(StatementsTest, JoinsWithNoColumnReadAboveThemKeepTheirRows) {
  for (const char* sql : {
           "SELECT COUNT(*) FROM S_A x, S_C y",
           "SELECT COUNT(*) FROM S_A x JOIN S_B y ON x.k = y.k",
           "SELECT COUNT(*) FROM S_A x LEFT JOIN S_C y ON x.k = y.k",
           "SELECT COUNT(*) FROM S_A x JOIN S_B y ON x.k = y.k JOIN S_C z ON y.t = z.t",
           "SELECT COUNT(*) FROM S_A x JOIN S_B y ON x.k = y.k WHERE x.id < 20",
           "SELECT 7 FROM S_A x JOIN S_C y ON x.k = y.k",
           "SELECT 'z' FROM S_B x, S_C y",
       }) {
    SCOPED_TRACE(sql);
    try {
      EXPECT_EQ(Sorted(Run(sql)), Sorted(sqlite.Query(sql)));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST_F(StatementsTest, RefusalsOfTheGrammarAndTheDispatch) {
  const struct {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"", 30145},
      {"/* only a comment */", 30145},
      {"SELECT k FROM S_A ORDER BY k b", 20260},
      {"CREATE VIEW v", 30147},
      {"DROP", 30150},
      {"ALTER", 30152},
      {"GRANT x", 30153},
      {"k FROM S_A", 30154},
      {"SELECT k FROM S_A ORDER BY 0", 20243},
      {"SELECT k FROM S_A ORDER BY 2", 20243},
      {"SELECT k FROM S_A ORDER BY zz", 30195},
      {"SELECT TOP x * FROM S_A", 30158},
      {"SELECT TOP 1, x * FROM S_A", 30159},
      {"SELECT k FROM", 30180},
      {"SELECT k S_A", 30184},
      {"SELECT k INTO x FROM S_A UNION SELECT k FROM S_B", 20272},
      {"SELECT k FROM S_A LEFT x", 30171},
      {"SELECT k FROM S_A LEFT WHERE", 30175},
      {"SELECT k FROM S_A CROSS S_B", 30168},
      {"SELECT k FROM S_A GROUP k", 30185},
      {"SELECT k FROM S_A UNION CORRESPONDING BY k SELECT k FROM S_B", 30193},
      {"SELECT k FROM S_A UNION 5", 30194},
      {"SELECT k FROM S_A ORDER k", 30188},
      {"SELECT k FROM S_A WHERE id = (SELECT id FROM S_A)", 20247},
      {"SELECT k FROM S_A WHERE id = (SELECT id FROM S_A WHERE id < 0)", 20249},
      {"SELECT k FROM S_A WHERE id IN (SELECT id, k FROM S_A)", 20246},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Code(c.sql), c.code);
  }
  // The definition statements are not served yet, and say so.
  for (const char* sql : {"CREATE TABLE x (a INT)", "DROP INDEX i", "COMMIT"})
    EXPECT_NE(Code(sql), 0) << sql;
}

// Queries nest on the stack while they are parsed and run: past a fixed depth the text is
// refused with 30375 in every form, however deep it goes, and below it the query runs.
TEST_F(StatementsTest, NestingPastItsBoundIsRefusedInEveryForm) {
  auto repeat = [](const std::string& part, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
  };
  const struct {
    const char* form;
    std::function<std::string(int)> text;
    size_t rows;
  } forms[] = {
      {"subqueries in FROM",
       [&](int n) {
         return "SELECT id FROM " + repeat("(SELECT id FROM ", n) + "S_A" + repeat(")", n);
       },
       40},
      {"parenthesised queries",
       [&](int n) { return repeat("(", n) + "SELECT id FROM S_A" + repeat(")", n); }, 40},
      {"parenthesised tables",
       [&](int n) { return "SELECT id FROM " + repeat("(", n) + "S_A" + repeat(")", n); }, 40},
      {"subqueries in conditions",
       [&](int n) {
         return "SELECT id FROM S_C WHERE " + repeat("id IN (SELECT id FROM S_C WHERE ", n) +
                "id > 0" + repeat(")", n);
       },
       5},
      {"scalar subqueries",
       [&](int n) {
         return "SELECT id FROM S_C WHERE id > " + repeat("(SELECT ", n) + "0" +
                repeat(" FROM S_C WHERE id = 200)", n);
       },
       5},
      {"joins without conditions",
       [&](int n) {
         std::string sql = "SELECT COUNT(*) FROM S_C c0";
         for (int i = 1; i <= n; ++i) sql += " NATURAL JOIN S_C c" + std::to_string(i);
         return sql;
       },
       1},
      // Chains nest to the left: each link is a level of the tree as a nested query is.
      {"joins with conditions",
       [&](int n) {
         std::string sql = "SELECT COUNT(*) FROM S_C c0";
         for (int i = 1; i <= n; ++i)
           sql +=
               " LEFT JOIN S_C c" + std::to_string(i) + " ON c0.id = c" + std::to_string(i) + ".id";
         return sql;
       },
       1},
      {"tables listed in FROM",
       [&](int n) {
         std::string sql = "SELECT COUNT(*) FROM S_C c0", where = " WHERE c0.id > 0";
         for (int i = 1; i <= n; ++i) {
           sql += ", S_C c" + std::to_string(i);
           where += " AND c" + std::to_string(i - 1) + ".id = c" + std::to_string(i) + ".id";
         }
         return sql + where;
       },
       1},
      {"set operations",
       [&](int n) { return "SELECT id FROM S_A" + repeat(" UNION SELECT id FROM S_A", n); }, 40},
      {"intersections",
       [&](int n) { return "SELECT id FROM S_A" + repeat(" INTERSECT SELECT id FROM S_A", n); },
       40},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.form);
    EXPECT_EQ(Run(f.text(8)).size(), f.rows);
    for (int depth : {TQorSQLUnion::MaxNesting + 1, 20000})
      EXPECT_EQ(Code(f.text(depth)), 30375) << depth;
  }
}

// A query's conditions are evaluated beneath those of the queries around it: chains of OR as
// long as an expression takes, in every level the nesting allows, still leave the stack room.
TEST_F(StatementsTest, LongestChainsInTheDeepestNestingRun) {
  std::string chain;
  for (int i = 0; i < TQorSQLExpression::MaxTreeDepth - 6; ++i) chain += " OR 1 = 2";
  std::string sql = "SELECT id FROM S_C WHERE id > 0";
  for (int level = 1; level < TQorSQLUnion::MaxNesting; ++level)
    sql = "SELECT id FROM S_C WHERE (id IN (" + sql + ")" + chain + ")";
  EXPECT_EQ(Run(sql).size(), 5u);
  EXPECT_EQ(Code("SELECT id FROM S_C WHERE (id IN (" + sql + ")" + chain + ")"), 30375);
  EXPECT_EQ(Code("SELECT id FROM S_C WHERE id > 0" + chain + chain), 40759);
}

TEST_F(StatementsTest, ColumnNamesOfTheSelectList) {
  TQorSQLProcessor processor(&query);
  processor.PrepareStatement("SELECT k, k, k AS kk, id FROM S_A WHERE id = 3");
  processor.OpenQuery();
  TQorAO& root = *dynamic_cast<TQorSQLCursorCommand*>(processor.Statement())->RootAO();
  ASSERT_EQ(root.VisibleFieldCount(), 4);
  EXPECT_EQ(root.VisibleDisplayName(0), "k");
  EXPECT_EQ(root.VisibleDisplayName(1), "k_1");
  EXPECT_EQ(root.VisibleDisplayName(2), "kk");
  // A computed column grouped by its alias.
  EXPECT_EQ(Sorted(Run("SELECT k + 1 AS g, COUNT(*) FROM S_C GROUP BY g")),
            Sorted(sqlite.Query("SELECT k + 1 AS g, COUNT(*) FROM S_C GROUP BY g")));
  // The union's ORDER BY sorts the union, not its last SELECT.
  EXPECT_EQ(
      Run("SELECT id FROM S_C UNION SELECT id FROM S_A WHERE id < 3 ORDER BY id DESC"),
      sqlite.Query("SELECT id FROM S_C UNION SELECT id FROM S_A WHERE id < 3 ORDER BY id DESC"));
}

// A column repeated in the select list takes the first name of its own left free, whatever
// other items took (ignoring case): a list repeating it fifteen hundred times is named as one
// repeating it a few times (each name was searched for through the whole list, number after
// number, and such a list took most of an hour to parse).
TEST_F(StatementsTest, AColumnRepeatedManyTimesIsNamedAsOneRepeatedAFewTimes) {
  const int repeats = 1500;
  std::string sql = "SELECT k, k, k AS k_2, k, k AS K_4";
  std::vector<std::string> expected = {"k", "k_1", "k_2", "k_3", "K_4"};
  for (int i = 0; i < repeats; ++i) {
    sql += ", k";
    expected.push_back("k_" + std::to_string(5 + i));
  }
  TQorSQLProcessor processor(&query);
  processor.PrepareStatement(sql + " FROM S_C WHERE id = 200");
  processor.OpenQuery();
  TQorAO& root = *dynamic_cast<TQorSQLCursorCommand*>(processor.Statement())->RootAO();
  std::vector<std::string> names;
  for (int32_t i = 0; i < root.VisibleFieldCount(); ++i)
    names.push_back(root.VisibleDisplayName(i));
  EXPECT_EQ(names, expected);
  const std::vector<std::string> rows = Rows(root);
  ASSERT_EQ(rows.size(), 1u);
  const std::string k = rows[0].substr(0, rows[0].find('|'));
  std::string all = k;
  for (size_t i = 1; i < expected.size(); ++i) all += "|" + k;
  EXPECT_EQ(rows[0], all);
}

// Runs each text here and in SQLite (TOP n read as LIMIT n there) and compares the rows in order.
void ExpectOrderedAsSqlite(StatementsTest_Runner run, TSqlite& sqlite,
                           std::initializer_list<const char*> texts) {
  for (const char* sql : texts) {
    SCOPED_TRACE(sql);
    std::string lite = sql, limit;
    const size_t top = lite.find("TOP ");
    if (top != std::string::npos) {
      limit = " LIMIT " + lite.substr(top + 4, 1);
      lite.erase(top, 6);
    }
    try {
      EXPECT_EQ(run(sql), sqlite.Query(lite + limit));
    } catch (const EQorException& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST_F(StatementsTest, AnAliasNamingASourceColumnOrdersByItself) {
  // The alias takes a source column's name; ordering by it, by number or by name, sorts the
  // select list's own column.
  ExpectOrderedAsSqlite([&](const std::string& sql) { return Run(sql); }, sqlite,
                        {"SELECT k id FROM S_C ORDER BY 1", "SELECT k id FROM S_C ORDER BY id"});
}

// A computed column under a source column's name is the one ordered by, by number or by name.
TEST_F(StatementsTest, AComputedColumnNamedAsASourceColumnOrdersByItself) {
  ExpectOrderedAsSqlite(
      [&](const std::string& sql) { return Run(sql); }, sqlite,
      {"SELECT TOP 3 1 id FROM S_C ORDER BY 1", "SELECT TOP 2 -k id FROM S_C ORDER BY id"});
}

// A computed column may take the name of a source column it is computed from: the result holds
// both, the select list shows the computed one under that name, and ORDER BY and GROUP BY name
// it (a grouping by the computed value here, which groups as SQLite's grouping by the source
// column where the value is one-to-one).
TEST_F(StatementsTest, AComputedColumnMayTakeTheNameOfItsSourceColumn) {
  const char* unordered[] = {
      "SELECT k + 1 AS k FROM S_A",
      "SELECT id, k * 2 AS k, t FROM S_A WHERE k > 1",
      "SELECT id, UPPER(t) AS t FROM S_A",
      "SELECT id, id + 1 AS id FROM S_A",
      "SELECT x.id + 1 AS id, x.k FROM S_A x",
      "SELECT DISTINCT k - 1 AS k FROM S_A",
      "SELECT k - 1 AS k, COUNT(*) FROM S_A GROUP BY k",
      "SELECT id FROM S_B WHERE k IN (SELECT k + 1 AS k FROM S_A)",
      "SELECT v.id, v.k FROM (SELECT id, k + 1 AS k FROM S_A) v WHERE v.k > 3",
      "SELECT v.id, y.id FROM (SELECT id, k - 1 AS k FROM S_A) v JOIN S_B y ON v.k = y.k",
  };
  for (const char* sql : unordered) {
    SCOPED_TRACE(sql);
    try {
      EXPECT_EQ(Sorted(Run(sql)), Sorted(sqlite.Query(sql)));
    } catch (const EQorException& e) {
      ADD_FAILURE() << e.what();
    }
  }
  // GROUP BY the alias groups by the computed value; qualified, by the table's column.
  EXPECT_EQ(Sorted(Run("SELECT k / 2 AS k, SUM(id) FROM S_A GROUP BY k")),
            Sorted(sqlite.Query("SELECT k / 2, SUM(id) FROM S_A GROUP BY k / 2")));
  EXPECT_EQ(Sorted(Run("SELECT k / 2 AS k, SUM(id) FROM S_A GROUP BY S_A.k")),
            Sorted(sqlite.Query("SELECT k / 2, SUM(id) FROM S_A GROUP BY S_A.k")));
  ExpectOrderedAsSqlite([&](const std::string& sql) { return Run(sql); }, sqlite,
                        {"SELECT id, -k AS k FROM S_A ORDER BY k DESC, id",
                         "SELECT id, 100 - id AS id FROM S_A ORDER BY id"});
}

TEST_F(StatementsTest, ScriptsRunEveryCommandAndKeepTheLastResult) {
  TQorSQLProcessor processor(&query);
  processor.PrepareStatement("SELECT id FROM S_A; SELECT id FROM S_C WHERE id > 202");
  TQorCursor* cursor = processor.OpenQuery();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(processor.RowsAffected(), 0);
  EXPECT_EQ(Sorted(Rows(*dynamic_cast<TQorSQLCursorCommand*>(processor.Statement())->RootAO())),
            (std::vector<std::string>{"203", "204"}));
  EXPECT_TRUE(processor.ReadOnly);
  // Live only for a single table without computed columns, grouping or TOP.
  const struct {
    const char* sql;
    bool readOnly;
  } live[] = {{"SELECT * FROM S_A WHERE k = 1 ORDER BY t", false},
              {"SELECT id, k FROM S_A", false},
              {"SELECT id + 1 FROM S_A", true},
              {"SELECT k, COUNT(*) FROM S_A GROUP BY k", true},
              {"SELECT * FROM S_A x, S_C y", true}};
  for (const auto& l : live) {
    TQorSQLProcessor p(&query);
    p.RequestLive = true;
    p.PrepareStatement(l.sql);
    p.OpenQuery();
    EXPECT_EQ(p.ReadOnly, l.readOnly) << l.sql;
  }
}

TEST_F(StatementsTest, SelectIntoMakesTheTable) {
  Run("SELECT k, COUNT(*) AS n INTO MEMORY S_Into FROM S_A GROUP BY k");
  Run("SELECT id, t INTO MEMORY S_Into2 FROM S_C");
  EXPECT_EQ(Sorted(Run("SELECT * FROM S_Into")),
            Sorted(sqlite.Query("SELECT k, COUNT(*) FROM S_A GROUP BY k")));
  EXPECT_EQ(Sorted(Run("SELECT * FROM S_Into2")), Sorted(sqlite.Query("SELECT id, t FROM S_C")));
  // Columns shown under one name take names of their own in the table.
  Run("SELECT id, k AS id, t AS id_1, k + 1 AS k INTO MEMORY S_Into3 FROM S_C");
  EXPECT_EQ(Sorted(Run("SELECT * FROM S_Into3")),
            Sorted(sqlite.Query("SELECT id, k, t, k + 1 FROM S_C")));
  EXPECT_EQ(MemoryTableColumns("S_Into3"), (std::vector<std::string>{"id", "id_1", "id_1_1", "k"}));
  // A third and a fourth take the next numbers, as the query counts them.
  Run("SELECT id, k AS id, t AS id, id AS id INTO MEMORY S_Into5 FROM S_C");
  EXPECT_EQ(MemoryTableColumns("S_Into5"),
            (std::vector<std::string>{"id", "id_1", "id_2", "id_3"}));
  // Built in place (IMMEDIATE) as well, a computed column named as its source column holds the
  // computed values under that name.
  Run("SELECT id, k + 1 AS k INTO MEMORY IMMEDIATE S_Into4 FROM S_C");
  EXPECT_EQ(Sorted(Run("SELECT id, k FROM S_Into4")),
            Sorted(sqlite.Query("SELECT id, k + 1 FROM S_C")));
  EXPECT_EQ(MemoryTableColumns("S_Into4"), (std::vector<std::string>{"id", "k"}));
  for (const char* name : {"S_Into", "S_Into2", "S_Into3", "S_Into4"}) {
    TQorTable t;
    t.SetDatabaseName("MEMORY");
    t.SetTableName(name);
    t.DeleteTable();
  }
}

// Built in place (IMMEDIATE) or not, the table holds exactly the select list, under the names
// the query shows: no column read only by the condition, the order or a computed column, and an
// aliased column under its alias.
TEST_F(StatementsTest, SelectIntoHoldsTheSelectListUnderItsNames) {
  const auto names = [](const char* table) {
    TQorTable t;
    t.SetDatabaseName("MEMORY");
    t.SetTableName(table);
    t.Open();
    std::vector<std::string> out;
    for (int i = 0; i < t.FieldCount(); ++i) out.push_back(t.Fields(i).FieldName());
    return out;
  };
  const struct {
    const char* select;
    const char* sqlite;
    std::vector<std::string> names;
  } cases[] = {
      {"SELECT t AS x, id FROM S_C WHERE k > 0 ORDER BY k",
       "SELECT t, id FROM S_C WHERE k > 0",
       {"x", "id"}},
      {"SELECT id AS n FROM S_C", "SELECT id FROM S_C", {"n"}},
      {"SELECT id, k * 2 AS d FROM S_C", "SELECT id, k * 2 FROM S_C", {"id", "d"}},
      {"SELECT k AS id2, id FROM S_C WHERE t <> ''",
       "SELECT k, id FROM S_C WHERE t <> ''",
       {"id2", "id"}},
  };
  for (const char* into : {"INTO MEMORY S_Into5", "INTO MEMORY IMMEDIATE S_Into5"})
    for (const auto& c : cases) {
      std::string sql = c.select;
      sql.insert(sql.find(" FROM"), std::string(" ") + into);
      SCOPED_TRACE(sql);
      Run(sql);
      EXPECT_EQ(names("S_Into5"), c.names);
      EXPECT_EQ(Sorted(Run("SELECT * FROM S_Into5")), Sorted(sqlite.Query(c.sqlite)));
      TQorTable t;
      t.SetDatabaseName("MEMORY");
      t.SetTableName("S_Into5");
      t.DeleteTable();
    }
}

// A SELECT INTO that fails while the table is being filled leaves the table it would have
// replaced as it was; one that succeeds replaces it.
TEST_F(StatementsTest, AFailedSelectIntoKeepsTheTableItWouldReplace) {
  const std::vector<std::string> old = Sorted(sqlite.Query("SELECT id, t FROM S_C"));
  const char* failing[] = {
      "SELECT id, t INTO MEMORY S_Keep FROM S_C WHERE CAST(t AS INTEGER) > 0",
      "SELECT id, t INTO MEMORY IMMEDIATE S_Keep FROM S_C WHERE CAST(t AS INTEGER) > 0",
      "SELECT id, CAST(t AS INTEGER) AS n INTO MEMORY S_Keep FROM S_C",
      "SELECT id, CAST(t AS INTEGER) INTO MEMORY IMMEDIATE S_Keep FROM S_C",
      "SELECT id, CAST(t AS INTEGER) AS n INTO MEMORY IMMEDIATE S_Keep FROM S_C",
  };
  for (const char* into : {"INTO MEMORY", "INTO MEMORY IMMEDIATE"})
    for (const char* sql : failing) {
      SCOPED_TRACE(std::string(into) + " / " + sql);
      Run(std::string("SELECT id, t ") + into + " S_Keep FROM S_C");
      ASSERT_EQ(Sorted(Run("SELECT id, t FROM S_Keep")), old);
      EXPECT_NE(Code(sql), 0);
      EXPECT_EQ(Sorted(Run("SELECT id, t FROM S_Keep")), old);
    }
  for (const char* sql : {"SELECT id, k AS t INTO MEMORY S_Keep FROM S_C",
                          "SELECT id, k AS t INTO MEMORY IMMEDIATE S_Keep FROM S_C"}) {
    SCOPED_TRACE(sql);
    Run(sql);
    EXPECT_EQ(Sorted(Run("SELECT id, t FROM S_Keep")),
              Sorted(sqlite.Query("SELECT id, k FROM S_C")));
  }
  TQorTable t;
  t.SetDatabaseName("MEMORY");
  t.SetTableName("S_Keep");
  t.DeleteTable();
}

// SELECT INTO refuses (40002) a date or time stamp computed past the calendar, as INSERT does,
// instead of making a table holding days no reader shows; a failure leaves neither the table nor
// a temporary one behind, and the table it would replace stays as it was.
TEST_F(StatementsTest, SelectIntoRefusesDatesPastTheCalendarAndLeavesNoTable) {
  const auto memoryTables = [] {
    TQorDatabase* db = DefaultSession().OpenDatabase("MEMORY");
    std::vector<std::string> list;
    db->GetTablesList(list);
    DefaultSession().CloseDatabase(db);
    return Sorted(list);
  };
  const auto exists = [] {
    TQorTable t;
    t.SetDatabaseName("MEMORY");
    t.SetTableName("S_Past");
    return t.Exists();
  };
  const struct {
    const char* head;
    const char* tail;
    int32_t code;
  } cases[] = {
      {"SELECT DATE '9999-12-31' + 1 AS d", "FROM S_C", 40002},
      {"SELECT id, DATE '0001-01-01' - 1", "FROM S_C", 40002},
      {"SELECT id, CAST(9000000 AS DATE) AS d", "FROM S_C", 40002},
      {"SELECT id, TIMESTAMP '9999-12-31 10:00:00' + 1 AS s", "FROM S_C", 40002},
      {"SELECT id, DATE '9999-12-25' + id - 196 AS d", "FROM S_C ORDER BY id", 40002},
      {"SELECT x.d", "FROM (SELECT DATE '9999-12-31' + id AS d FROM S_C) x", 40002},
      // Another failure while the rows are written leaves no table either.
      {"SELECT id, CAST(t AS INTEGER)", "FROM S_C", 30051},
  };
  for (const char* into : {"INTO MEMORY S_Past", "INTO MEMORY IMMEDIATE S_Past"})
    for (const auto& c : cases) {
      const std::string sql = std::string(c.head) + " " + into + " " + c.tail;
      SCOPED_TRACE(sql);
      const std::vector<std::string> memory = memoryTables();
      const size_t temp = TempTables().size();
      EXPECT_EQ(Code(sql), c.code);
      EXPECT_FALSE(exists());
      EXPECT_EQ(memoryTables(), memory);
      EXPECT_EQ(TempTables().size(), temp);
      // Over a table of that name, which stays as it was.
      Run(std::string("SELECT id, t ") + into + " FROM S_C");
      const std::vector<std::string> old = Sorted(Run("SELECT id, t FROM S_Past"));
      EXPECT_EQ(Code(sql), c.code);
      EXPECT_EQ(Sorted(Run("SELECT id, t FROM S_Past")), old);
      TQorTable t;
      t.SetDatabaseName("MEMORY");
      t.SetTableName("S_Past");
      t.DeleteTable();
    }
  // The last day of the calendar is a day like any other.
  for (const char* into : {"INTO MEMORY S_Past", "INTO MEMORY IMMEDIATE S_Past"}) {
    Run(std::string("SELECT id, DATE '9999-12-30' + 1 AS d ") + into + " FROM S_C WHERE id = 200");
    EXPECT_EQ(Run("SELECT id, d FROM S_Past"), (std::vector<std::string>{"200|31/12/9999"}));
    TQorTable t;
    t.SetDatabaseName("MEMORY");
    t.SetTableName("S_Past");
    t.DeleteTable();
  }
}

// A query inside another statement that names an INTO table made that table as it ran, once
// for each row a correlated one ran for, while the statement went on as if the INTO were not
// there. It is refused while the statement is read, before any table is made or row changed;
// the statement's own SELECT still makes its table.
TEST_F(StatementsTest, AQueryInsideAnotherStatementCannotMakeATable) {
  Run("SELECT id INTO MEMORY S_IntoT FROM S_C WHERE id < 202");
  const char* const refused[] = {
      "SELECT id FROM S_C WHERE id IN (SELECT id INTO MEMORY S_IntoX FROM S_C)",
      "SELECT id FROM S_C WHERE id IN (SELECT id INTO MEMORY IMMEDIATE S_IntoX FROM S_C)",
      "SELECT (SELECT MAX(id) INTO MEMORY S_IntoX FROM S_C) FROM S_C",
      ("SELECT id FROM S_C WHERE EXISTS (SELECT id INTO MEMORY S_IntoX FROM S_A WHERE "
       "S_A.id = S_C.id)"),
      "SELECT id FROM S_C WHERE id > ALL (SELECT id INTO S_IntoX FROM S_A)",
      "INSERT INTO S_IntoT (id) SELECT id INTO MEMORY S_IntoX FROM S_C",
      "INSERT INTO S_IntoT (id) (SELECT id INTO MEMORY S_IntoX FROM S_C)",
      "INSERT INTO S_IntoT (id) VALUES ((SELECT MAX(id) INTO MEMORY S_IntoX FROM S_C))",
      "UPDATE S_IntoT SET id = (SELECT MAX(id) INTO MEMORY S_IntoX FROM S_C)",
      "DELETE FROM S_IntoT WHERE id IN (SELECT id INTO MEMORY S_IntoX FROM S_C)",
  };
  const std::vector<std::string> before = {"200", "201"};
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Code(sql), 20271);
    TQorTable made;
    made.SetDatabaseName("MEMORY");
    made.SetTableName("S_IntoX");
    EXPECT_FALSE(made.Exists());
    EXPECT_EQ(Sorted(Run("SELECT id FROM S_IntoT")), before);
  }
  Run("SELECT s.id INTO MEMORY S_IntoX FROM (SELECT id FROM S_C WHERE id IN (SELECT id FROM "
      "S_IntoT)) AS s");
  EXPECT_EQ(Sorted(Run("SELECT id FROM S_IntoX")), before);
  for (const char* name : {"S_IntoT", "S_IntoX"}) {
    TQorTable t;
    t.SetDatabaseName("MEMORY");
    t.SetTableName(name);
    t.DeleteTable();
  }
}

TEST_F(StatementsTest, ExternalDatabaseNamesAreDrawnABoundedNumberOfTimes) {
  // A source named with a database file gets a database component of its own, whose name is
  // drawn; a source of the query's own database is read through that database's component.
  const std::string external = "SELECT id FROM \"external.qdb\".S_EXT";
  TQorDatabase taken;
  taken.SetDatabaseName("TEMP_DB_TAKEN");
  int draws = 0;
  auto old = SetExternalDatabaseNameSource([&](const std::string& prefix) {
    ++draws;
    return prefix + "_TAKEN";
  });
  EXPECT_EQ(Code(external), 10316);
  EXPECT_EQ(draws, ExternalDatabaseNameTries);
  draws = 0;
  EXPECT_EQ(Run("SELECT id FROM S_C WHERE id = 200"), (std::vector<std::string>{"200"}));
  EXPECT_EQ(draws, 0);
  SetExternalDatabaseNameSource([&](const std::string& prefix) {
    return ++draws < 3 ? prefix + "_TAKEN" : NewUniqueObjectName(prefix);
  });
  // The third name is taken; the run goes on to the table, which this in-memory query does not
  // have.
  EXPECT_EQ(Code(external), 10303);
  EXPECT_EQ(draws, 3);
  SetExternalDatabaseNameSource(std::move(old));
}

// ---- the query component ----

TEST_F(StatementsTest, QueryComponentParametersAndQuotedColons) {
  TQorQuery q;
  q.SetDatabaseName("MEMORY");
  // A colon inside quotes marks no parameter, and quoted text reaches the engine as written.
  q.SetSQL("SELECT id, t FROM S_A WHERE (t = ':x' OR t = '<cut colon>' OR t = :p) AND id > :low");
  ASSERT_EQ(q.ParamCount(), 2);
  EXPECT_EQ(q.Params()[0].Name, "p");
  EXPECT_EQ(q.Params()[1].Name, "low");
  q.ParamByName("p").SetAsString("ab");
  q.ParamByName("low").SetAsInteger(3);
  q.Open();
  std::vector<std::string> ids;
  for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.FieldByName("id").AsString());
  std::vector<std::string> expected;
  for (const std::string& r : sqlite.Query("SELECT id FROM S_A WHERE t = 'ab' AND id > 3"))
    expected.push_back(r);
  EXPECT_EQ(Sorted(ids), Sorted(expected));
  EXPECT_EQ(q.RowsAffected(), -1);
  EXPECT_TRUE(q.ReadOnly());
  q.Close();
  // The same text does not close an open query; another one does.
  q.Open();
  q.SetSQL(q.SQL().Text());
  EXPECT_TRUE(q.Active());
  q.SetSQL("SELECT id FROM S_C");
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.ParamCount(), 0);
  EXPECT_EQ(CodeOf([&] {
              TQorQuery empty;
              empty.SetDatabaseName("MEMORY");
              empty.Open();
            }),
            20034);
}

// A query reopened with new parameters takes over the result table of its last run when the
// columns are the same: each run shows its own rows, never rows of an earlier run and never a
// change made to the source after the run; TEMP holds at most that one table while the query
// lives, none once its text changes or it is freed, a failed run included.
TEST_F(StatementsTest, AReopenedQueryShowsEachRunsRowsAndLeavesNothingInTemp) {
  const size_t before = TempTables().size();
  auto ids = [](TQorQuery& q) {
    std::vector<std::string> out;
    for (q.First(); !q.Eof(); q.Next()) out.push_back(q.FieldByName("id").AsString());
    return out;
  };
  auto expected = [&](const std::string& where) {
    std::vector<std::string> out;
    for (const std::string& r : sqlite.Query("SELECT id FROM S_A WHERE " + where)) out.push_back(r);
    return out;
  };
  {
    TQorQuery q;
    q.SetDatabaseName("MEMORY");
    q.SetSQL("SELECT id, t FROM S_A WHERE k = :k");
    // Keys with rows, one without, and back: an emptied table shows no row of the run before.
    for (int k : {3, 99, 3, 1, 0, 6, 99, 5, 2, 4}) {
      SCOPED_TRACE(k);
      q.ParamByName("k").SetAsInteger(k);
      q.Open();
      EXPECT_EQ(Sorted(ids(q)), Sorted(expected("k = " + std::to_string(k))));
      q.Close();
      EXPECT_LE(TempTables().size(), before + 1);
    }
    // A filter the query put on its result holds for that run only: the next run shows every
    // row again.
    q.ParamByName("k").SetAsInteger(3);
    q.SetFilter("id < 20");
    q.SetFilteredValue(true);
    q.Open();
    EXPECT_EQ(Sorted(ids(q)), Sorted(expected("k = 3 AND id < 20")));
    q.Close();
    q.SetFilteredValue(false);
    q.Open();
    EXPECT_EQ(Sorted(ids(q)), Sorted(expected("k = 3")));
    q.Close();
    EXPECT_LE(TempTables().size(), before + 1);
    // The result of an open query is a copy: a row added to the source meanwhile shows only in
    // the next run.
    q.ParamByName("k").SetAsInteger(3);
    q.Open();
    const std::vector<std::string> first = ids(q);
    a.Add({V::Of(1000), V::Of(3), V::N(), V::Str("new")});
    EXPECT_EQ(Sorted(ids(q)), Sorted(first));
    q.Close();
    q.Open();
    std::vector<std::string> withNew = first;
    withNew.push_back("1000");
    EXPECT_EQ(Sorted(ids(q)), Sorted(withNew));
    q.Close();
    // Another text lets go of the kept table at once.
    q.SetSQL("SELECT id, k FROM S_A WHERE k = :k ORDER BY id DESC");
    EXPECT_EQ(TempTables().size(), before);
    // An ordered result is made with an index: shown in order, run after run.
    for (int k : {3, 1, 99, 3}) {
      q.ParamByName("k").SetAsInteger(k);
      q.Open();
      std::vector<std::string> want = expected("k = " + std::to_string(k));
      if (k == 3) want.push_back("1000");
      std::sort(want.begin(), want.end(), [](const std::string& x, const std::string& y) {
        return std::stoi(x) > std::stoi(y);
      });
      EXPECT_EQ(ids(q), want);
      q.Close();
      EXPECT_LE(TempTables().size(), before + 1);
    }
    // A run that fails while its rows are written (a division by zero on the row whose key is
    // the parameter), between runs that work.
    q.SetSQL("SELECT id, 10 / (k - :k) AS x FROM S_A WHERE k IS NOT NULL");
    for (int k : {99, 3, 98, 1, 97}) {
      SCOPED_TRACE(k);
      q.ParamByName("k").SetAsInteger(k);
      if (k < 90) {
        EXPECT_THROW(q.Open(), std::exception);
        EXPECT_FALSE(q.Active());
      } else {
        q.Open();
        std::vector<std::string> all = expected("k IS NOT NULL");
        all.push_back("1000");
        EXPECT_EQ(Sorted(ids(q)), Sorted(all));
        q.Close();
      }
      EXPECT_LE(TempTables().size(), before + 1);
    }
  }
  EXPECT_EQ(TempTables().size(), before);
}

TEST_F(StatementsTest, RowsEditedThroughALiveQueryLandInTheTable) {
  TQorQuery q;
  q.SetDatabaseName("MEMORY");
  q.SetRequestLive(true);
  q.SetSQL("SELECT * FROM S_C WHERE id >= 202 ORDER BY id");
  q.Open();
  EXPECT_FALSE(q.ReadOnly());
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 202);
  q.Edit();
  q.FieldByName("t").SetAsString("edited");
  q.Post();
  q.Close();
  EXPECT_EQ(Run("SELECT t FROM S_C WHERE id = 202"), (std::vector<std::string>{"edited"}));
}

TEST_F(StatementsTest, DetailQueryRerunsOnEveryMasterMove) {
  TQorTable master;
  master.SetDatabaseName("MEMORY");
  master.SetTableName("S_C");
  master.Open();
  db::TDataSource source;
  source.SetDataSet(&master);
  TQorQuery detail;
  detail.SetDatabaseName("MEMORY");
  detail.SetSQL("SELECT COUNT(*) AS n FROM S_A WHERE k = :k");
  detail.SetDataSource(&source);
  detail.Open();
  for (master.First(); !master.Eof(); master.Next()) {
    const std::string k = master.FieldByName("k").AsString();
    if (k.empty()) continue;
    const std::string expected = sqlite.Query("SELECT COUNT(*) FROM S_A WHERE k = " + k)[0];
    EXPECT_EQ(detail.FieldByName("n").AsString(), expected) << "k = " << k;
  }
  detail.Close();
}

}  // namespace
}  // namespace sqltest

namespace sqltest {
namespace {

// The parsed form of a query, before any table is read.
std::unique_ptr<TQorSQLUnion> ParseQuery(TQorLexer& lexer) {
  lexer.GetNextCommand();
  return TQorSQLCommand::Create<TQorSQLUnion>(&lexer, nullptr);
}

TEST(SelectGrammarTest, ParsedShapes) {
  {
    TQorLexer lexer("SELECT DISTINCT TOP 10, 5 * INTO MEMORY IMMEDIATE db.T2 FROM t", nullptr,
                    false);
    auto q = ParseQuery(lexer);
    const TQorSQLSelect& s = *q->RootNode()->SelectCommand;
    EXPECT_TRUE(s.Distinct);
    EXPECT_EQ(s.TopRowCount, 10);
    EXPECT_EQ(s.FirstRowNo, 5);
    EXPECT_TRUE(s.AllFields);
    EXPECT_TRUE(q->IntoMemory);
    EXPECT_TRUE(q->IntoImmediate);
    EXPECT_EQ(q->IntoDatabase, "db");
    EXPECT_EQ(q->IntoTable, "T2");
  }
  {
    // INTERSECT binds tighter; operations of one level nest to the left; the last SELECT's
    // ORDER BY belongs to the whole query.
    TQorLexer lexer(
        "SELECT a FROM t UNION ALL SELECT a FROM u INTERSECT SELECT a FROM v EXCEPT "
        "CORRESPONDING BY (a, b) SELECT a FROM w ORDER BY a DESC",
        nullptr, false);
    auto q = ParseQuery(lexer);
    const TQorQueryExprNode& root = *q->RootNode();
    EXPECT_EQ(root.NodeType, qetExcept);
    EXPECT_TRUE(root.Corresponding);
    EXPECT_EQ(root.CorrespondingFields, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(root.Left->NodeType, qetUnion);
    EXPECT_TRUE(root.Left->All);
    EXPECT_EQ(root.Left->Right->NodeType, qetIntersect);
    EXPECT_EQ(root.Right->NodeType, qetSelect);
    EXPECT_TRUE(root.Right->SelectCommand->OrderBySpecs.empty());
    ASSERT_EQ(q->OrderBySpecs.size(), 1u);
    EXPECT_TRUE(q->OrderBySpecs[0].Descending);
  }
  {
    // Joins nest to the left; a word after a table name is its alias.
    TQorLexer lexer(
        "SELECT x.a FROM MEMORY t x NATURAL LEFT OUTER JOIN u USING (a) CROSS JOIN (SELECT b "
        "FROM v) AS z",
        nullptr, false);
    auto q = ParseQuery(lexer);
    const TQorSQLSelect& s = *q->RootNode()->SelectCommand;
    ASSERT_EQ(s.FromTables.size(), 1u);
    const TQorTableReference& ref = *s.FromTables[0];
    EXPECT_EQ(ref.TableType, attJoinedTable);
    EXPECT_EQ(ref.JoinType, ajtCross);
    EXPECT_EQ(ref.RightTable->TableType, attSubQuery);
    EXPECT_EQ(ref.RightTable->Pseudonym, "z");
    const TQorTableReference& inner = *ref.LeftTable;
    EXPECT_EQ(inner.JoinType, ajtLeftOuter);
    EXPECT_TRUE(inner.NaturalJoin);
    EXPECT_EQ(inner.UsingFields, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(inner.LeftTable->InMemory);
    EXPECT_EQ(inner.LeftTable->Pseudonym, "x");
  }
  {
    // A parameter names a table with its database file in front.
    TQorSQLParams params;
    TQorSQLParam& p = params.AddCreated();
    p.Name = "t";
    p.SetAsAnsiString("\"C:\\dados\\base.qdb\".CLIENTES");
    TQorLexer lexer("SELECT * FROM :t PASSWORD 'segredo'", &params, false);
    auto q = ParseQuery(lexer);
    const TQorTableReference& ref = *q->RootNode()->SelectCommand->FromTables[0];
    EXPECT_EQ(ref.DatabaseName, "C:\\dados\\base.qdb");
    EXPECT_EQ(ref.TableName, "CLIENTES");
    EXPECT_EQ(ref.Password, "segredo");
  }
}

}  // namespace
}  // namespace sqltest

namespace sqltest {
namespace {

// Counts the runs of subqueries and hands them on to the query layer.
class TCountingSubqueries : public TQorSubqueryService {
 public:
  TCountingSubqueries() {
    RegisterSubqueryService();
    real_ = GetSubqueryService();
    SetSubqueryService(this);
  }
  ~TCountingSubqueries() override { SetSubqueryService(real_); }
  void Check(TQorLexer& lexer, TQorDataSet* dataset) override {
    ++Questions;
    real_->Check(lexer, dataset);
  }
  bool IsCorrelated(TQorLexer& lexer, int32_t commandNo, int32_t tokenNo,
                    TQorDataSet* dataset) override {
    ++Questions;
    return real_->IsCorrelated(lexer, commandNo, tokenNo, dataset);
  }
  std::unique_ptr<TQorSubqueryResult> Run(TQorLexer& lexer, int32_t commandNo, int32_t tokenNo,
                                          TQorDataSet* dataset, TQorCursor* parentCursor,
                                          TQorAO* parentAO) override {
    ++Runs;
    return real_->Run(lexer, commandNo, tokenNo, dataset, parentCursor, parentAO);
  }
  void GetResultColumn(TQorLexer& lexer, int32_t commandNo, int32_t tokenNo, TQorDataSet* dataset,
                       TQorAdvancedFieldType& type, int32_t& size) override {
    ++Questions;
    real_->GetResultColumn(lexer, commandNo, tokenNo, dataset, type, size);
  }
  int Runs = 0;
  // Checks, correlation tests and result types asked of the query layer.
  int64_t Questions = 0;

 private:
  TQorSubqueryService* real_;
};

TEST_F(StatementsTest, CorrelatedSubqueriesRunPerRowOthersOnce) {
  TCountingSubqueries counting;
  Run("SELECT id FROM S_A WHERE k IN (SELECT k FROM S_C)");
  EXPECT_EQ(counting.Runs, 1);
  counting.Runs = 0;
  Run("SELECT id FROM S_A WHERE d > (SELECT AVG(d) FROM S_B)");
  EXPECT_EQ(counting.Runs, 1);
  counting.Runs = 0;
  const auto rows = Run("SELECT id FROM S_A x WHERE EXISTS (SELECT * FROM S_C y WHERE y.k = x.k)");
  // Again for every row of S_A the filter reads (the cursor reads a few twice while it settles).
  EXPECT_GE(counting.Runs, 40);
  EXPECT_LT(counting.Runs, 80);
  EXPECT_EQ(Sorted(rows),
            Sorted(sqlite.Query(
                "SELECT id FROM S_A x WHERE EXISTS (SELECT * FROM S_C y WHERE y.k = x.k)")));
}

// A live result evaluates the correlated subqueries of its filter as it moves, after the
// statement (and a script's earlier commands) ran: each finds its text in the last command.
TEST_F(StatementsTest, ALiveQueryRunsItsCorrelatedSubqueriesWhereverItMoves) {
  for (const char* sql : {
           "SELECT id FROM S_A x WHERE EXISTS (SELECT * FROM S_C y WHERE y.k = x.k)",
           "SELECT id, k FROM S_A x WHERE NOT EXISTS (SELECT * FROM S_C y WHERE y.k = x.k)",
           "SELECT id FROM S_A x WHERE (SELECT COUNT(*) FROM S_B y WHERE y.k = x.k) > 1",
       }) {
    SCOPED_TRACE(sql);
    const std::vector<std::string> expected = Sorted(sqlite.Query(sql));
    EXPECT_EQ(Sorted(Run(sql, true)), expected);
    EXPECT_EQ(Sorted(Run(std::string("SELECT id FROM S_C; ") + sql, true)), expected);
  }
}

// A subquery's node checks its query and builds it alone, and both parse the subqueries inside,
// whose nodes did the same again: each level of nesting multiplied the work, so that a dozen
// levels took seconds and the thirty the nesting bound allows would have run for days. What is
// learnt of a subquery is now kept while the outermost statement is parsed or run, and the
// questions grow with the depth, not exponentially; correlated levels still answer per row.
TEST_F(StatementsTest, NestedSubqueriesAreCheckedOncePerLevel) {
  auto repeat = [](const std::string& part, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
  };
  const std::function<std::string(int)> forms[] = {
      [&](int n) {
        return "SELECT id FROM S_C WHERE id > " + repeat("(SELECT ", n) + "0" +
               repeat(" FROM S_C WHERE id = 200)", n);
      },
      [&](int n) {
        return "SELECT id FROM S_C WHERE " + repeat("id IN (SELECT id FROM S_C WHERE ", n) +
               "id > 0" + repeat(")", n);
      },
  };
  for (const auto& form : forms) {
    // SQLite's parser takes no more than a few levels of these.
    EXPECT_EQ(Sorted(Run(form(3))), Sorted(sqlite.Query(form(3))));
    for (int depth : {6, TQorSQLUnion::MaxNesting - 1}) {
      TCountingSubqueries counting;
      SCOPED_TRACE(form(depth));
      EXPECT_EQ(Run(form(depth)).size(), 5u);
      EXPECT_LT(counting.Questions, 10 * depth * depth);
    }
  }
  // Correlated levels still read the row of the level around them.
  const std::string correlated =
      "SELECT id FROM S_A x0 WHERE EXISTS (SELECT * FROM S_B x1 WHERE x1.k > x0.k AND EXISTS "
      "(SELECT * FROM S_C x2 WHERE x2.k < x1.k AND x2.t = x1.t))";
  TCountingSubqueries counting;
  EXPECT_EQ(Sorted(Run(correlated)), Sorted(sqlite.Query(correlated)));
  EXPECT_GE(counting.Runs, 40);
}

// A subquery reads the row of the query directly around it only. A column qualified by a query
// further out was looked up by its name alone in that row: where the middle table had a column
// of that name its value was read instead (wrong rows), so such a reference is refused like an
// unknown column. Qualified references to the query directly around still give SQLite's rows.
TEST_F(StatementsTest, OuterReferencesAnswerOnlyToTheQueryDirectlyAround) {
  for (const char* sql : {"SELECT id FROM S_A x0 WHERE EXISTS (SELECT * FROM S_B x1 WHERE EXISTS "
                          "(SELECT * FROM S_C x2 WHERE x2.t = x0.t))",
                          "SELECT id FROM S_A WHERE EXISTS (SELECT * FROM S_B x1 WHERE EXISTS "
                          "(SELECT * FROM S_C x2 WHERE x2.k = S_A.k))",
                          "SELECT id FROM S_A x0 WHERE EXISTS (SELECT * FROM S_B x1 WHERE x1.id IN "
                          "(SELECT x2.id FROM S_C x2 WHERE x2.t = x0.t))"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Code(sql), 30144);
  }
  for (const char* sql : {
           "SELECT id FROM S_A x WHERE EXISTS (SELECT * FROM S_C z WHERE z.t = x.t)",
           "SELECT id FROM S_A WHERE EXISTS (SELECT * FROM S_C z WHERE z.k = S_A.k)",
           "SELECT id FROM S_A x WHERE x.k IN (SELECT z.k FROM S_C z WHERE z.t = x.t)",
           "SELECT id FROM S_A x WHERE x.id > (SELECT COUNT(*) FROM S_C z WHERE z.k < x.k)",
           "SELECT id FROM S_A x0 WHERE EXISTS (SELECT * FROM S_B x1 WHERE x1.k > x0.k AND "
           "EXISTS (SELECT * FROM S_C x2 WHERE x2.t = x1.t))",
       }) {
    SCOPED_TRACE(sql);
    std::vector<std::string> rows;
    EXPECT_EQ(CodeOf([&] { rows = Run(sql); }), 0);
    EXPECT_EQ(Sorted(rows), Sorted(sqlite.Query(sql)));
  }
}

}  // namespace
}  // namespace sqltest
