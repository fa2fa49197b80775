// Changes to a table of the in-memory database made inside a transaction, alone or beside a
// table of a database file changed in the same run of work. The in-memory engine keeps no undo:
// a record change is applied at once, and a rollback leaves it (records, BLOB values,
// autoincrement counters and counts alike), while the file table's change goes with its
// rollback and stays with its commit. Whatever the end, a table's indexes must lead to exactly
// the records a walk in storage order finds, also after later changes and a cancelled batch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "tests/engine/dataset/IndexAgreement.h"

namespace qor {
namespace memtx {

enum class TTxChange { Insert, EditKey, Delete, Blob, Autoinc };
enum class TTxEnd { Commit, Rollback };
// Memory: a transaction of the in-memory database alone. Beside: the file's database in a
// transaction too, both changed. FileOnly: only the file's database in a transaction; the
// memory table is changed beside it, outside any.
enum class TTxMode { Memory, Beside, FileOnly };

const char* Name(TTxChange c) {
  switch (c) {
    case TTxChange::Insert:
      return "Insert";
    case TTxChange::EditKey:
      return "EditKey";
    case TTxChange::Delete:
      return "Delete";
    case TTxChange::Blob:
      return "Blob";
    case TTxChange::Autoinc:
      return "Autoinc";
  }
  return "?";
}

using TTxParam = std::tuple<TTxChange, TTxEnd, TTxMode>;

std::string ParamName(const ::testing::TestParamInfo<TTxParam>& info) {
  const auto [change, end, mode] = info.param;
  return std::string(Name(change)) + (end == TTxEnd::Commit ? "Commit" : "Rollback") +
         (mode == TTxMode::Memory   ? "Memory"
          : mode == TTxMode::Beside ? "Beside"
                                    : "FileOnly");
}

void MakeChange(TTxSide& side, TTxChange change) {
  switch (change) {
    case TTxChange::Insert:
      side.Insert(15, "inserted", LongNote(99));
      break;
    case TTxChange::EditKey:
      side.Edit(2, [&] {
        side.table.FieldByName("K").SetAsInteger(-5);
        side.table.FieldByName("Name").SetAsString("aaa first now");
      });
      break;
    case TTxChange::Delete:
      side.table.SetIndexName("PK");
      ASSERT_TRUE(side.table.FindKey({rtl::Variant(int64_t(4))}));
      side.table.Delete();
      side.rows.erase(4);
      break;
    case TTxChange::Blob:
      side.Edit(3, [&] { side.table.FieldByName("Note").SetAsString(LongNote(7)); });
      side.Edit(1, [&] { side.table.FieldByName("Note").Clear(); });
      break;
    case TTxChange::Autoinc: {
      side.table.Append();
      side.table.FieldByName("ID").SetAsInteger(100);
      side.table.FieldByName("K").SetAsInteger(7);
      side.table.FieldByName("Name").SetAsString("given 100");
      side.table.Post();
      side.rows[100] = {100, 7, "given 100", ""};
      side.lastAutoinc = 100;
      EXPECT_EQ(side.Insert(8, "after 100", ""), 101);
      break;
    }
  }
}

class MemoryTransactionTest : public ::testing::TestWithParam<TTxParam> {
 protected:
  void SetUp() override {
    const std::string tag = std::to_string(getpid()) + "_" + ParamName({GetParam(), 0});
    fileName = "MTXDB_" + tag;
    file = ::testing::TempDir() + fileName + ".qdb";
    fileDb.SetDatabaseName(fileName);
    fileDb.SetDatabaseFileName(file);
    fileDb.CreateDatabase();
    fileDb.Open();
    memoryDb = DefaultSession().OpenDatabase("MEMORY");
    memory.Create("MEMORY", "MTX_" + tag);
    disk.Create(fileName, "MTXFILE");
  }
  void TearDown() override {
    if (memoryDb->InTransaction()) memoryDb->Rollback();
    if (fileDb.InTransaction()) fileDb.Rollback();
    memory.Drop();
    disk.Drop();
    DefaultSession().CloseDatabase(memoryDb);
    fileDb.Close();
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }

  std::string fileName, file;
  TQorDatabase fileDb;
  TQorDatabase* memoryDb = nullptr;
  TTxSide memory, disk;
};

TEST_P(MemoryTransactionTest, RecordsAndIndexesAgreeAfterTheEnd) {
  const auto [change, end, mode] = GetParam();
  memory.Check("before");
  disk.Check("before");
  const TTxRows diskBefore = disk.rows;
  if (mode != TTxMode::FileOnly) memoryDb->StartTransaction();
  if (mode != TTxMode::Memory) fileDb.StartTransaction();
  MakeChange(memory, change);
  if (mode != TTxMode::Memory) MakeChange(disk, change);
  memory.Check("inside");
  if (mode != TTxMode::Memory) disk.Check("inside");
  if (end == TTxEnd::Commit) {
    if (mode != TTxMode::FileOnly) memoryDb->Commit();
    if (mode != TTxMode::Memory) fileDb.Commit();
  } else {
    if (mode != TTxMode::FileOnly) memoryDb->Rollback();
    if (mode != TTxMode::Memory) {
      fileDb.Rollback();
      // The session keeps the last autoincrement value handed out to it.
      disk.rows = diskBefore;
    }
  }
  // The memory table keeps its change whatever the end; the file table's follows its end.
  memory.Check("after the end");
  disk.Check("after the end");
  // Changes after the end, outside any transaction, and the state they leave.
  for (TTxSide* side : {&memory, &disk}) {
    side->Insert(20, "later", "later note");
    side->Check("after a later insert");
    side->Edit(side->rows.begin()->first, [&] { side->table.FieldByName("K").SetAsInteger(99); });
    side->Check("after a later edit");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, MemoryTransactionTest,
    ::testing::Combine(::testing::Values(TTxChange::Insert, TTxChange::EditKey, TTxChange::Delete,
                                         TTxChange::Blob, TTxChange::Autoinc),
                       ::testing::Values(TTxEnd::Commit, TTxEnd::Rollback),
                       ::testing::Values(TTxMode::Memory, TTxMode::Beside, TTxMode::FileOnly)),
    ParamName);

}  // namespace memtx
}  // namespace qor

namespace qor {
namespace memtx {

// Work inside a transaction of the in-memory database beyond single record changes: the table
// emptied, an index made for an order, a batch of changes cancelled, changes through another
// session. Records and indexes must agree inside the transaction and after either end.
class MemoryTransactionWorkTest : public ::testing::TestWithParam<TTxEnd> {
 protected:
  void SetUp() override {
    tag = std::to_string(getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(tag.begin(), tag.end(), '/', '_');
    memoryDb = DefaultSession().OpenDatabase("MEMORY");
    side.Create("MEMORY", "MTXW_" + tag);
  }
  void TearDown() override {
    if (memoryDb->InTransaction()) memoryDb->Rollback();
    side.Drop();
    DefaultSession().CloseDatabase(memoryDb);
  }
  void End() {
    if (GetParam() == TTxEnd::Commit)
      memoryDb->Commit();
    else
      memoryDb->Rollback();
  }
  std::string tag;
  TQorDatabase* memoryDb = nullptr;
  TTxSide side;
};

TEST_P(MemoryTransactionWorkTest, TableEmptiedInsideATransaction) {
  memoryDb->StartTransaction();
  side.Insert(3, "before the emptying", "x");
  side.other.Close();
  side.table.Close();
  side.table.EmptyTable();
  side.table.Open();
  side.other.Open();
  side.rows.clear();
  side.Check("emptied");
  side.Insert(4, "after the emptying", "y");
  side.Check("filled again");
  End();
  side.Check("after the end");
  side.Insert(5, "later", "");
  side.Check("after a later insert");
}

TEST_P(MemoryTransactionWorkTest, OrderIndexMadeInsideATransaction) {
  memoryDb->StartTransaction();
  side.Insert(3, "zz", "x");
  bool created = false;
  const std::string index = side.table.FindOrCreateIndex({"Name"}, {"DESC"}, {"CASE"}, created);
  EXPECT_TRUE(created);
  side.Insert(4, "aa", "y");
  side.table.SetIndexName(index);
  std::vector<std::string> names;
  for (side.table.First(); !side.table.Eof(); side.table.Next())
    names.push_back(side.table.FieldByName("Name").AsString());
  EXPECT_EQ(names.size(), side.rows.size());
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_GE(rtl::CompareText(names[i - 1], names[i]), 0)
        << names[i - 1] << " before " << names[i];
  side.table.SetIndexName("");
  End();
  side.Check("after the end");
  side.Insert(5, "later", "");
  side.Check("after a later insert");
}

TEST_P(MemoryTransactionWorkTest, BatchCancelledAfterTheEnd) {
  // Enough rows in the transaction that every index takes new pages.
  memoryDb->StartTransaction();
  for (int i = 0; i < 400; ++i) side.Insert(i % 17, "in the transaction " + std::to_string(i), "");
  side.Edit(2, [&] { side.table.FieldByName("K").SetAsInteger(-1); });
  End();
  side.Check("after the end");
  // A batch cancelled outside any transaction, first with nothing in it, then with changes:
  // the memory table keeps its rows, and its indexes keep leading to them.
  TQorCursor& cursor = *side.table.Handle();
  cursor.BeginBatchUpdate();
  cursor.CancelBatchUpdate();
  side.Check("after an empty batch cancelled");
  cursor.BeginBatchUpdate();
  for (int i = 0; i < 400; ++i) side.Insert(i % 13, "in the batch " + std::to_string(i), "");
  side.Edit(1, [&] { side.table.FieldByName("Name").SetAsString("renamed in the batch"); });
  cursor.CancelBatchUpdate();
  side.Check("after the cancelled batch");
  for (int i = 0; i < 400; ++i) side.Insert(i % 11, "after the batch " + std::to_string(i), "");
  side.Check("after later inserts");
}

TEST_P(MemoryTransactionWorkTest, ChangesOfAnotherSession) {
  TQorSession session;
  session.SetSessionName("MTXW_" + tag);
  TQorDatabase* otherDb = session.OpenDatabase("MEMORY");
  TQorTable table;
  table.SetSessionName(session.SessionName());
  table.SetDatabaseName("MEMORY");
  table.SetTableName(side.table.TableName());
  table.Open();
  otherDb->StartTransaction();
  table.Append();
  table.FieldByName("K").SetAsInteger(30);
  table.FieldByName("Name").SetAsString("from the other session");
  table.Post();
  const int64_t id = table.FieldByName("ID").AsLargeInt();
  side.rows[id] = ReadRow(table);
  side.lastAutoinc = side.table.LastAutoincValue("ID");
  // This session, outside any transaction, changes the table meanwhile.
  side.Insert(31, "from this session", "");
  side.Check("during the other session's transaction");
  memoryDb->StartTransaction();
  side.Edit(id, [&] { side.table.FieldByName("K").SetAsInteger(-30); });
  End();
  if (GetParam() == TTxEnd::Commit)
    otherDb->Commit();
  else
    otherDb->Rollback();
  side.Check("after both ends");
  table.Close();
  session.CloseDatabase(otherDb);
}

INSTANTIATE_TEST_SUITE_P(Ends, MemoryTransactionWorkTest,
                         ::testing::Values(TTxEnd::Commit, TTxEnd::Rollback),
                         [](const ::testing::TestParamInfo<TTxEnd>& info) {
                           return std::string(info.param == TTxEnd::Commit ? "Commit" : "Rollback");
                         });

}  // namespace memtx
}  // namespace qor

namespace qor {
namespace memtx {

// A table of the temporary database takes records only by insert; those made inside a
// transaction stay whatever its end, and its indexes keep leading to them, also after a batch
// cancelled later.
TEST_P(MemoryTransactionWorkTest, TemporaryTableRowsOfATransaction) {
  TQorDatabase* tempDb = DefaultSession().OpenDatabase("TEMP");
  TTxSide temp;
  temp.Create("TEMP", "MTXT_" + tag);
  tempDb->StartTransaction();
  for (int i = 0; i < 400; ++i) temp.Insert(i % 17, "in the transaction " + std::to_string(i), "");
  temp.Check("inside");
  if (GetParam() == TTxEnd::Commit)
    tempDb->Commit();
  else
    tempDb->Rollback();
  temp.Check("after the end");
  TQorCursor& cursor = *temp.table.Handle();
  cursor.BeginBatchUpdate();
  cursor.CancelBatchUpdate();
  temp.Check("after an empty batch cancelled");
  for (int i = 0; i < 400; ++i) temp.Insert(i % 13, "later " + std::to_string(i), "");
  temp.Check("after later inserts");
  temp.Drop();
  DefaultSession().CloseDatabase(tempDb);
}

}  // namespace memtx
}  // namespace qor
