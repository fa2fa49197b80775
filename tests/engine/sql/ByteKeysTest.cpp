// Byte-string values are told apart by every byte: a zero byte ends no value, and bytes that
// weigh nothing in the text order (control characters) count. A unique index takes values that
// differ only there, refuses a true duplicate, reads each back in its order, and a join on the
// column pairs each row with itself alone, in memory and in a database file.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/dataset/Table.h"
#include "engine/sql/Query.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

class ByteKeysTest : public ::testing::TestWithParam<TStore> {
 protected:
  ByteKeysTest()
      : db(GetParam()),
        keys("BK_KEYS", {{"id", aftInteger}, {"b", aftBytes, 4}}, {{"BK_BY_B", "b"}},
             {db::ixUnique}, db.Name()) {}

  // Values that the text order of the bytes up to their first zero takes as equal in pairs.
  const std::vector<std::string> values = {
      std::string("A\0B\0", 4),           std::string("A\0C\0", 4),
      std::string("\x01\x02\x03\x04", 4), std::string("\x05\x06\x07\x08", 4),
      std::string("\0\0\0\x01", 4),       std::string("\0\0\x01\0", 4),
  };

  int Rows(const std::string& sql) {
    TQorQuery q;
    q.SetDatabaseName(db.Name());
    q.SetSQL(sql);
    q.Open();
    int n = 0;
    for (; !q.Eof(); q.Next()) ++n;
    return n;
  }

  TSourceDatabase db;
  TSourceTable keys;
};

TEST_P(ByteKeysTest, ValuesDifferingPastAZeroOrInIgnorableBytesAreDistinct) {
  TQorTable t;
  t.SetDatabaseName(db.Name());
  t.SetTableName("BK_KEYS");
  t.Open();
  for (size_t i = 0; i < values.size(); ++i) {
    try {
      t.Append();
      t.FieldByName("id").SetAsInteger(static_cast<int>(i));
      t.FieldByName("b").SetAsString(values[i]);
      t.Post();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "value " << i << ": " << e.what();
      t.Cancel();
    }
  }
  // The same bytes again are a duplicate.
  t.Append();
  t.FieldByName("id").SetAsInteger(99);
  t.FieldByName("b").SetAsString(values[1]);
  EXPECT_THROW(t.Post(), std::exception);
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), static_cast<int>(values.size()));
  // Read back in the index's order, every value once.
  t.SetIndexName("BK_BY_B");
  std::vector<std::string> read;
  for (t.First(); !t.Eof(); t.Next()) read.push_back(t.FieldByName("b").AsString());
  std::vector<std::string> sorted = read, expected = values;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  t.Close();

  const int n = static_cast<int>(values.size());
  EXPECT_EQ(Rows("SELECT x.id FROM BK_KEYS x, BK_KEYS y WHERE x.b = y.b"), n);
  EXPECT_EQ(Rows("SELECT x.id FROM BK_KEYS x JOIN BK_KEYS y ON x.b = y.b AND x.id <> y.id"), 0);
}

// An index that ignores case still tells byte strings apart past a zero byte and by their
// control bytes; values differing only in the case of their letters are its duplicates.
TEST_P(ByteKeysTest, CaseInsensitiveIndexTellsApartValuesDifferingPastAZero) {
  TSourceTable nocase("BK_NOCASE", {{"id", aftInteger}, {"b", aftBytes, 4}}, {{"BK_NOCASE_B", "b"}},
                      {db::ixUnique | db::ixCaseInsensitive}, db.Name());
  TQorTable t;
  t.SetDatabaseName(db.Name());
  t.SetTableName("BK_NOCASE");
  t.Open();
  auto add = [&](int id, const std::string& b) {
    t.Append();
    t.FieldByName("id").SetAsInteger(id);
    t.FieldByName("b").SetAsString(b);
    try {
      t.Post();
      return true;
    } catch (const std::exception&) {
      t.Cancel();
      return false;
    }
  };
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_TRUE(add(static_cast<int>(i), values[i])) << "value " << i;
  EXPECT_FALSE(add(90, std::string("a\0b\0", 4))) << "a case variant";
  EXPECT_FALSE(add(91, values[3])) << "the same bytes";
  EXPECT_TRUE(add(92, std::string("a\0d\0", 4)));
  EXPECT_EQ(t.RecordCount(), static_cast<int>(values.size()) + 1);
}

// DISTINCT, GROUP BY and UNION take byte strings as equal exactly when all their bytes are.
TEST_P(ByteKeysTest, DistinctGroupByAndUnionOnAByteString) {
  TSourceTable rows("BK_ROWS", {{"id", aftInteger}, {"b", aftBytes, 4}}, {}, {}, db.Name());
  {
    TQorTable t;
    t.SetDatabaseName(db.Name());
    t.SetTableName("BK_ROWS");
    t.Open();
    const std::string written[] = {values[0], values[1], values[0], values[2],
                                   values[3], values[1], values[0]};
    int id = 0;
    for (const std::string& b : written) {
      t.Append();
      t.FieldByName("id").SetAsInteger(++id);
      t.FieldByName("b").SetAsString(b);
      t.Post();
    }
    t.Append();
    t.FieldByName("id").SetAsInteger(++id);
    t.Post();  // b is null
  }
  EXPECT_EQ(Rows("SELECT DISTINCT b FROM BK_ROWS"), 5);
  EXPECT_EQ(Rows("SELECT b FROM BK_ROWS UNION SELECT b FROM BK_ROWS"), 5);
  TQorQuery q;
  q.SetDatabaseName(db.Name());
  q.SetSQL("SELECT b, COUNT(*) AS n, MIN(id) AS low FROM BK_ROWS GROUP BY b");
  q.Open();
  std::vector<std::string> groups;
  for (; !q.Eof(); q.Next())
    groups.push_back(std::to_string(q.FieldByName("low").AsInteger()) + ":" +
                     std::to_string(q.FieldByName("n").AsInteger()) + ":" +
                     std::to_string(q.FieldByName("b").AsString().size()));
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups, (std::vector<std::string>{"1:3:4", "2:2:4", "4:1:4", "5:1:4", "8:1:0"}));
}

INSTANTIATE_TEST_SUITE_P(Stores, ByteKeysTest, ::testing::Values(TStore::Memory, TStore::File),
                         StoreName);

}  // namespace
}  // namespace sqltest
