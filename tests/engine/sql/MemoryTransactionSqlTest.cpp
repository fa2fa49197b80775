// START TRANSACTION, COMMIT and ROLLBACK in SQL over tables of the in-memory database, run by a
// query on "MEMORY" or by a query on a database file that names the memory table beside a table
// of the file. The statements act on the query's database: a memory table keeps what was done
// to it whatever the end, the file table's changes go with a rollback and stay with a commit.
// Whatever the end, every index of a table leads to exactly the records a walk in storage order
// finds, also after a statement that fails outside a transaction and after later changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "engine/core/QorException.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/sql/Query.h"
#include "tests/engine/dataset/IndexAgreement.h"

namespace qor {
namespace memtx {

enum class TSqlChange { Insert, EditKey, Delete, Blob, Autoinc };
enum class TSqlEnd { Commit, Rollback };
// MemoryQuery: the query's database is "MEMORY". FileQuery: the query's database is the file,
// which its transaction covers; the memory table is named with MEMORY in the same scripts.
enum class TSqlMode { MemoryQuery, FileQuery };
using TSqlParam = std::tuple<TSqlChange, TSqlEnd, TSqlMode>;

std::string SqlParamName(const ::testing::TestParamInfo<TSqlParam>& info) {
  const auto [change, end, mode] = info.param;
  static const char* const changes[] = {"Insert", "EditKey", "Delete", "Blob", "Autoinc"};
  return std::string(changes[int(change)]) + (end == TSqlEnd::Commit ? "Commit" : "Rollback") +
         (mode == TSqlMode::MemoryQuery ? "OnMemory" : "OnFile");
}

// The statements of a change, on the table named t.
std::string Statements(TSqlChange change, const std::string& t) {
  switch (change) {
    case TSqlChange::Insert:
      return "INSERT INTO " + t + " (K, Name, Note) VALUES (15, 'inserted', '" +
             LongNote(99).substr(0, 5000) + "')";
    case TSqlChange::EditKey:
      return "UPDATE " + t + " SET K = -5, Name = 'aaa first now' WHERE ID = 2";
    case TSqlChange::Delete:
      return "DELETE FROM " + t + " WHERE ID = 4";
    case TSqlChange::Blob:
      return "UPDATE " + t + " SET Note = '" + LongNote(7).substr(0, 5000) + "' WHERE ID = 3; " +
             "UPDATE " + t + " SET Note = NULL WHERE ID = 1";
    case TSqlChange::Autoinc:
      return "INSERT INTO " + t + " (ID, K, Name) VALUES (5000, 7, 'given 5000'); INSERT INTO " +
             t + " (K, Name) VALUES (8, 'after 5000')";
  }
  return "";
}

class MemoryTransactionSqlTest : public ::testing::TestWithParam<TSqlParam> {
 protected:
  void SetUp() override {
    const std::string tag = std::to_string(getpid()) + "_" + SqlParamName({GetParam(), 0});
    fileName = "MTXSQL_" + tag;
    file = ::testing::TempDir() + fileName + ".qdb";
    fileDb.SetDatabaseName(fileName);
    fileDb.SetDatabaseFileName(file);
    fileDb.CreateDatabase();
    fileDb.Open();
    memory.Create("MEMORY", "MTXS_" + tag);
    disk.Create(fileName, "MTXSF");
    query.SetDatabaseName(std::get<2>(GetParam()) == TSqlMode::MemoryQuery ? "MEMORY" : fileName);
  }
  void TearDown() override {
    query.Close();
    TQorDatabase* memoryDb = DefaultSession().OpenDatabase("MEMORY");
    if (memoryDb->InTransaction()) memoryDb->Rollback();
    DefaultSession().CloseDatabase(memoryDb);
    if (fileDb.InTransaction()) fileDb.Rollback();
    memory.Drop();
    disk.Drop();
    fileDb.Close();
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  void Exec(const std::string& sql) {
    query.Close();
    query.SetSQL(sql);
    query.ExecSQL();
  }
  bool OnFile() const { return std::get<2>(GetParam()) == TSqlMode::FileQuery; }
  std::string MemoryName() {
    return OnFile() ? "MEMORY " + memory.table.TableName() : memory.table.TableName();
  }
  // The statements of a change on every table the query reaches.
  std::string Change(TSqlChange change) {
    std::string sql;
    if (OnFile()) sql = Statements(change, "MTXSF") + "; ";
    const std::string t = MemoryName();
    // Rows enough that the memory table's indexes take new pages inside the transaction.
    for (int i = 0; i < 7; ++i)
      sql += "INSERT INTO " + t + " (K, Name) SELECT K + 1000, Name FROM " + t + "; ";
    return sql + Statements(change, t);
  }

  std::string fileName, file;
  TQorDatabase fileDb;
  TTxSide memory, disk;
  TQorQuery query;
};

TEST_P(MemoryTransactionSqlTest, RecordsAndIndexesAgreeAfterTheEnd) {
  const auto [change, end, mode] = GetParam();
  const TTxRows memoryBefore = CheckAgreement(memory.table, true);
  const TTxRows diskBefore = CheckAgreement(disk.table, false);
  Exec("START TRANSACTION; " + Change(change));
  const TTxRows memoryInside = CheckAgreement(memory.table, true);
  const TTxRows diskInside = CheckAgreement(disk.table, false);
  EXPECT_NE(memoryInside, memoryBefore);
  if (OnFile()) EXPECT_NE(diskInside, diskBefore);
  Exec(end == TSqlEnd::Commit ? "COMMIT" : "ROLLBACK");
  EXPECT_FALSE(fileDb.InTransaction());
  // The memory table keeps the change whatever the end; the file table follows the end.
  EXPECT_EQ(CheckAgreement(memory.table, true), memoryInside);
  const TTxRows diskAfter = end == TSqlEnd::Commit ? diskInside : diskBefore;
  EXPECT_EQ(CheckAgreement(disk.table, false), diskAfter);
  // A statement refused outside a transaction (a key taken twice) leaves both as they are.
  const std::string memoryName = MemoryName();
  for (const std::string& t : OnFile() ? std::vector<std::string>{memoryName, "MTXSF"}
                                       : std::vector<std::string>{memoryName}) {
    query.Close();
    query.SetSQL("UPDATE " + t + " SET ID = 1 WHERE ID = 2 OR ID = 6");
    EXPECT_ANY_THROW(query.ExecSQL()) << t;
  }
  EXPECT_EQ(CheckAgreement(memory.table, true), memoryInside);
  EXPECT_EQ(CheckAgreement(disk.table, false), diskAfter);
  // Later changes outside any transaction.
  Exec("INSERT INTO " + memoryName + " (K, Name) VALUES (20, 'later')");
  Exec("UPDATE " + memoryName + " SET K = 99 WHERE ID = 5");
  const TTxRows memoryLater = CheckAgreement(memory.table, true);
  EXPECT_EQ(memoryLater.size(), memoryInside.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, MemoryTransactionSqlTest,
    ::testing::Combine(::testing::Values(TSqlChange::Insert, TSqlChange::EditKey,
                                         TSqlChange::Delete, TSqlChange::Blob, TSqlChange::Autoinc),
                       ::testing::Values(TSqlEnd::Commit, TSqlEnd::Rollback),
                       ::testing::Values(TSqlMode::MemoryQuery, TSqlMode::FileQuery)),
    SqlParamName);

}  // namespace memtx
}  // namespace qor
