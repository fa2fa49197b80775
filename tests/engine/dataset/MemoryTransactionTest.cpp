// Changes to a table of the in-memory database made inside a transaction, alone or beside a
// table of a database file changed in the same run of work. The in-memory engine keeps no undo:
// a record change is applied at once, and a rollback leaves it (records, BLOB values,
// autoincrement counters and counts alike), while the file table's change goes with its
// rollback and stays with its commit. Whatever the end, a table's indexes must lead to exactly
// the records a walk in storage order finds, also after later changes and a cancelled batch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "engine/core/BTreePages.h"
#include "engine/core/BTreeRecordIndex.h"
#include "engine/core/KeyPath.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "engine/storage/Managers.h"
#include "engine/storage/TableData.h"
#include "platform/rtl/Text.h"

namespace qor {
namespace memtx {

struct TTxRow {
  int64_t id = 0;
  int k = 0;
  std::string name;
  std::string note;  // empty: null
  bool operator==(const TTxRow&) const = default;
};
using TTxRows = std::map<int64_t, TTxRow>;

void PrintTo(const TTxRow& r, std::ostream* os) {
  *os << "{" << r.id << ", " << r.k << ", " << r.name << ", " << r.note.size() << " bytes}";
}

// A long text that compresses poorly, so that its BLOB value takes several blocks.
std::string LongNote(int seed) {
  std::string s;
  uint32_t x = 2166136261u ^ uint32_t(seed);
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(char('a' + (x >> 16) % 26));
  }
  return s;
}

// The structural check of one index's tree, from its root.
void CheckTree(TQorBTreeRecordIndex& index, TQorPageManager& pages, TQorSessionID session) {
  auto root = TQorBTreePage::GetIndexPage(pages, *index.KeyRef(), session,
                                          static_cast<TQorPageNo>(index.IndexDef()->RootPageNo));
  struct TPut {
    std::unique_ptr<TQorBTreePage>& p;
    ~TPut() { TQorBTreePage::PutIndexPage(std::move(p)); }
  } put{root};
  TQorKeyPath path;
  root->Controller().CheckIntegrity(session, path);
}

TTxRow ReadRow(TQorTable& t) {
  TTxRow r;
  r.id = t.FieldByName("ID").AsLargeInt();
  r.k = t.FieldByName("K").AsInteger();
  r.name = t.FieldByName("Name").AsString();
  r.note = t.FieldByName("Note").AsString();
  return r;
}

// Every index tree sound; a walk in storage order and a walk by each index find the same rows,
// each index in its order; the count agrees; every row is found by its key through each index.
// The rows found are returned.
TTxRows CheckAgreement(TQorTable& t, bool storedByID) {
  const std::string savedIndex = t.IndexName();
  std::vector<std::string> indexes;
  {
    auto* local = dynamic_cast<TQorLocalCursor*>(t.Handle());
    EXPECT_NE(local, nullptr);
    if (local == nullptr) return {};
    TQorTableData& data = *local->TableData();
    const TQorSessionID session = local->Session->SessionID;
    TQorTableLock lock(data);
    TQorBaseIndexManager& manager = *data.IndexManager();
    for (int32_t i = 0; i < manager.IndexDefs.Count(); ++i) {
      const auto& def = static_cast<const TQorIndexDef&>(manager.IndexDefs.GetDef(i));
      if (def.Temporary) continue;
      auto* index = dynamic_cast<TQorBTreeRecordIndex*>(manager.OpenIndex(def.ObjectID));
      EXPECT_NE(index, nullptr) << def.Name;
      if (index == nullptr) continue;
      EXPECT_NO_THROW(CheckTree(*index, *data.PageManager, session)) << def.Name;
      indexes.push_back(def.Name);
    }
  }
  t.SetIndexName("");
  TTxRows stored;
  std::vector<int64_t> order;
  for (t.First(); !t.Eof(); t.Next()) {
    const TTxRow r = ReadRow(t);
    EXPECT_TRUE(stored.emplace(r.id, r).second) << "id " << r.id << " twice in storage order";
    order.push_back(r.id);
  }
  // A memory table never reuses a slot below its last record: new ids come last.
  if (storedByID) EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(t.RecordCount(), int64_t(stored.size()));
  for (const std::string& index : indexes) {
    SCOPED_TRACE("index " + index);
    t.SetIndexName(index);
    TTxRows byIndex;
    std::vector<TTxRow> walked;
    for (t.First(); !t.Eof(); t.Next()) {
      const TTxRow r = ReadRow(t);
      EXPECT_TRUE(byIndex.emplace(r.id, r).second) << "id " << r.id << " twice";
      walked.push_back(r);
    }
    EXPECT_EQ(byIndex, stored);
    EXPECT_EQ(t.RecordCount(), int64_t(stored.size()));
    for (size_t i = 1; i < walked.size(); ++i) {
      const TTxRow& a = walked[i - 1];
      const TTxRow& b = walked[i];
      if (index == "PK") EXPECT_LT(a.id, b.id);
      if (index == "ByK") EXPECT_LE(a.k, b.k);
      if (index == "ByName") EXPECT_LE(rtl::CompareText(a.name, b.name), 0);
    }
    // Each row by its key through the index: the tree leads to the record stored.
    for (const auto& [id, r] : stored) {
      const bool found = index == "PK"     ? t.FindKey({rtl::Variant(id)})
                         : index == "ByK"  ? t.FindKey({rtl::Variant(r.k)})
                                           : t.FindKey({rtl::Variant(r.name)});
      EXPECT_TRUE(found) << "id " << id;
      if (found && index == "PK") EXPECT_EQ(ReadRow(t), r);
      if (found && index == "ByK") EXPECT_EQ(t.FieldByName("K").AsInteger(), r.k);
    }
  }
  t.SetIndexName(savedIndex);
  return stored;
}

enum class TTxChange { Insert, EditKey, Delete, Blob, Autoinc };
enum class TTxEnd { Commit, Rollback };
// Memory: a transaction of the in-memory database alone. Beside: the file's database in a
// transaction too, both changed. FileOnly: only the file's database in a transaction; the
// memory table is changed beside it, outside any.
enum class TTxMode { Memory, Beside, FileOnly };

const char* Name(TTxChange c) {
  switch (c) {
    case TTxChange::Insert: return "Insert";
    case TTxChange::EditKey: return "EditKey";
    case TTxChange::Delete: return "Delete";
    case TTxChange::Blob: return "Blob";
    case TTxChange::Autoinc: return "Autoinc";
  }
  return "?";
}

using TTxParam = std::tuple<TTxChange, TTxEnd, TTxMode>;

std::string ParamName(const ::testing::TestParamInfo<TTxParam>& info) {
  const auto [change, end, mode] = info.param;
  return std::string(Name(change)) + (end == TTxEnd::Commit ? "Commit" : "Rollback") +
         (mode == TTxMode::Memory ? "Memory" : mode == TTxMode::Beside ? "Beside" : "FileOnly");
}

// One table, in memory or on the file, with its model.
struct TTxSide {
  TQorTable table;
  TQorTable other;  // a second cursor on the same table, in the order of K
  TTxRows rows;
  int64_t lastAutoinc = 0;

  void Create(const std::string& database, const std::string& name) {
    table.SetDatabaseName(database);
    table.SetTableName(name);
    table.AdvFieldDefs().Add("ID", aftAutoInc, 0, true);
    table.AdvFieldDefs().Add("K", aftInteger);
    table.AdvFieldDefs().Add("Name", aftString, 30);
    table.AdvFieldDefs().Add("Note", aftMemo);
    table.AdvIndexDefs().Add("PK", "ID", db::ixPrimary);
    table.AdvIndexDefs().Add("ByK", "K", 0);
    table.AdvIndexDefs().Add("ByName", "Name", db::ixCaseInsensitive);
    table.CreateTable();
    table.Open();
    for (int i = 0; i < 6; ++i) Insert(10 * (i % 3), "Row " + std::to_string(i), i == 2 ? LongNote(i) : "n");
    other.SetDatabaseName(database);
    other.SetTableName(name);
    other.Open();
    other.SetIndexName("ByK");
    other.First();
  }
  void Drop() {
    other.Close();
    table.Close();
    table.DeleteTable();
  }
  int64_t Insert(int k, const std::string& name, const std::string& note) {
    table.Append();
    table.FieldByName("K").SetAsInteger(k);
    table.FieldByName("Name").SetAsString(name);
    if (!note.empty()) table.FieldByName("Note").SetAsString(note);
    table.Post();
    const int64_t id = table.FieldByName("ID").AsLargeInt();
    rows[id] = {id, k, name, note};
    lastAutoinc = id;
    return id;
  }
  void Edit(int64_t id, const std::function<void()>& set) {
    table.SetIndexName("PK");
    ASSERT_TRUE(table.FindKey({rtl::Variant(id)})) << id;
    table.Edit();
    set();
    table.Post();
    rows[id] = ReadRow(table);
  }
  void Change(TTxChange change) {
    switch (change) {
      case TTxChange::Insert:
        Insert(15, "inserted", LongNote(99));
        break;
      case TTxChange::EditKey:
        Edit(2, [&] {
          table.FieldByName("K").SetAsInteger(-5);
          table.FieldByName("Name").SetAsString("aaa first now");
        });
        break;
      case TTxChange::Delete:
        table.SetIndexName("PK");
        ASSERT_TRUE(table.FindKey({rtl::Variant(int64_t(4))}));
        table.Delete();
        rows.erase(4);
        break;
      case TTxChange::Blob:
        Edit(3, [&] { table.FieldByName("Note").SetAsString(LongNote(7)); });
        Edit(1, [&] { table.FieldByName("Note").Clear(); });
        break;
      case TTxChange::Autoinc: {
        table.Append();
        table.FieldByName("ID").SetAsInteger(100);
        table.FieldByName("K").SetAsInteger(7);
        table.FieldByName("Name").SetAsString("given 100");
        table.Post();
        rows[100] = {100, 7, "given 100", ""};
        lastAutoinc = 100;
        EXPECT_EQ(Insert(8, "after 100", ""), 101);
        break;
      }
    }
  }
  void Check(const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(CheckAgreement(table, table.DatabaseName() == "MEMORY"), rows);
    EXPECT_EQ(table.LastAutoincValue("ID"), lastAutoinc);
    // The second cursor sees the same rows in its order.
    std::vector<int> ks;
    for (other.First(); !other.Eof(); other.Next()) ks.push_back(other.FieldByName("K").AsInteger());
    EXPECT_EQ(ks.size(), rows.size());
    EXPECT_TRUE(std::is_sorted(ks.begin(), ks.end()));
  }
};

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
  memory.Change(change);
  if (mode != TTxMode::Memory) disk.Change(change);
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
    side->Edit(side->rows.begin()->first,
               [&] { side->table.FieldByName("K").SetAsInteger(99); });
    side->Check("after a later edit");
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, MemoryTransactionTest,
                         ::testing::Combine(::testing::Values(TTxChange::Insert, TTxChange::EditKey,
                                                              TTxChange::Delete, TTxChange::Blob,
                                                              TTxChange::Autoinc),
                                            ::testing::Values(TTxEnd::Commit, TTxEnd::Rollback),
                                            ::testing::Values(TTxMode::Memory, TTxMode::Beside,
                                                              TTxMode::FileOnly)),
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
    EXPECT_GE(rtl::CompareText(names[i - 1], names[i]), 0) << names[i - 1] << " before " << names[i];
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
                           return std::string(info.param == TTxEnd::Commit ? "Commit"
                                                                           : "Rollback");
                         });

}  // namespace memtx
}  // namespace qor
