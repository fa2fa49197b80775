// A table component's filter holding a subquery reads the subquery's tables from the table's own
// database, in memory and in a database file: IN, EXISTS and a scalar subquery, set before the
// table opens and on an open table. The fixture runs no statement first: under ctest the suite
// has a program of its own, in which the filter is the first user of subqueries.
#include <string>
#include <vector>

#include "engine/dataset/Table.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

class TableFilterSubqueryTest : public ::testing::TestWithParam<TStore> {
 protected:
  TableFilterSubqueryTest()
      : db(GetParam()),
        rows("FS_ROWS", {{"id", aftInteger}, {"grp", aftInteger}}, {}, {}, db.Name()),
        chosen("FS_CHOSEN", {{"grp", aftInteger}, {"lim", aftInteger}}, {}, {}, db.Name()) {
    for (int i = 1; i <= 6; ++i) rows.Add({TValue::Of(i), TValue::Of(i % 3)});
    chosen.Add({TValue::Of(1), TValue::Of(4)});
    chosen.Add({TValue::Of(2), TValue::Of(2)});
  }

  // The ids the filtered table shows, in its order.
  std::vector<int> Ids(TQorTable& t) {
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("id").AsInteger());
    return out;
  }

  TSourceDatabase db;
  TSourceTable rows, chosen;
};

TEST_P(TableFilterSubqueryTest, FilterWithSubqueryReadsTheTablesDatabase) {
  const struct {
    const char* filter;
    std::vector<int> ids;
  } cases[] = {
      {"grp IN (SELECT grp FROM FS_CHOSEN)", {1, 2, 4, 5}},
      {"grp NOT IN (SELECT grp FROM FS_CHOSEN)", {3, 6}},
      {"EXISTS (SELECT * FROM FS_CHOSEN WHERE lim > 3)", {1, 2, 3, 4, 5, 6}},
      {"NOT EXISTS (SELECT * FROM FS_CHOSEN WHERE lim > 4)", {1, 2, 3, 4, 5, 6}},
      {"id > (SELECT MAX(lim) FROM FS_CHOSEN)", {5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    // Filtered before it opens.
    {
      TQorTable t;
      t.SetDatabaseName(db.Name());
      t.SetTableName("FS_ROWS");
      t.SetFilter(c.filter);
      t.SetFilteredValue(true);
      try {
        t.Open();
        EXPECT_EQ(Ids(t), c.ids);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    // Filtered once open.
    {
      TQorTable t;
      t.SetDatabaseName(db.Name());
      t.SetTableName("FS_ROWS");
      t.Open();
      EXPECT_EQ(Ids(t).size(), 6u);
      try {
        t.SetFilter(c.filter);
        t.SetFilteredValue(true);
        EXPECT_EQ(Ids(t), c.ids);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, TableFilterSubqueryTest,
                         ::testing::Values(TStore::Memory, TStore::File), StoreName);

}  // namespace
}  // namespace sqltest
