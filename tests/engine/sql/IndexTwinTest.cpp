// One seeded table twice, once with indexes (ascending, descending, ignoring case, on two
// columns) and once without any, both beside SQLite: every query of the table gives the same
// rows from both tables and from SQLite, whichever index the planner takes, in memory and on a
// database file. The texts hold "%" and "_" for LIKE with ESCAPE.
#include "engine/sql/SqlStatements.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

// About one value in six is null, the id excepted. The braces evaluate left to right, and the
// argument of maybe is drawn before its null check, so a column uses two draws even when it ends
// up null and a given seed repeats the same rows.
TRowValues TwinRow(std::mt19937& rng, int id) {
  static const char* const texts[] = {"a", "B", "ab", "Ba", "c", "A", "b%", "a_c"};
  auto maybe = [&](TValue v) { return rng() % 6 == 0 ? TValue::N() : v; };
  // For d the subtraction wraps in the unsigned type of rng and the cast to int restores the sign:
  // a remainder of 3 becomes -7, then -3.5. The range is -5.0 to 5.0 in halves, which a double
  // holds exactly, so sums carry no rounding.
  return {TValue::Of(id), maybe(TValue::Of(static_cast<int64_t>(rng() % 7))),
          maybe(TValue::Real(static_cast<int>(rng() % 21 - 10) / 2.0)),
          maybe(TValue::Str(texts[rng() % 8]))};
}

// Must keep the order of the values in TwinRow, which carry no column names.
std::vector<TCol> TwinColumns() {
  return {{"id", aftInteger}, {"k", aftInteger}, {"d", aftDouble}, {"t", aftString, 8}};
}

class IndexTwinTest : public ::testing::TestWithParam<TStore> {
 protected:
  // Options pair with index names by position: WAByK plain, WAByT ignoring case, WAByD and WAByKT
  // descending. WAByT files 'a' and 'A' together, so t = 'A' is a case where taking it could bring
  // extra rows.
  IndexTwinTest()
      : db(GetParam()),
        a("W_A", TwinColumns(), {{"WAByK", "k"}, {"WAByT", "t"}, {"WAByD", "d"}, {"WAByKT", "k;t"}},
          {0, db::ixCaseInsensitive, db::ixDescending, db::ixDescending}, db.Name()),
        n("W_N", TwinColumns(), {}, {}, db.Name()),
        b("W_B", TwinColumns(), {{"WBByK", "k"}}, {db::ixDescending}, db.Name()) {
    std::mt19937 rng(77);
    db.StartTransaction();
    for (int i = 0; i < 50; ++i) {
      // One row goes to both tables, so their answers can differ only through the indexes.
      const TRowValues r = TwinRow(rng, i);
      a.Add(r);
      n.Add(r);
    }
    // Ids 100 to 129 stay clear of the 0 to 49 above, so a joined row shows which table each id
    // came from.
    for (int i = 0; i < 30; ++i) b.Add(TwinRow(rng, 100 + i));
    db.Commit();
    // W_N is not loaded: it holds the rows of W_A, whose SQLite answer serves for both.
    sqlite.Load(a);
    sqlite.Load(b);
    query.SetDatabaseName(db.Name());
  }
  // The statement must be one that yields a cursor, since the cast result is used directly. The
  // rows are copied out while the processor is still in scope.
  std::vector<std::string> Run(const std::string& sql) {
    TQorSQLProcessor processor(&query);
    processor.PrepareStatement(sql);
    processor.OpenQuery();
    return Rows(*dynamic_cast<TQorSQLCursorCommand*>(processor.Statement())->RootAO());
  }

  // Stays ahead of the tables: members are built in declaration order, and the tables take
  // db.Name().
  TSourceDatabase db;
  TSourceTable a, n, b;
  TSqlite sqlite;
  qor::TQorDataSet query;
};

// Since k runs from 0 to 6, k > 10 selects nothing: with GROUP BY that gives no rows, without it
// one row with a count of 0 and nulls.
TEST_P(IndexTwinTest, IndexedAndPlainTablesGiveSqlitesRows) {
  // "T" stands for the table; "O:" marks a total order, compared row by row.
  const char* const cases[] = {
      "SELECT id FROM T WHERE k > 3",
      "SELECT id FROM T WHERE k >= 3 AND k < 5",
      "SELECT id FROM T WHERE 3 < k",
      "SELECT id FROM T WHERE k IS NULL",
      "SELECT id FROM T WHERE d IS NULL",
      "SELECT id FROM T WHERE t IS NULL",
      "SELECT id FROM T WHERE d >= -1 AND d <= 2",
      "SELECT id FROM T WHERE d < 0 AND d IS NOT NULL",
      "SELECT id FROM T WHERE d > 2 AND d < 1",
      "SELECT id FROM T WHERE k > 2.5",
      "SELECT id FROM T WHERE k = 2 AND t > 'a'",
      "SELECT id FROM T WHERE k > 2 AND t = 'B'",
      "SELECT id FROM T WHERE t = 'A'",
      "SELECT id FROM T WHERE UPPER(t) = 'AB'",
      "SELECT id FROM T WHERE UPPER(t) = 'ab'",
      "SELECT id FROM T WHERE LOWER(t) = 'AB'",
      "SELECT id FROM T WHERE t LIKE 'A%'",
      "SELECT id FROM T WHERE t LIKE 'b!%' ESCAPE '!'",
      "SELECT id FROM T WHERE t LIKE 'a!_%' ESCAPE '!'",
      "SELECT id FROM T WHERE t LIKE '%!%' ESCAPE '!'",
      "SELECT id FROM T WHERE k IN (1, 3, 5)",
      "O:SELECT id, k FROM T ORDER BY k DESC, id",
      "O:SELECT id, d FROM T ORDER BY d DESC, id DESC",
      "O:SELECT id, k, t FROM T ORDER BY k, t DESC, id",
      "O:SELECT id, k FROM T WHERE k < 4 AND k IS NOT NULL ORDER BY k DESC, id DESC",
      "O:SELECT t FROM T ORDER BY t",
      "O:SELECT k, t FROM T WHERE k > 3 ORDER BY k DESC, t DESC",
      "O:SELECT DISTINCT k FROM T ORDER BY k DESC",
      "SELECT DISTINCT t FROM T",
      "SELECT k, COUNT(*), SUM(d), MIN(t) FROM T WHERE k > 10 GROUP BY k",
      "SELECT COUNT(*), SUM(k), MIN(d), MAX(t) FROM T WHERE k > 10",
      "SELECT x.id, y.id FROM T x RIGHT JOIN W_B y ON x.k = y.k WHERE x.id IS NULL",
      "SELECT x.id, y.id FROM T x FULL OUTER JOIN W_B y ON x.k = y.k AND y.d > 0",
      "SELECT x.id, y.id FROM T x LEFT JOIN W_B y ON x.t = y.t AND x.k = y.k",
      "SELECT k FROM T INTERSECT SELECT k FROM W_B",
      "SELECT k, t FROM T EXCEPT SELECT k, t FROM W_B",
      "SELECT x.id FROM T x WHERE NOT EXISTS (SELECT * FROM W_B y WHERE y.k = x.k)",
      "SELECT y.id FROM W_B y WHERE EXISTS (SELECT * FROM T x WHERE x.k < y.k)",
      "SELECT y.id, (SELECT COUNT(*) FROM T x WHERE x.t = y.t) FROM W_B y",
  };
  // Replaces T only before a blank or the end of the text, so "FROM T x" becomes "FROM W_A x"; the
  // lower-case column t never matches.
  auto named = [](std::string sql, const std::string& table) {
    const size_t from = sql.rfind(" T");
    for (size_t p = sql.find(" T"); p != std::string::npos && p <= from; p = sql.find(" T", p + 1))
      if (p + 2 == sql.size() || sql[p + 2] == ' ') sql.replace(p + 1, 1, table);
    return sql;
  };
  for (const char* text : cases) {
    std::string sql = text;
    const bool ordered = sql.rfind("O:", 0) == 0;
    if (ordered) sql = sql.substr(2);
    const std::vector<std::string> theirs = sqlite.Query(named(sql, "W_A"));
    for (const char* table : {"W_A", "W_N"}) {
      const std::string mine = named(sql, table);
      SCOPED_TRACE(mine);
      // An exception fails just this query and table, and the remaining cases still run.
      try {
        const std::vector<std::string> rows = Run(mine);
        if (ordered)
          EXPECT_EQ(rows, theirs);
        else
          EXPECT_EQ(Sorted(rows), Sorted(theirs));
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, IndexTwinTest, ::testing::Values(TStore::Memory, TStore::File),
                         StoreName);

}  // namespace
}  // namespace sqltest
