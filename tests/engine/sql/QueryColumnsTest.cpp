// The columns a query component shows: those its select list names, in the list's order, under
// their aliases, whatever the result table carries besides them for computing or ordering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/Query.h"
#include "engine/sql/SqlStatements.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

class QueryColumnsTest : public ::testing::Test {
 protected:
  QueryColumnsTest() {
    query.SetDatabaseName("MEMORY");
    Exec("CREATE TABLE Q_COLS (id INTEGER, k INTEGER, s VARCHAR(10), mo MEMO)");
    Exec("CREATE TABLE Q_OTHER (id INTEGER, k INTEGER)");
    Exec(
        "INSERT INTO Q_COLS VALUES (1, 1, 'um', 'memo um'), (2, 2, 'dois', 'memo dois'), "
        "(3, NULL, 'tres', NULL)");
    Exec("INSERT INTO Q_OTHER VALUES (10, 1), (11, NULL)");
  }
  ~QueryColumnsTest() override {
    query.Close();
    for (const char* t : {"Q_COLS", "Q_OTHER"}) {
      try {
        Exec(std::string("DROP TABLE ") + t);
      } catch (...) {
      }
    }
  }
  void Exec(const std::string& sql) {
    query.Close();
    query.SetSQL(sql);
    query.ExecSQL();
  }
  // Opens the SELECT: the field names, then each row with its values joined by "|".
  std::vector<std::string> Open(const std::string& sql) {
    query.Close();
    query.SetSQL(sql);
    query.Open();
    std::string names;
    for (int i = 0; i < query.FieldCount(); ++i)
      names += (i ? "|" : "") + query.Fields(i).FieldName();
    std::vector<std::string> out{names};
    for (query.First(); !query.Eof(); query.Next()) {
      std::string row;
      for (int i = 0; i < query.FieldCount(); ++i)
        row += (i ? "|" : "") +
               (query.Fields(i).IsNull() ? std::string("NULL") : query.Fields(i).AsString());
      out.push_back(row);
    }
    return out;
  }

  TQorQuery query;
};

TEST_F(QueryColumnsTest, ShowsTheSelectListInOrderUnderItsAliases) {
  using R = std::vector<std::string>;
  const struct {
    const char* sql;
    R expected;
  } cases[] = {
      {"SELECT id AS x FROM Q_COLS WHERE id = 1", R{"x", "1"}},
      {"SELECT k, id FROM Q_COLS WHERE id = 2", R{"k|id", "2|2"}},
      // Columns read only by an expression or by the ordering are not shown.
      {"SELECT id FROM Q_COLS ORDER BY k DESC", R{"id", "2", "1", "3"}},
      {"SELECT id, k * 10 AS kk FROM Q_COLS ORDER BY id", R{"id|kk", "1|10", "2|20", "3|NULL"}},
      {"SELECT id, CASE k WHEN 1 THEN 'a' ELSE 'b' END AS c FROM Q_COLS ORDER BY id",
       R{"id|c", "1|a", "2|b", "3|b"}},
      {"SELECT s, k + 1 AS kk, id AS ident FROM Q_COLS ORDER BY id DESC",
       R{"s|kk|ident", "tres|NULL|3", "dois|3|2", "um|2|1"}},
      // A renamed sort column still orders the rows.
      {"SELECT id AS n, s FROM Q_COLS ORDER BY id DESC", R{"n|s", "3|tres", "2|dois", "1|um"}},
      {"SELECT q.id, o.id FROM Q_COLS q LEFT JOIN Q_OTHER o ON q.k = o.k ORDER BY q.id",
       R{"id|id_1", "1|10", "2|NULL", "3|NULL"}},
      {"SELECT TOP 2 s AS nome, k AS kk FROM Q_COLS ORDER BY id", R{"nome|kk", "um|1", "dois|2"}},
      {"SELECT TOP 1 id FROM Q_COLS ORDER BY k DESC", R{"id", "2"}},
      // A memo shown after a column the list leaves out comes with its own text.
      {"SELECT UPPER(s) AS u, mo FROM Q_COLS ORDER BY k DESC",
       R{"u|mo", "DOIS|memo dois", "UM|memo um", "TRES|NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Open(c.sql), c.expected);
    // Run again, as a reopened query runs it, over the result table it keeps.
    EXPECT_EQ(Open(c.sql), c.expected);
  }
}

// A column whose name an earlier column already shows (an alias, or the same column name read
// from another table of the join, whichever table comes first in FROM) is shown under the next
// free name instead of refusing to open with a duplicate field name.
TEST_F(QueryColumnsTest, ANameAlreadyShownTakesTheNextFreeOne) {
  using R = std::vector<std::string>;
  const struct {
    const char* sql;
    R expected;
  } cases[] = {
      {"SELECT o.id, q.id FROM Q_COLS q JOIN Q_OTHER o ON q.k = o.k", R{"id|id_1", "10|1"}},
      {"SELECT o.id, q.id FROM Q_COLS q LEFT JOIN Q_OTHER o ON q.k = o.k ORDER BY 2",
       R{"id|id_1", "10|1", "NULL|2", "NULL|3"}},
      {"SELECT o.k, q.k, o.id FROM Q_COLS q, Q_OTHER o WHERE q.k = o.k", R{"k|k_1|id", "1|1|10"}},
      {"SELECT k AS id, id FROM Q_COLS ORDER BY 2", R{"id|id_1", "1|1", "2|2", "NULL|3"}},
      {"SELECT s AS k, k FROM Q_COLS WHERE id = 1", R{"k|k_1", "um|1"}},
      {"SELECT s AS id, s AS id_1, id FROM Q_COLS WHERE k = 2", R{"id|id_1|id_2", "dois|dois|2"}},
      {"SELECT DISTINCT k AS id, id FROM Q_COLS WHERE id < 3", R{"id|id_1", "1|1", "2|2"}},
      {"SELECT k AS id, id FROM Q_COLS WHERE id = 1 UNION SELECT k, id FROM Q_OTHER WHERE id = 10",
       R{"id|id_1", "1|1", "1|10"}},
      {"SELECT v.k AS id, v.id FROM (SELECT k, id FROM Q_COLS) v WHERE v.id = 2",
       R{"id|id_1", "2|2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      EXPECT_EQ(Open(c.sql), c.expected);
      EXPECT_EQ(Open(c.sql), c.expected);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// Grouping a join by columns of one name from both tables opens, each column with its own values.
TEST_F(QueryColumnsTest, AJoinGroupedByColumnsOfOneNameFromBothTables) {
  using R = std::vector<std::string>;
  const struct {
    const char* sql;
    R expected;
  } cases[] = {
      {"SELECT q.k, o.k, COUNT(*) AS n FROM Q_OTHER o JOIN Q_COLS q ON o.k = q.k GROUP BY q.k, o.k",
       R{"k|k_1|n", "1|1|1"}},
      {"SELECT o.id, q.id, MAX(q.s) AS s FROM Q_COLS q JOIN Q_OTHER o ON q.k = o.k "
       "GROUP BY q.id, o.id",
       R{"id|id_1|s", "10|1|um"}},
      {"SELECT q.k, o.k, COUNT(*) AS n FROM Q_COLS q LEFT JOIN Q_OTHER o ON q.k = o.k "
       "GROUP BY q.k, o.k ORDER BY 1",
       R{"k|k_1|n", "NULL|NULL|1", "1|1|1", "2|NULL|1"}},
      {"SELECT o.id, q.id, COUNT(*) AS n FROM Q_OTHER o, Q_COLS q WHERE q.id < 3 GROUP BY q.id, "
       "o.id "
       "HAVING COUNT(*) > 0 ORDER BY 1, 2",
       R{"id|id_1|n", "10|1|1", "10|2|1", "11|1|1", "11|2|1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      EXPECT_EQ(Open(c.sql), c.expected);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// A column listed after another one that an alias gave its name shows its own values.
TEST_F(QueryColumnsTest, AColumnIsNotTakenForTheOneAnAliasNamedAfterIt) {
  using R = std::vector<std::string>;
  const struct {
    const char* sql;
    R expected;
  } cases[] = {
      {"SELECT id AS k, k FROM Q_OTHER WHERE id = 10", R{"k|k_1", "10|1"}},
      {"SELECT s AS id, id, k FROM Q_COLS WHERE k = 2", R{"id|id_1|k", "dois|2|2"}},
      {"SELECT id AS k, k AS id FROM Q_OTHER ORDER BY 1", R{"k|id", "10|1", "11|NULL"}},
      {"SELECT DISTINCT id AS k, k FROM Q_OTHER", R{"k|k_1", "10|1", "11|NULL"}},
      {"SELECT k AS id, id FROM Q_OTHER ORDER BY 2 DESC", R{"id|id_1", "NULL|11", "1|10"}},
      {"SELECT TOP 1 s AS k, k FROM Q_COLS ORDER BY 2 DESC", R{"k|k_1", "dois|2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      EXPECT_EQ(Open(c.sql), c.expected);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// A derived table that renames or computes a column shows it under the name its select list
// gives, alone or beside another table.
TEST_F(QueryColumnsTest, ADerivedTableShowsItsColumnsUnderItsAliases) {
  using R = std::vector<std::string>;
  const struct {
    const char* sql;
    R expected;
  } cases[] = {
      {"SELECT * FROM (SELECT id AS k FROM Q_COLS) v ORDER BY k", R{"k", "1", "2", "3"}},
      {"SELECT v.* FROM (SELECT id AS x, s FROM Q_COLS) v WHERE x = 2", R{"x|s", "2|dois"}},
      {"SELECT * FROM (SELECT id, k * 10 AS kk FROM Q_COLS) v WHERE id = 1", R{"id|kk", "1|10"}},
      {"SELECT * FROM (SELECT id AS x, s FROM Q_COLS) v, Q_OTHER o WHERE x = 1 ORDER BY o.id",
       R{"x|s|id|k", "1|um|10|1", "1|um|11|NULL"}},
      {"SELECT * FROM (SELECT k AS id FROM Q_COLS) v JOIN Q_OTHER o ON v.id = o.k",
       R{"id|id_1|k", "1|10|1"}},
      {"SELECT * FROM (SELECT TOP 2 id AS x FROM Q_COLS ORDER BY id DESC) v", R{"x", "3", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Open(c.sql), c.expected);
  }
}

// A text column wider than a field can hold in memory (four bytes a character) is refused when
// the result opens, whether a table declares it or a CAST asks for it; the query component
// opens the next statement as usual.
TEST_F(QueryColumnsTest, ATextTooWideForAFieldIsRefused) {
  Exec("CREATE TABLE Q_WIDE (id INTEGER, s VARCHAR(600000000))");
  for (const char* sql :
       {"SELECT CAST(s AS VARCHAR(600000000)) FROM Q_COLS", "SELECT * FROM Q_WIDE"}) {
    SCOPED_TRACE(sql);
    std::string message;
    try {
      Open(sql);
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_NE(message.find("Invalid field size"), std::string::npos) << message;
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(Open("SELECT id FROM Q_COLS WHERE k = 2"), (std::vector<std::string>{"id", "2"}));
  }
  // A wide column that a field can hold still opens.
  EXPECT_EQ(Open("SELECT CAST(s AS VARCHAR(100000)) AS c FROM Q_COLS WHERE id = 1"),
            (std::vector<std::string>{"c", "um"}));
  query.Close();
  Exec("DROP TABLE Q_WIDE");
}

// The operator tree the statement leaves reads the same rows as the component shows, the memo
// through its own column.
TEST_F(QueryColumnsTest, TheOperatorsReadTheShownColumns) {
  query.Close();
  TQorSQLProcessor processor(&query);
  processor.PrepareStatement("SELECT mo, id AS n FROM Q_COLS WHERE k IS NOT NULL ORDER BY k DESC");
  processor.OpenQuery();
  auto* command = dynamic_cast<TQorSQLCursorCommand*>(processor.Statement());
  ASSERT_NE(command, nullptr);
  ASSERT_NE(command->RootAO(), nullptr);
  EXPECT_EQ(Rows(*command->RootAO()), (std::vector<std::string>{"memo dois|2", "memo um|1"}));
}

}  // namespace
}  // namespace sqltest
