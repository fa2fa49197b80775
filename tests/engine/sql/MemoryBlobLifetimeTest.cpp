// BLOB and memo values of "MEMORY" tables through SQL: every block a value takes is given back
// when the value is replaced, cleared or deleted, and the rest when the table is dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/sql/Query.h"

using namespace qor;

namespace {

class MemoryBlobLifetime : public ::testing::Test {
 protected:
  MemoryBlobLifetime() { query.SetDatabaseName("MEMORY"); }

  void Exec(const std::string& sql) {
    query.Close();
    query.SetSQL(sql);
    query.ExecSQL();
  }
  static std::string Text(size_t n, char c) { return "'" + std::string(n, c) + "'"; }
  static int64_t Held() { return EngineMemoryManager().TotalMemAllocated(); }

  // Rows whose values take several block sizes (34 bytes among them), then changes that
  // replace, clear, fill and delete them.
  void Churn(const std::string& table) {
    Exec("CREATE TABLE " + table + " (id INTEGER, s SMALLINT, v VARCHAR(3), b BLOB, m MEMO)");
    const std::vector<size_t> sizes{1, 21, 22, 34, 100, 5000};
    for (size_t i = 0; i < sizes.size(); ++i)
      Exec("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 1, 'ab', " +
           Text(sizes[i], 'b') + ", " + Text(sizes[i] + 3, 'm') + ")");
    Exec("INSERT INTO " + table + " VALUES (100, 1, 'ab', NULL, NULL)");
    Exec("UPDATE " + table + " SET b = " + Text(34, 'u') + " WHERE id < 3");
    Exec("UPDATE " + table + " SET b = NULL, m = " + Text(700, 'n') + " WHERE id = 3");
    Exec("UPDATE " + table + " SET b = " + Text(50, 'f') + " WHERE id = 100");
    Exec("UPDATE " + table + " SET s = 2 WHERE id = 4");
    Exec("DELETE FROM " + table + " WHERE id IN (1, 5)");
    query.Close();
  }

  TQorQuery query;
};

TEST_F(MemoryBlobLifetime, ChangedDeletedAndDroppedValuesGiveTheirBlocksBack) {
  Exec("CREATE TABLE L_WARM (id INTEGER, b BLOB)");
  Exec("INSERT INTO L_WARM VALUES (1, 'x')");
  Exec("DROP TABLE L_WARM");
  query.Close();
  const int64_t before = Held();
  Churn("L_DROPPED");
  // The changes took blocks and gave some back; what stands is the table and its five rows.
  EXPECT_GT(Held(), before);
  Exec("DROP TABLE L_DROPPED");
  query.Close();
  EXPECT_EQ(Held(), before);
}

}  // namespace
