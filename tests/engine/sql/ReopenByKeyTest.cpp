// A one-row query reopened with new parameters, as a form reads a record by its key: every run
// reads the table as it stands, whatever changed between runs (its rows through another
// component or statement, its columns, its indexes, the table dropped and made again with
// another layout), and an equality on a whole index key seeks through that index even where the
// key repeats.
#include "engine/dataset/Database.h"
#include "engine/sql/Query.h"
#include "engine/storage/RecordSearch.h"
#include "platform/dataset/Fields.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

class ReopenByKeyTest : public ::testing::Test {
 protected:
  ReopenByKeyTest() {
    ddl.SetDatabaseName("MEMORY");
    query.SetDatabaseName("MEMORY");
  }
  ~ReopenByKeyTest() override {
    try {
      query.Close();
      Exec("DROP TABLE IF EXISTS RK_T");
    } catch (...) {
    }
  }

  void Exec(const std::string& sql) {
    ddl.Close();
    ddl.SetSQL(sql);
    ddl.ExecSQL();
  }

  // The column names and the rows ("a|b|c", sorted) of one run of the query with k = key.
  struct TRun {
    std::vector<std::string> Columns;
    std::vector<std::string> Rows;
  };
  TRun Run(int key) {
    query.ParamByName("k").SetAsInteger(key);
    query.Open();
    TRun out;
    for (int f = 0; f < query.FieldCount(); ++f) out.Columns.push_back(query.Fields(f).FieldName());
    for (query.First(); !query.Eof(); query.Next()) {
      std::string row;
      for (int f = 0; f < query.FieldCount(); ++f) {
        if (f > 0) row += '|';
        row += query.Fields(f).AsString();
      }
      out.Rows.push_back(row);
    }
    query.Close();
    std::sort(out.Rows.begin(), out.Rows.end());
    return out;
  }

  TQorQuery ddl, query;
};

using TRowTexts = std::vector<std::string>;
using Names = std::vector<std::string>;

TRowTexts SortedRows(TRowTexts rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST_F(ReopenByKeyTest, EveryRunSeesWhatChangedSinceTheLastOne) {
  Exec("CREATE TABLE RK_T (id INTEGER, k INTEGER)");
  Exec("CREATE INDEX RK_K ON RK_T (k)");
  for (int i = 0; i < 12; ++i)
    Exec("INSERT INTO RK_T VALUES (" + std::to_string(i) + ", " + std::to_string(i % 4) + ")");
  query.SetSQL("SELECT * FROM RK_T WHERE k = :k");
  EXPECT_EQ(Run(2).Rows, SortedRows({"10|2", "2|2", "6|2"}));
  EXPECT_EQ(Run(3).Rows, SortedRows({"11|3", "3|3", "7|3"}));

  // Rows changed through a table component and through a statement of another query.
  {
    TQorTable t;
    t.SetDatabaseName("MEMORY");
    t.SetTableName("RK_T");
    t.Open();
    for (t.First(); !t.Eof(); t.Next())
      if (t.FieldByName("id").AsInteger() == 6) break;
    ASSERT_FALSE(t.Eof());
    t.Edit();
    t.FieldByName("k").SetAsInteger(3);
    t.Post();
    t.Append();
    t.FieldByName("id").SetAsInteger(20);
    t.FieldByName("k").SetAsInteger(2);
    t.Post();
    t.Close();
  }
  EXPECT_EQ(Run(2).Rows, SortedRows({"10|2", "2|2", "20|2"}));
  Exec("DELETE FROM RK_T WHERE id = 10");
  Exec("UPDATE RK_T SET k = 2 WHERE id = 3");
  EXPECT_EQ(Run(2).Rows, SortedRows({"2|2", "20|2", "3|2"}));
  EXPECT_EQ(Run(3).Rows, SortedRows({"11|3", "6|3", "7|3"}));

  // A column added (the table restructured): the next run shows it.
  Exec("ALTER TABLE RK_T ADD (n INTEGER)");
  Exec("UPDATE RK_T SET n = id * 10 WHERE k = 2");
  TRun r = Run(2);
  EXPECT_EQ(r.Columns, (Names{"id", "k", "n"}));
  EXPECT_EQ(r.Rows, SortedRows({"2|2|20", "20|2|200", "3|2|30"}));

  // The index dropped: the same rows from a scan of the table; a two-column index added, whose
  // first column alone is no whole key.
  Exec("DROP INDEX RK_T.RK_K");
  EXPECT_EQ(Run(2).Rows, SortedRows({"2|2|20", "20|2|200", "3|2|30"}));
  Exec("CREATE INDEX RK_KN ON RK_T (k, n)");
  EXPECT_EQ(Run(2).Rows, SortedRows({"2|2|20", "20|2|200", "3|2|30"}));
  EXPECT_EQ(Run(3).Rows, SortedRows({"11|3|", "6|3|", "7|3|"}));
  // A column dropped while the two-column index still names the other one.
  Exec("DROP INDEX RK_T.RK_KN");
  Exec("ALTER TABLE RK_T DROP (n)");
  r = Run(2);
  EXPECT_EQ(r.Columns, (Names{"id", "k"}));
  EXPECT_EQ(r.Rows, SortedRows({"2|2", "20|2", "3|2"}));

  // The table dropped and made again with another layout under the same name.
  Exec("DROP TABLE RK_T");
  Exec("CREATE TABLE RK_T (label VARCHAR(8), k INTEGER, id INTEGER)");
  Exec("CREATE UNIQUE INDEX RK_K ON RK_T (k)");
  Exec("INSERT INTO RK_T VALUES ('two', 2, 5)");
  Exec("INSERT INTO RK_T VALUES ('four', 4, 6)");
  r = Run(2);
  EXPECT_EQ(r.Columns, (Names{"label", "k", "id"}));
  EXPECT_EQ(r.Rows, SortedRows({"two|2|5"}));
  EXPECT_TRUE(Run(3).Rows.empty());

  // Dropped and not made again: the run fails instead of reading what was there.
  Exec("DROP TABLE RK_T");
  EXPECT_NE(CodeOf([&] { Run(2); }), 0);
  query.Close();
}

// An equality on every column of an index seeks through it, unique or not, and finds every row
// of the key however often it repeats and whatever else the WHERE asks.
TEST_F(ReopenByKeyTest, WholeKeyEqualitiesSeekThroughTheIndex) {
  Exec("CREATE TABLE RK_T (id INTEGER, k INTEGER, n INTEGER, s VARCHAR(4))");
  Exec("CREATE INDEX RK_K ON RK_T (k)");
  Exec("CREATE INDEX RK_NS ON RK_T (n, s)");
  // k repeats: most rows have 0; (n, s) repeats in pairs.
  for (int i = 0; i < 40; ++i)
    Exec("INSERT INTO RK_T VALUES (" + std::to_string(i) + ", " + std::to_string(i < 30 ? 0 : i) +
         ", " + std::to_string(i / 2 % 5) + ", '" + (i % 2 == 0 ? "a" : "b") + "')");
  struct TCase {
    const char* where;
    size_t rows;
    bool seeks;
  } cases[] = {
      {"k = 0", 30, true},
      {"k = 0 AND id > 25", 4, true},
      {"k = 35", 1, true},
      {"k = 7", 0, true},
      {"n = 2 AND s = 'a'", 4, true},
      {"s = 'b' AND n = 4", 4, true},
      {"n = 3", 8, true},  // a prefix: the estimate still chooses
      {"k = 0 AND n = 1 AND s = 'b'", 3, true},
      {"id = 3", 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.where);
    std::vector<TQorScanReport> reports;
    auto old = SetScanObserver([&](const TQorScanReport& r) { reports.push_back(r); });
    TQorQuery q;
    q.SetDatabaseName("MEMORY");
    q.SetSQL(std::string("SELECT id FROM RK_T WHERE ") + c.where);
    q.Open();
    size_t n = 0;
    for (q.First(); !q.Eof(); q.Next()) ++n;
    q.Close();
    SetScanObserver(old);
    EXPECT_EQ(n, c.rows);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].Kind != TQorScanKind::Table, c.seeks);
  }
}

}  // namespace
}  // namespace sqltest
