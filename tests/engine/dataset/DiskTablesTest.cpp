// Tables of a database file through local sessions and cursors: the file and its tables made,
// opened, emptied, renamed and deleted; records with BLOBs and indexes posted, changed and
// deleted; transactions committed and rolled back; every change read back by a fresh session.
// Two database objects on one file (two handles, whose byte locks conflict as two programs'
// do) share the table list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/QorErrors.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"
#include "engine/dataset/Table.h"
#include "engine/storage/DiskTables.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Text.h"
#include "tests/engine/dataset/OpenCursor.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Worker.h"

namespace qor {
namespace {

int NativeError(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQorException& e) {
    return e.NativeError();
  }
  return 0;
}

// A session on the file; sessions of different names get database objects of their own.
std::unique_ptr<TQorLocalSession> Connect(const std::string& file, const std::string& name,
                                          bool multiUser = true) {
  auto s = std::make_unique<TQorLocalSession>();
  s->DatabaseName = name;
  s->DatabaseFileName = file;
  s->SessionName = name;
  s->MultiUser = multiUser;
  s->SetConnected(true);
  return s;
}

void CreateFile(const std::string& file, int32_t maxSessions = 16) {
  TQorLocalSession s;
  s.DatabaseName = "CREATE";
  s.DatabaseFileName = file;
  s.SessionName = "CREATE";
  s.MaxSessionCount = maxSessions;
  s.PageSize = 4096;
  s.PageCountInExtent = 8;
  s.CreateDatabase();
}

// ID integer, NAME string(20), SEQ autoincrement, DATA BLOB; unique index BYID, index BYNAME.
void CreatePeople(TQorLocalSession& session, const std::string& table) {
  TQorLocalCursor c(&session);
  c.TableName = table;
  TQorFieldDefs defs;
  testing_cursor::AddField(defs, "ID", aftInteger);
  testing_cursor::AddField(defs, "NAME", aftString, 20);
  testing_cursor::AddField(defs, "SEQ", aftAutoInc);
  testing_cursor::AddField(defs, "DATA", aftBlob);
  TQorIndexDefs indexes;
  testing_cursor::AddIndex(indexes, "BYID", "ID", "ASC", "CASE", true);
  testing_cursor::AddIndex(indexes, "BYNAME", "NAME");
  TQorConstraintDefs constraints;
  c.CreateTable(defs, indexes, constraints);
}

// A BLOB value that tells its row and size apart from any other.
std::string Payload(int32_t id, size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((id * 31 + i * 7 + i / 251) & 0xFF);
  return s;
}

using testing_cursor::TNoSleep;
using testing_cursor::TOpenCursor;

TQorDiskTableData& TableOf(TQorLocalSession& session, TOpenCursor& c) {
  auto* t = dynamic_cast<TQorDiskTableData*>(session.DatabaseData()->FindTableData(*c.Cursor));
  if (t == nullptr) throw std::runtime_error("no disk table object");
  return *t;
}

// Leaves the table's most-updated state saying 999 records, as a half-written state would.
void ClaimNineHundredNinetyNineRecords(TQorLocalSession& session, TOpenCursor& c) {
  TQorDiskTableData& table = TableOf(session, c);
  table.DiskRecords().RecordCount = 999;
  table.SaveMostUpdated(session.SessionID);
  table.ApplyChanges(session.SessionID, false);
}

// Opens the table asking for its repair and gives its record count then.
int64_t RepairOpenCount(TQorLocalSession& session, const std::string& name) {
  TOpenCursor c(session, name, false, true);
  return c.Cursor->GetRecordCount();
}

class DiskTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir / "base.qdb";
    CreateFile(file);
  }
  testsupport::ScratchDir dir;
  std::string file;
  TNoSleep noSleep;
};

// The same behaviour whether the file is opened by one program alone or shared.
class DiskTablesModeTest : public DiskTablesTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool mu = GetParam();
};
INSTANTIATE_TEST_SUITE_P(Modes, DiskTablesModeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MultiUser" : "SingleUser"; });

TEST_P(DiskTablesModeTest, RowsWithBlobsAndIndexesSurviveANewSession) {
  const std::string small = Payload(1, 300), large = Payload(2, 70000);
  {
    auto s = Connect(file, "A", mu);
    CreatePeople(*s, "PEOPLE");
    TOpenCursor c(*s, "PEOPLE");
    ASSERT_EQ(c.Insert(3, "Carla", small), 0);
    ASSERT_EQ(c.Insert(1, "Ana", large), 0);
    ASSERT_EQ(c.Insert(2, "Bruno"), 0);
    EXPECT_EQ(c.Cursor->GetRecordCount(), 3);
  }
  auto s = Connect(file, "B", mu);
  TOpenCursor c(*s, "PEOPLE");
  EXPECT_EQ(c.Cursor->GetRecordCount(), 3);
  auto rows = c.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], std::make_pair(std::string("Ana"), large));
  EXPECT_EQ(rows[2], std::make_pair(std::string("Bruno"), std::string()));
  EXPECT_EQ(rows[3], std::make_pair(std::string("Carla"), small));
  // Reading BLOBs row after row keeps no value cached.
  EXPECT_EQ(TableOf(*s, c).BlobManager()->CachedValueCount(), 0);
  EXPECT_EQ(c.IdsBy("BYID"), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(c.IdsBy("BYNAME"), (std::vector<int64_t>{1, 2, 3}));
  // The autoincrement column counted on across the sessions.
  ASSERT_TRUE(c.Find(2));
  EXPECT_EQ(c.Int(2), 3);

  // Update text and BLOB, delete a row; a third session sees exactly that.
  ASSERT_TRUE(c.Find(1));
  c.StartEdit();
  c.SetText(1, "Zélia");
  c.WriteBlob(small);
  c.Cursor->InternalPost(false);
  ASSERT_EQ(c.Cursor->ErrorCode, 0);
  ASSERT_TRUE(c.Find(3));
  c.Cursor->InternalDelete();
  ASSERT_EQ(c.Cursor->ErrorCode, 0);
  c.Cursor->CloseTable();
  s.reset();
  auto t = Connect(file, "C", mu);
  TOpenCursor d(*t, "PEOPLE");
  auto after = d.Rows();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1], std::make_pair(std::string("Zélia"), small));
  EXPECT_EQ(d.IdsBy("BYNAME"), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(d.Cursor->GetRecordCount(), 2);
}

// BLOBs around the page size, the temporary stream's memory limit and a few MB, each posted in
// a commit of its own: read back byte for byte at once and from a new session.
TEST_P(DiskTablesModeTest, BlobsOfManySizesReadBackWhole) {
  const std::vector<size_t> sizes = {1,        4095,           4096,     65537,
                                     1u << 20, (1u << 20) + 1, 4u << 20, (4u << 20) + 3};
  {
    auto s = Connect(file, "A", mu);
    CreatePeople(*s, "PEOPLE");
    TOpenCursor c(*s, "PEOPLE");
    for (size_t i = 0; i < sizes.size(); ++i) {
      const auto id = static_cast<int32_t>(i + 1);
      ASSERT_EQ(c.Insert(id, "n", Payload(id, sizes[i])), 0) << sizes[i];
      ASSERT_TRUE(c.Find(id));
      EXPECT_TRUE(c.Blob() == Payload(id, sizes[i])) << sizes[i];
    }
  }
  auto s = Connect(file, "B", mu);
  TOpenCursor c(*s, "PEOPLE");
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto id = static_cast<int32_t>(i + 1);
    ASSERT_TRUE(c.Find(id));
    EXPECT_TRUE(c.Blob() == Payload(id, sizes[i])) << sizes[i];
  }
}

TEST_P(DiskTablesModeTest, TableStructureOperations) {
  auto s = Connect(file, "A", mu);
  // No fields: refused, nothing listed.
  {
    TQorLocalCursor c(s.get());
    c.TableName = "EMPTYDEF";
    TQorFieldDefs none;
    TQorIndexDefs ni;
    TQorConstraintDefs nc;
    EXPECT_EQ(NativeError([&] { c.CreateTable(none, ni, nc); }), 20128);
  }
  EXPECT_FALSE(s->TableExists("EMPTYDEF"));
  CreatePeople(*s, "PEOPLE");
  {
    TOpenCursor c(*s, "PEOPLE");
    for (int i = 1; i <= 30; ++i)
      ASSERT_EQ(c.Insert(i, "n" + std::to_string(i), Payload(i, 500)), 0);
  }
  // Rename, then the old name is gone and the rows came along.
  {
    TQorLocalCursor c(s.get());
    c.TableName = "PEOPLE";
    c.RenameTable("PERSONS");
  }
  EXPECT_FALSE(s->TableExists("PEOPLE"));
  EXPECT_TRUE(s->TableExists("persons"));
  {
    TOpenCursor c(*s, "PERSONS");
    EXPECT_EQ(c.Cursor->GetRecordCount(), 30);
    EXPECT_EQ(c.Rows()[17].second, Payload(17, 500));
  }
  // Empty: no rows, autoincrement from the start again, indexes empty.
  {
    TQorLocalCursor c(s.get());
    c.TableName = "PERSONS";
    c.EmptyTable();
  }
  {
    TOpenCursor c(*s, "PERSONS");
    EXPECT_EQ(c.Cursor->GetRecordCount(), 0);
    EXPECT_TRUE(c.IdsBy("BYID").empty());
    ASSERT_EQ(c.Insert(5, "again", Payload(5, 100)), 0);
    ASSERT_TRUE(c.Find(5));
    EXPECT_EQ(c.Int(2), 1);
  }
  // Delete: unlisted, and its pages free for a new table of the same name.
  const uint64_t sizeBefore = std::filesystem::file_size(file);
  {
    TQorLocalCursor c(s.get());
    c.TableName = "PERSONS";
    c.DeleteTable();
  }
  EXPECT_FALSE(s->TableExists("PERSONS"));
  EXPECT_EQ(NativeError([&] { TOpenCursor c(*s, "PERSONS"); }), 30396);
  CreatePeople(*s, "PERSONS");
  {
    TOpenCursor c(*s, "PERSONS");
    EXPECT_EQ(c.Cursor->GetRecordCount(), 0);
  }
  EXPECT_LE(std::filesystem::file_size(file), sizeBefore);
  std::vector<std::string> list;
  s->GetTablesList(list);
  EXPECT_EQ(list, std::vector<std::string>{"PERSONS"});
}

TEST_P(DiskTablesModeTest, AForeignKeyIsRefusedAndCancelsTheCreation) {
  auto s = Connect(file, "A", mu);
  TQorLocalCursor c(s.get());
  c.TableName = "FK";
  TQorFieldDefs defs;
  TQorFieldDef& id = defs.AddCreated();
  id.Name = "ID";
  id.SetFieldDefDataType(aftInteger, 0);
  TQorIndexDefs indexes;
  TQorConstraintDefs constraints;
  TQorConstraintDefNotNull& fk = constraints.AddNotNull();
  fk.ConstraintType = ctFK;
  fk.SetNames("ID", "FK", "");
  EXPECT_EQ(NativeError([&] { c.CreateTable(defs, indexes, constraints); }), 30040);
  EXPECT_FALSE(s->TableExists("FK"));
  // The file took nothing of it: a table made next is whole.
  CreatePeople(*s, "OK");
  TOpenCursor t(*s, "OK");
  EXPECT_EQ(t.Insert(1, "one"), 0);
}

TEST_P(DiskTablesModeTest, RollbackRestoresRowsCountsAndAutoincrementsCommitKeepsThem) {
  auto s = Connect(file, "A", mu);
  CreatePeople(*s, "PEOPLE");
  TOpenCursor c(*s, "PEOPLE");
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(c.Insert(i, "base", Payload(i, 2000)), 0);
  const auto before = c.Rows();
  s->StartTransaction();
  for (int i = 10; i <= 40; ++i) ASSERT_EQ(c.Insert(i, "tx", Payload(i, 6000)), 0);
  ASSERT_TRUE(c.Find(2));
  c.StartEdit();
  c.SetText(1, "changed");
  c.WriteBlob(Payload(99, 9000));
  c.Cursor->InternalPost(false);
  ASSERT_TRUE(c.Find(1));
  c.Cursor->InternalDelete();
  EXPECT_EQ(c.Cursor->GetRecordCount(), 33);
  s->Rollback();
  EXPECT_EQ(c.Cursor->GetRecordCount(), 3);
  EXPECT_EQ(c.Rows(), before);
  EXPECT_EQ(c.IdsBy("BYID"), (std::vector<int64_t>{1, 2, 3}));
  // The table's counter went back too: the next row takes 4.
  ASSERT_EQ(c.Insert(4, "after", Payload(4, 10)), 0);
  ASSERT_TRUE(c.Find(4));
  EXPECT_EQ(c.Int(2), 4);

  s->StartTransaction();
  ASSERT_EQ(c.Insert(5, "kept", Payload(5, 5000)), 0);
  s->Commit(true);
  c.Cursor->CloseTable();
  // A second program alone on the file may write it only once the first has left.
  auto t = mu ? Connect(file, "B", mu) : nullptr;
  s.reset();
  if (!t) t = Connect(file, "B", mu);
  TOpenCursor d(*t, "PEOPLE");
  const auto rows = d.Rows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows.at(5).second, Payload(5, 5000));
  ASSERT_EQ(d.Insert(6, "next"), 0);
  ASSERT_TRUE(d.Find(6));
  EXPECT_EQ(d.Int(2), 6);
}

TEST_F(DiskTablesTest, TwoDatabaseObjectsOnOneFileShareTheTableList) {
  auto a = Connect(file, "A");
  auto b = Connect(file, "B");
  ASSERT_NE(a->DatabaseData(), b->DatabaseData());
  // Interleaved creations: each object reads the list again before it adds to it.
  for (int i = 0; i < 6; ++i) CreatePeople(i % 2 ? *a : *b, "T" + std::to_string(i));
  std::vector<std::string> la, lb;
  a->GetTablesList(la);
  b->GetTablesList(lb);
  EXPECT_EQ(la.size(), 6u);
  EXPECT_EQ(la, lb);
  // A table made by one object opens through the other, rows and all.
  {
    TOpenCursor c(*a, "T0");
    ASSERT_EQ(c.Insert(1, "from a", Payload(1, 4000)), 0);
  }
  {
    TOpenCursor c(*b, "T0");
    EXPECT_EQ(c.Rows()[1].second, Payload(1, 4000));
  }
  // Renames and deletions by one are seen by the other.
  {
    TQorLocalCursor c(b.get());
    c.TableName = "T1";
    c.RenameTable("RENAMED");
    TQorLocalCursor d(b.get());
    d.TableName = "T2";
    d.DeleteTable();
  }
  EXPECT_TRUE(a->TableExists("RENAMED"));
  EXPECT_FALSE(a->TableExists("T1"));
  EXPECT_FALSE(a->TableExists("T2"));
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

TEST_F(DiskTablesTest, DeletingATableAnotherOpenerHasOpenFailsAndLeavesItWhole) {
  auto a = Connect(file, "A");
  auto b = Connect(file, "B");
  CreatePeople(*a, "PEOPLE");
  CreatePeople(*a, "OTHER");
  {
    TOpenCursor c(*a, "PEOPLE");
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(c.Insert(i, "p", Payload(i, 3000)), 0);
  }
  std::vector<std::string> before;
  a->GetTablesList(before);
  const uint64_t sizeBefore = std::filesystem::file_size(file);
  {
    TOpenCursor held(*b, "PEOPLE");  // the other database object keeps it open
    TQorLocalCursor c(a.get());
    c.TableName = "PEOPLE";
    EXPECT_EQ(NativeError([&] { c.DeleteTable(); }), 20208);
    EXPECT_FALSE(c.Exclusive);
    std::vector<std::string> after;
    a->GetTablesList(after);
    EXPECT_EQ(after, before);
    // Still whole for both, and the system session of the refused delete left nothing behind:
    // the other table can be dropped and a new one made at once.
    EXPECT_EQ(held.Rows().size(), 5u);
    TQorLocalCursor other(a.get());
    other.TableName = "OTHER";
    other.DeleteTable();
    CreatePeople(*a, "NEW");
    // An exclusive open, emptying and renaming are refused the same way.
    EXPECT_EQ(NativeError([&] { TOpenCursor x(*a, "PEOPLE", true); }), 20208);
    TQorLocalCursor e(a.get());
    e.TableName = "PEOPLE";
    EXPECT_EQ(NativeError([&] { e.EmptyTable(); }), 20208);
    EXPECT_EQ(NativeError([&] { e.RenameTable("PERSONS"); }), 20208);
    EXPECT_TRUE(a->TableExists("PEOPLE"));
    EXPECT_EQ(held.Rows().size(), 5u);
  }
  EXPECT_LE(std::filesystem::file_size(file), sizeBefore + 64 * 4096);
  {
    TOpenCursor c(*a, "PEOPLE");
    EXPECT_EQ(c.Rows()[4].second, Payload(4, 3000));
  }
  // Once the other closed it, the delete goes through.
  TQorLocalCursor c(a.get());
  c.TableName = "PEOPLE";
  c.DeleteTable();
  EXPECT_FALSE(b->TableExists("PEOPLE"));
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

TEST_P(DiskTablesModeTest, AChangeFailingPartWayIsNotCommittedLater) {
  auto s = Connect(file, "A", mu);
  CreatePeople(*s, "PEOPLE");
  {
    TOpenCursor c(*s, "PEOPLE");
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(c.Insert(i, "n" + std::to_string(i)), 0);
    ASSERT_TRUE(c.Find(2));
    // An update whose old key is not in the second index: the first index has already given
    // up its entry when the second refuses.
    std::memcpy(c.Edit, c.Current, static_cast<size_t>(c.Cursor->RecordBufferSize));
    c.Cursor->CurrentRecordBuffer = c.Edit;
    c.SetText(1, "ghost");
    c.Cursor->CurrentRecordBuffer = c.Current;
    c.SetInt(0, 20);
    c.SetText(1, "zz");
    EXPECT_NE(NativeError([&] { TableOf(*s, c).UpdateRecord(*c.Cursor); }), 0);
    // The next change commits on its own.
    ASSERT_EQ(c.Insert(4, "n4", Payload(4, 3000)), 0);
  }
  // Another object reads what was stored (a single-user holder has to leave first).
  if (!mu) s.reset();
  auto t = Connect(file, "B", mu);
  s.reset();
  TOpenCursor c(*t, "PEOPLE");
  EXPECT_EQ(c.IdsBy("BYID"), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(c.IdsBy("BYNAME"), (std::vector<int64_t>{1, 2, 3, 4}));
  ASSERT_TRUE(c.Find(2));
  EXPECT_EQ(c.Text(1), "n2");
  EXPECT_EQ(c.Cursor->GetRecordCount(), 4);
}

TEST_P(DiskTablesModeTest, ATableWhoseRecordCountDisagreesIsRepairedOnOpen) {
  auto s = Connect(file, "A", mu);
  CreatePeople(*s, "PEOPLE");
  {
    TOpenCursor c(*s, "PEOPLE");
    for (int i = 1; i <= 120; ++i) ASSERT_EQ(c.Insert(i, "r", Payload(i, 200)), 0);
    ClaimNineHundredNinetyNineRecords(*s, c);
  }
  {
    TOpenCursor c(*s, "PEOPLE");
    EXPECT_EQ(c.Cursor->GetRecordCount(), 999);
  }
  EXPECT_EQ(RepairOpenCount(*s, "PEOPLE"), 120);
  auto t = mu ? Connect(file, "B", mu) : nullptr;
  s.reset();
  if (!t) t = Connect(file, "B", mu);
  TOpenCursor c(*t, "PEOPLE");
  EXPECT_EQ(c.Cursor->GetRecordCount(), 120);
  EXPECT_EQ(c.Rows().size(), 120u);
  ASSERT_EQ(c.Insert(121, "after"), 0);
  EXPECT_EQ(c.Cursor->GetRecordCount(), 121);
}

// A repair of a table another program has open waits for the table: the rebuilt record page
// index takes new pages and gives the old ones back, and the other program, which opened the
// table on the old ones, would go on adding its rows there, where no later reader looks. The
// open asking for the repair is refused (20208) and the table left as it is; once the other
// program lets go, the repair goes through and every row of both is read.
TEST_F(DiskTablesTest, ARepairWaitsUntilNoOtherProgramHasTheTable) {
  {
    auto s = Connect(file, "A");
    CreatePeople(*s, "PEOPLE");
    TOpenCursor c(*s, "PEOPLE");
    for (int i = 1; i <= 120; ++i) ASSERT_EQ(c.Insert(i, "a"), 0);
    ClaimNineHundredNinetyNineRecords(*s, c);
  }
  testsupport::WorkerProcess w({TRELM_ENGINE_WORKER});
  w.Ok("open " + file);
  w.Ok("use PEOPLE");
  {
    auto s = Connect(file, "A");
    EXPECT_EQ(NativeError([&] { RepairOpenCount(*s, "PEOPLE"); }), 20208);
  }
  std::string batch;
  for (int i = 121; i <= 400; ++i) batch += "insert PEOPLE ID=" + std::to_string(i) + " NAME=b\n";
  w.Send(batch.substr(0, batch.size() - 1));
  for (int i = 121; i <= 400; ++i) ASSERT_EQ(w.ReadLine(), "ok code=0 SEQ=" + std::to_string(i));
  w.Ok("close");
  auto s = Connect(file, "A");
  EXPECT_EQ(RepairOpenCount(*s, "PEOPLE"), 400);
  TOpenCursor c(*s, "PEOPLE");
  EXPECT_EQ(c.Cursor->GetRecordCount(), 400);
  EXPECT_EQ(c.Rows().size(), 400u);
  EXPECT_EQ(c.IdsBy("BYID").size(), 400u);
}

// A repair's rebuild commits its pages, and so would commit the changes of a transaction the
// session has open, which its rollback could then no longer take back. Inside a transaction the
// open asking for it is refused (41303); after the transaction it goes through.
TEST_F(DiskTablesTest, ARepairIsRefusedInsideATransaction) {
  auto s = Connect(file, "A");
  CreatePeople(*s, "PEOPLE");
  CreatePeople(*s, "OTHER");
  {
    TOpenCursor c(*s, "PEOPLE");
    for (int i = 1; i <= 20; ++i) ASSERT_EQ(c.Insert(i, "a"), 0);
    ClaimNineHundredNinetyNineRecords(*s, c);
  }
  s->StartTransaction();
  {
    TOpenCursor o(*s, "OTHER");
    ASSERT_EQ(o.Insert(1, "in transaction"), 0);
  }
  EXPECT_EQ(NativeError([&] { RepairOpenCount(*s, "PEOPLE"); }), 41303);
  s->Rollback();
  {
    TOpenCursor o(*s, "OTHER");
    EXPECT_EQ(o.Cursor->GetRecordCount(), 0);
    EXPECT_TRUE(o.Rows().empty());
  }
  EXPECT_EQ(RepairOpenCount(*s, "PEOPLE"), 20);
}

// Two database objects on one file stand for two programs.
TEST_F(DiskTablesTest, AnotherOpenerSeesOnlyCommittedRowsAndLockedRecordsAndTables) {
  auto a = Connect(file, "A");
  auto b = Connect(file, "B");
  CreatePeople(*a, "PEOPLE");
  TOpenCursor ca(*a, "PEOPLE");
  TOpenCursor cb(*b, "PEOPLE");
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(ca.Insert(i, "base"), 0);
  EXPECT_EQ(cb.Cursor->GetRecordCount(), 3);
  a->StartTransaction();
  ASSERT_EQ(ca.Insert(10, "uncommitted", Payload(10, 9000)), 0);
  EXPECT_EQ(ca.Cursor->GetRecordCount(), 4);
  EXPECT_EQ(cb.Cursor->GetRecordCount(), 3);
  EXPECT_EQ(cb.Rows().count(10), 0u);
  a->Commit(true);
  EXPECT_EQ(cb.Cursor->GetRecordCount(), 4);
  EXPECT_EQ(cb.Rows().at(10).second, Payload(10, 9000));

  // A record one edits is locked for the other.
  ASSERT_TRUE(ca.Find(2));
  ca.StartEdit();
  ASSERT_EQ(ca.Cursor->ErrorCode, 0);
  ASSERT_TRUE(cb.Find(2));
  EXPECT_TRUE(cb.Cursor->IsRecordLocked());
  cb.StartEdit();
  EXPECT_EQ(cb.Cursor->ErrorCode, -12);
  ca.SetText(1, "edited");
  ca.Cursor->InternalPost(false);
  ASSERT_EQ(ca.Cursor->ErrorCode, 0);
  ASSERT_TRUE(cb.Find(2));
  EXPECT_FALSE(cb.Cursor->IsRecordLocked());
  EXPECT_EQ(cb.Text(1), "edited");
  cb.StartEdit();
  EXPECT_EQ(cb.Cursor->ErrorCode, 0);
  cb.Cursor->InternalCancel(false);

  // While one holds the table for writing, the other's reads answer grrError or "Table is
  // locked"; while one has it open exclusively, the other cannot open it.
  TOpenCursor& reader = cb;
  ASSERT_TRUE(ca.Cursor->LockTable(ltRW, 1, 0, false));
  reader.Cursor->InternalFirst();
  EXPECT_EQ(reader.Cursor->GetRecordBuffer(grmNext), grrError);
  EXPECT_EQ(NativeError([&] { reader.Cursor->GetRecordCount(); }), 20220);
  ASSERT_TRUE(ca.Cursor->UnlockTable(ltRW, false));
  CreatePeople(*a, "SOLO");
  {
    TOpenCursor solo(*a, "SOLO", true);
    EXPECT_EQ(NativeError([&] { TOpenCursor other(*b, "SOLO"); }), 20209);
  }
  TOpenCursor other(*b, "SOLO");
  reader.Cursor->InternalFirst();
  EXPECT_EQ(reader.Cursor->GetRecordBuffer(grmNext), grrOK);
}

// A session that goes while it still holds table locks (left by a clean-up that did not let
// them go) lets them go: another program is not refused for them while the database object stays
// open for its other sessions, and the next session given its number holds nothing.
TEST_F(DiskTablesTest, LocksASessionStillHoldsGoWhenItDisconnects) {
  auto a = Connect(file, "A");
  CreatePeople(*a, "PEOPLE");
  {
    TOpenCursor c(*a, "PEOPLE");
    ASSERT_EQ(c.Insert(1, "one"), 0);
  }
  auto b = Connect(file, "B");
  struct TCase {
    const char* name;
    std::function<void(TOpenCursor&)> leave;
  };
  const TCase cases[] = {
      {"a write lock", [](TOpenCursor& c) { ASSERT_TRUE(c.Cursor->LockTable(ltRW, 1, 0, false)); }},
      {"a shared lock", [](TOpenCursor& c) { ASSERT_TRUE(c.Cursor->LockTable(ltS, 1, 0, false)); }},
      {"an exclusive lock",
       [](TOpenCursor& c) { ASSERT_TRUE(c.Cursor->LockTable(ltX, 1, 0, false)); }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    auto gone = Connect(file, "A");
    const TQorSessionID number = gone->SessionID;
    {
      TOpenCursor c(*gone, "PEOPLE");
      k.leave(c);
      if (HasFatalFailure()) return;
    }
    auto* object = dynamic_cast<TQorDiskDatabaseData*>(gone->DatabaseData());
    ASSERT_NE(object, nullptr);
    ASSERT_NE(object->TableLockManager(), nullptr);
    ASSERT_GT(object->TableLockManager()->SessionLockList(number).Count(), 0);
    gone->SetConnected(false);
    // Another program writes the table and locks it whole.
    {
      TOpenCursor other(*b, "PEOPLE");
      EXPECT_EQ(other.Insert(100, "other"), 0);
      EXPECT_TRUE(other.Cursor->LockTable(ltX, 1, 0, false));
      EXPECT_TRUE(other.Cursor->UnlockTable(ltX, false));
    }
    // The next session of this object gets the number with nothing held.
    auto next = Connect(file, "A");
    EXPECT_EQ(next->SessionID, number);
    EXPECT_EQ(object->TableLockManager()->SessionLockList(number).Count(), 0);
    {
      TOpenCursor c(*next, "PEOPLE");
      EXPECT_EQ(c.Cursor->GetRecordCount(), 2);
      ASSERT_TRUE(c.Find(100));
      c.Cursor->InternalDelete();
      EXPECT_EQ(c.Cursor->ErrorCode, 0);
    }
  }
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// The database and table components on a file of their own making.
TEST(DiskTablesComponentsTest, ADatabaseComponentMakesOpensAndServesAFile) {
  TNoSleep noSleep;
  testsupport::ScratchDir dir;
  for (bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser);
    const std::string file = dir / (multiUser ? "multi.qdb" : "single.qdb");
    TQorDatabase database;
    database.SetDatabaseName(multiUser ? "MULTIFILE" : "SINGLEFILE");
    database.SetDatabaseFileName(file);
    database.MultiUser = multiUser;
    database.MaxConnections = 20;
    database.CreateDatabase();
    database.Open();
    ASSERT_TRUE(database.Connected());
    EXPECT_EQ(database.GetDBFileConnectionsCount(), multiUser ? 1 : 20);
    {
      TQorTable table;
      table.SetDatabaseName(database.DatabaseName());
      table.SetTableName("CIDADES");
      table.AdvFieldDefs().Add("ID", aftInteger, 0, true);
      table.AdvFieldDefs().Add("NOME", aftString, 40);
      table.AdvIndexDefs().Add("PK", "ID", db::ixPrimary);
      table.CreateTable();
      table.Open();
      const char* names[] = {"Curitiba", "São Paulo", "Ijuí", "Maceió"};
      for (int i = 0; i < 4; ++i) {
        table.Append();
        table.FieldByName("ID").SetAsInteger(4 - i);
        table.FieldByName("NOME").SetAsString(names[i]);
        table.Post();
      }
      table.Close();
    }
    database.Close();
    database.Open();
    TQorTable again;
    again.SetDatabaseName(database.DatabaseName());
    again.SetTableName("CIDADES");
    again.SetIndexName("PK");
    again.Open();
    EXPECT_EQ(again.RecordCount(), 4);
    again.First();
    EXPECT_EQ(again.FieldByName("NOME").AsString(), "Maceió");
    again.Close();
    database.Close();
  }
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

TEST_P(DiskTablesModeTest, EmptyingAndDeletingGiveTheBlobPagesBack) {
  auto s = Connect(file, "A", mu);
  auto fill = [&](const std::string& table) {
    TOpenCursor c(*s, table);
    for (int i = 1; i <= 40; ++i) ASSERT_EQ(c.Insert(i, "b", Payload(i, i % 2 ? 20000 : 900)), 0);
  };
  CreatePeople(*s, "BLOBS");
  fill("BLOBS");
  const uint64_t full = std::filesystem::file_size(file);
  {
    TQorLocalCursor c(s.get());
    c.TableName = "BLOBS";
    c.EmptyTable();
  }
  fill("BLOBS");
  EXPECT_LE(std::filesystem::file_size(file), full + 8 * 4096);
  {
    TQorLocalCursor c(s.get());
    c.TableName = "BLOBS";
    c.DeleteTable();
  }
  CreatePeople(*s, "AGAIN");
  fill("AGAIN");
  EXPECT_LE(std::filesystem::file_size(file), full + 8 * 4096);
  TOpenCursor c(*s, "AGAIN");
  EXPECT_EQ(c.Rows().at(7).second, Payload(7, 20000));
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

TEST_F(DiskTablesTest, TheTableListIsReadAndChangedOnlyUnderTheTablesByte) {
  auto a = Connect(file, "A");
  auto b = Connect(file, "B");
  CreatePeople(*a, "FIRST");
  auto& holder = dynamic_cast<TQorDiskDatabaseData&>(*b->DatabaseData());
  holder.LockTables();
  std::vector<std::string> list;
  EXPECT_EQ(NativeError([&] { a->GetTablesList(list); }), 20210);
  EXPECT_EQ(NativeError([&] { CreatePeople(*a, "SECOND"); }), 20210);
  EXPECT_EQ(NativeError([&] { TOpenCursor c(*a, "FIRST"); }), 20210);
  holder.UnlockTables();
  list.clear();
  a->GetTablesList(list);
  EXPECT_EQ(list, std::vector<std::string>{"FIRST"});
  CreatePeople(*a, "SECOND");
  TOpenCursor c(*b, "SECOND");
  EXPECT_EQ(c.Insert(1, "ok"), 0);
}

// Another program takes the tables byte back to back, letting it go only for a moment each
// time, until the waiting program is done (however long its four seconds of waiting last on a
// busy machine). Polling every 20 ms would almost never find it free; the waiting mark gives the
// waiting program its turn at the next release.
TEST_F(DiskTablesTest, AProgramTakingTheTablesByteBackToBackLetsAWaitingOneHaveItsTurn) {
  auto a = Connect(file, "A");
  auto b = Connect(file, "B");
  CreatePeople(*a, "FIRST");
  auto& busy = dynamic_cast<TQorDiskDatabaseData&>(*b->DatabaseData());
  // Real pauses for this test: the turns are taken between two threads.
  auto saved = rtl::SetSleeper(nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::exception_ptr failure;
  busy.LockTables();
  std::thread other([&] {
    try {
      // A backstop only: the test ends the rounds once the other program's create returns.
      const int64_t until = rtl::GetClock().MonotonicMs() + 300000;
      while (!done && rtl::GetClock().MonotonicMs() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        busy.UnlockTables();
        busy.LockTables();
        ++rounds;
      }
      busy.UnlockTables();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  const int code = NativeError([&] { CreatePeople(*a, "SECOND"); });
  done = true;
  other.join();
  rtl::SetSleeper(std::move(saved));
  if (failure) std::rethrow_exception(failure);
  EXPECT_EQ(code, 0);
  EXPECT_GT(rounds.load(), 0);
  std::vector<std::string> list;
  a->GetTablesList(list);
  EXPECT_EQ(list, (std::vector<std::string>{"FIRST", "SECOND"}));
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

TEST_F(DiskTablesTest, SessionsOfBothModesMeetAsTheFileAllows) {
  auto shared = Connect(file, "A");
  EXPECT_FALSE(shared->ReadOnly);
  // A program alone on the file while another shares it: read-only, and a connection of the
  // file while it reads (it holds a session byte).
  auto alone = Connect(file, "B", false);
  EXPECT_TRUE(alone->ReadOnly);
  EXPECT_EQ(shared->GetDBFileConnectionsCount(), 2);
  // One database object serves one mode.
  TQorLocalSession other;
  other.DatabaseName = "A";
  other.DatabaseFileName = file;
  other.SessionName = "A";
  other.MultiUser = false;
  EXPECT_EQ(NativeError([&] { other.SetConnected(true); }), 20235);
  other.SetConnected(false);
  // Sessions of one object get slots of their own.
  auto second = Connect(file, "A");
  EXPECT_EQ(second->DatabaseData(), shared->DatabaseData());
  EXPECT_NE(second->SessionID, shared->SessionID);
  EXPECT_EQ(shared->GetDBFileConnectionsCount(), 3);
  alone.reset();
  EXPECT_EQ(shared->GetDBFileConnectionsCount(), 2);
}

// A single-user object made read-only by a shared session reads the file as a shared session
// does: every session of it holds a slot of its own, sees each commit of the shared session at
// once (rows, BLOBs, counts), and is kept out while a writer holds the table for its commit.
TEST_F(DiskTablesTest, ASingleUserReaderBesideSharedSessionsSeesTheirCommits) {
  auto shared = Connect(file, "A");
  CreatePeople(*shared, "PEOPLE");
  TOpenCursor a(*shared, "PEOPLE");
  ASSERT_EQ(a.Insert(1, "Ana", Payload(1, 5000)), 0);
  auto alone = Connect(file, "B", false);
  ASSERT_TRUE(alone->ReadOnly);
  EXPECT_FALSE(alone->MultiUser);
  auto second = Connect(file, "B", false);
  EXPECT_EQ(second->DatabaseData(), alone->DatabaseData());
  EXPECT_NE(second->SessionID, alone->SessionID);
  EXPECT_EQ(shared->GetDBFileConnectionsCount(), 3);
  TOpenCursor b(*alone, "PEOPLE"), c(*second, "PEOPLE");
  EXPECT_EQ(b.Cursor->GetRecordCount(), 1);

  ASSERT_EQ(a.Insert(2, "Bruno", Payload(2, 70000)), 0);
  ASSERT_TRUE(a.Find(1));
  a.StartEdit();
  a.WriteBlob(Payload(9, 300));
  a.Cursor->InternalPost(false);
  ASSERT_EQ(a.Cursor->ErrorCode, 0);
  for (TOpenCursor* r : {&b, &c}) {
    EXPECT_EQ(r->Cursor->GetRecordCount(), 2);
    const auto rows = r->Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows.at(1).second == Payload(9, 300));
    EXPECT_TRUE(rows.at(2).second == Payload(2, 70000));
  }
  ASSERT_TRUE(a.Find(2));
  a.Cursor->InternalDelete();
  ASSERT_EQ(a.Cursor->ErrorCode, 0);
  EXPECT_EQ(c.Cursor->GetRecordCount(), 1);
  EXPECT_FALSE(c.Find(2));

  // The read-write lock a shared writer holds for its commit keeps the reader out.
  ASSERT_TRUE(a.Cursor->LockTable(ltRW, 1, 0, true));
  EXPECT_NE(NativeError([&] { b.Cursor->GetRecordCount(); }), 0);
  ASSERT_TRUE(a.Cursor->UnlockTable(ltRW, false));
  EXPECT_EQ(b.Cursor->GetRecordCount(), 1);
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

TEST_P(DiskTablesModeTest, IndexesAddedOrDroppedAndFieldsRenamedAreStored) {
  {
    auto s = Connect(file, "A", mu);
    CreatePeople(*s, "PEOPLE");
    TOpenCursor c(*s, "PEOPLE");
    for (int i = 1; i <= 50; ++i) ASSERT_EQ(c.Insert(i, "n" + std::to_string(100 - i)), 0);
    TQorIndexDef byNameDesc;
    byNameDesc.Name = "BYNAMEDESC";
    byNameDesc.AssignByNames({"NAME"}, {"DESC"}, {"CASE"});
    c.Cursor->AddIndex(byNameDesc);
    c.Cursor->DeleteIndex("BYNAME");
    c.Cursor->CloseTable();
    TQorLocalCursor r(s.get());
    r.TableName = "PEOPLE";
    TQorFieldDefs f;
    TQorIndexDefs i;
    TQorConstraintDefs k;
    r.OpenTableByFieldDefs(f, i, k);
    r.RenameField("NAME", "NOME");
    r.CloseTable();
  }
  auto t = Connect(file, "B", mu);
  TOpenCursor c(*t, "PEOPLE");
  EXPECT_NE(c.Cursor->FieldDefs.GetFieldDefByName("NOME"), nullptr);
  EXPECT_EQ(c.Cursor->FieldDefs.GetFieldDefByName("NAME"), nullptr);
  EXPECT_EQ(c.Cursor->GetIndexDefs().GetIndexDefByName("BYNAME"), nullptr);
  const std::vector<int64_t> ids = c.IdsBy("BYNAMEDESC");
  ASSERT_EQ(ids.size(), 50u);
  EXPECT_EQ(ids.front(), 1);  // "n99"
  EXPECT_EQ(ids.back(), 50);  // "n50"
  ASSERT_EQ(c.Insert(51, "n00"), 0);
  EXPECT_EQ(c.IdsBy("BYNAMEDESC").back(), 51);
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

TEST_F(DiskTablesTest, APostOrDeleteWaitsOutAReaderAndIsRefusedWhenItStays) {
  auto a = Connect(file, "A");
  auto b = Connect(file, "B");
  CreatePeople(*a, "PEOPLE");
  TOpenCursor ca(*a, "PEOPLE");
  TOpenCursor cb(*b, "PEOPLE");
  ASSERT_EQ(cb.Insert(1, "one"), 0);
  ASSERT_TRUE(ca.Cursor->LockTable(ltS, 1, 0, false));  // a read that does not end
  EXPECT_EQ(cb.Insert(2, "two"), -13);
  ASSERT_TRUE(cb.Find(1));
  cb.Cursor->InternalDelete();
  EXPECT_EQ(cb.Cursor->ErrorCode, -13);
  ASSERT_TRUE(ca.Cursor->UnlockTable(ltS, false));
  EXPECT_EQ(cb.Insert(2, "two"), 0);
  ASSERT_TRUE(cb.Find(1));
  cb.Cursor->InternalDelete();
  EXPECT_EQ(cb.Cursor->ErrorCode, 0);
  EXPECT_EQ(ca.Rows().size(), 1u);
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// Transactions of two openers on one table, in turn: each starts from what the other committed.
TEST_F(DiskTablesTest, TransactionsTakingTurnsStartFromTheOthersCommit) {
  auto a = Connect(file, "A");
  auto b = Connect(file, "B");
  CreatePeople(*a, "PEOPLE");
  TOpenCursor ca(*a, "PEOPLE");
  TOpenCursor cb(*b, "PEOPLE");
  int next = 1;
  for (int round = 0; round < 4; ++round) {
    for (auto* side : {&ca, &cb}) {
      TQorLocalSession& s = side == &ca ? *a : *b;
      s.StartTransaction();
      for (int i = 0; i <= round; ++i, ++next)
        ASSERT_EQ(side->Insert(next, "r", Payload(next, 700)), 0);
      s.Commit(true);
    }
  }
  const size_t rows = static_cast<size_t>(next - 1);
  auto c = Connect(file, "C");
  TOpenCursor cc(*c, "PEOPLE");
  EXPECT_EQ(cc.Cursor->GetRecordCount(), static_cast<int64_t>(rows));
  EXPECT_EQ(cc.Rows().size(), rows);
  EXPECT_EQ(cc.IdsBy("BYID").size(), rows);
  // The autoincrement column counted every row once.
  ASSERT_TRUE(cc.Find(static_cast<int32_t>(rows)));
  EXPECT_EQ(cc.Int(2), static_cast<int64_t>(rows));
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

TEST_P(DiskTablesModeTest, AStoreThatFailsLeavesTheBufferReadyToTryAgain) {
  auto s = Connect(file, "A", mu);
  CreatePeople(*s, "PEOPLE");
  {
    TOpenCursor c(*s, "PEOPLE");
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(c.Insert(i, "n", Payload(i, 5000)), 0);
    ASSERT_TRUE(c.Find(3));
    const TQorPageItemID gone = c.Cursor->CurrentRecordID;
    c.Cursor->InternalDelete();
    ASSERT_EQ(c.Cursor->ErrorCode, 0);
    ASSERT_TRUE(c.Find(2));
    const TQorPageItemID two = c.Cursor->CurrentRecordID;
    std::memcpy(c.Edit, c.Current, static_cast<size_t>(c.Cursor->RecordBufferSize));
    c.WriteBlob(Payload(77, 12000));
    c.Cursor->ClearBLOBStreams(true);
    // Stored against a record that is no longer there: refused after the new value was
    // written and the old one deleted, all of it taken back.
    c.Cursor->CurrentRecordID = gone;
    EXPECT_FALSE(TableOf(*s, c).UpdateRecord(*c.Cursor));
    // The same buffer stored again where it belongs.
    c.Cursor->CurrentRecordID = two;
    EXPECT_TRUE(TableOf(*s, c).UpdateRecord(*c.Cursor));
  }
  // Another object reads what was stored (a single-user holder has to leave first).
  if (!mu) s.reset();
  auto t = Connect(file, "B", mu);
  s.reset();
  TOpenCursor c(*t, "PEOPLE");
  const auto rows = c.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at(1).second, Payload(1, 5000));
  EXPECT_EQ(rows.at(2).second, Payload(77, 12000));
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// A keyed search on BYID as the table component makes it: the record found read into the
// cursor's current buffer. The name found, or "<none>".
std::string NameByKey(TOpenCursor& c, int32_t id) {
  uint8_t* key = c.Cursor->AllocateKeyRecordBuffer();
  c.Cursor->InternalInitKeyBuffer(key);
  TQorVariant v;
  v.SetAsInteger(id);
  c.Cursor->SetFieldValue(v, 0, true, key);
  uint8_t* header = key + c.Cursor->KeyOffset;
  header[0] = 1;
  header[1] = 0;
  const int32_t one = 1;
  std::memcpy(header + 2, &one, 4);
  c.Cursor->KeyBuffer = key;
  c.Cursor->KeyFieldCount = 1;
  const bool locked = c.Cursor->LockTable(ltS, 2250, 40, true);
  std::string name = "<none>";
  if (c.Cursor->FindKey(TQorSearchCondition::scEqual) &&
      c.Cursor->GetRecordBuffer(grmCurrent) == grrOK && c.Int(0) == id)
    name = c.Text(1);
  if (locked) c.Cursor->UnlockTable(ltS, true);
  c.Cursor->KeyBuffer = nullptr;
  c.Cursor->FreeRecordBuffer(key);
  return name;
}

// A single-user connection trusts its cached pages and the head it read without looking at the
// file again, which holds only while no other program can write the file: every other
// connection is refused (a second single-user one as well: it would read the holder's pages
// half written, and the holder takes no lock it could wait for), and what the session reads by
// key follows its own commits and rollbacks.
TEST_F(DiskTablesTest, SingleUserHoldsTheFileAgainstEveryOtherWriter) {
  auto alone = Connect(file, "A", false);
  ASSERT_FALSE(alone->ReadOnly);
  CreatePeople(*alone, "PEOPLE");
  auto owned = std::make_unique<TOpenCursor>(*alone, "PEOPLE");
  TOpenCursor& c = *owned;
  c.Cursor->SetIndexName("BYID");
  alone->StartTransaction();
  for (int32_t id = 0; id < 300; ++id) ASSERT_EQ(c.Insert(id, "n" + std::to_string(id)), 0);
  alone->Commit(true);

  // Another program (here another database object): sharing the file is refused, so is
  // opening it alone, exclusively or not.
  auto shared = std::make_unique<TQorLocalSession>();
  shared->DatabaseName = shared->DatabaseFileName = file;
  shared->SessionName = "B";
  shared->MultiUser = true;
  EXPECT_EQ(NativeError([&] { shared->SetConnected(true); }), 20094);
  shared->SetConnected(false);
  TQorLocalSession exclusive;
  exclusive.DatabaseName = exclusive.DatabaseFileName = file;
  exclusive.SessionName = "C";
  exclusive.MultiUser = false;
  exclusive.Exclusive = true;
  EXPECT_NE(NativeError([&] { exclusive.SetConnected(true); }), 0);
  exclusive.SetConnected(false);
  for (bool readOnly : {false, true}) {
    TQorLocalSession reader;
    reader.DatabaseName = reader.DatabaseFileName = file;
    reader.SessionName = "D";
    reader.MultiUser = false;
    reader.ReadOnly = readOnly;
    EXPECT_EQ(NativeError([&] { reader.SetConnected(true); }), 20094) << readOnly;
    reader.SetConnected(false);
  }
  EXPECT_EQ(NameByKey(c, 1000), "<none>");
  std::vector<std::string> tables;
  alone->GetTablesList(tables);
  EXPECT_EQ(tables, (std::vector<std::string>{"PEOPLE"}));

  // The session's own changes, kept and dropped, as its keyed reads see them.
  for (int32_t id : {0, 150, 299}) EXPECT_EQ(NameByKey(c, id), "n" + std::to_string(id));
  alone->StartTransaction();
  ASSERT_EQ(c.Insert(500, "kept"), 0);
  ASSERT_TRUE(c.Find(150));
  c.StartEdit();
  c.SetText(1, "changed");
  c.Cursor->InternalPost(false);
  ASSERT_EQ(c.Cursor->ErrorCode, 0);
  alone->Commit(true);
  EXPECT_EQ(NameByKey(c, 500), "kept");
  EXPECT_EQ(NameByKey(c, 150), "changed");
  alone->StartTransaction();
  ASSERT_EQ(c.Insert(600, "dropped"), 0);
  ASSERT_TRUE(c.Find(299));
  c.Cursor->InternalDelete();
  EXPECT_EQ(NameByKey(c, 600), "dropped");
  EXPECT_EQ(NameByKey(c, 299), "<none>");
  alone->Rollback();
  EXPECT_EQ(NameByKey(c, 600), "<none>");
  EXPECT_EQ(NameByKey(c, 299), "n299");
  EXPECT_EQ(NameByKey(c, 150), "changed");

  // A fresh program after the session left finds what it committed.
  owned.reset();
  alone.reset();
  auto after = Connect(file, "E");
  TOpenCursor a(*after, "PEOPLE");
  a.Cursor->SetIndexName("BYID");
  EXPECT_EQ(NameByKey(a, 500), "kept");
  EXPECT_EQ(NameByKey(a, 150), "changed");
  EXPECT_EQ(NameByKey(a, 299), "n299");
  EXPECT_EQ(NameByKey(a, 600), "<none>");
}

// Database objects of one program on one file behave as programs do: a single-user reader
// holds a session byte, so a single-user object opened after it is kept to reading (its posts
// refused) and one opened while another holds the file is refused; the file is held again
// once every reader has gone.
TEST_F(DiskTablesTest, ASingleUserReaderKeepsOtherObjectsFromHoldingTheFile) {
  {
    auto holder = Connect(file, "A", false);
    CreatePeople(*holder, "PEOPLE");
    TOpenCursor c(*holder, "PEOPLE");
    ASSERT_EQ(c.Insert(1, "one"), 0);
  }
  auto reader = std::make_unique<TQorLocalSession>();
  reader->DatabaseName = reader->DatabaseFileName = file;
  reader->SessionName = "R";
  reader->MultiUser = false;
  reader->ReadOnly = true;
  reader->SetConnected(true);
  auto later = Connect(file, "B", false);
  EXPECT_TRUE(later->ReadOnly);
  {
    TOpenCursor l(*later, "PEOPLE");
    const int refused = NativeError([&] {
      if (l.Insert(2, "intruder") != 0) throw EQorException(err::SessionsFull, "refused");
    });
    EXPECT_NE(refused, 0);
    TOpenCursor r(*reader, "PEOPLE");
    EXPECT_EQ(r.Cursor->GetRecordCount(), 1);
  }
  EXPECT_EQ(reader->GetDBFileConnectionsCount(), 2);
  later.reset();
  reader.reset();
  auto holder = Connect(file, "C", false);
  EXPECT_FALSE(holder->ReadOnly);
  TQorLocalSession refused;
  refused.DatabaseName = refused.DatabaseFileName = file;
  refused.SessionName = "D";
  refused.MultiUser = false;
  EXPECT_EQ(NativeError([&] { refused.SetConnected(true); }), 20094);
  refused.SetConnected(false);
  TOpenCursor h(*holder, "PEOPLE");
  EXPECT_EQ(h.Insert(2, "two"), 0);
  EXPECT_EQ(h.Cursor->GetRecordCount(), 2);
}

}  // namespace
}  // namespace qor
