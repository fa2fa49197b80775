// The local cursor on the in-memory and temporary databases, through a connected local session:
// table operations, posts and deletes with their error codes, BLOB streams, filters and Locate.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/FieldTypes.h"
#include "engine/core/QorErrors.h"
#include "engine/dataset/EngineErrors.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"
#include "engine/storage/LocalBLOBStream.h"
#include "platform/rtl/Text.h"
#include "tests/engine/dataset/OpenCursor.h"

namespace qor {
namespace {

// Drives the local cursor directly, each fixture test on a fresh three-column table named after it
// in the MEMORY database, opened by one or two cursors over one shared session. Failures come back
// in two ways: a refused post, edit or delete leaves a negative code in the cursor's ErrorCode, 0
// meaning success, while table, index, lock and BLOB stream calls throw. NativeError turns such a
// throw into its number, or 0 when nothing was thrown, so both kinds compare as plain integers. An
// exception of another type passes through it and fails the test.
int NativeError(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQorException& e) {
    return e.NativeError();
  }
  return 0;
}

using testing_cursor::TOpenCursor;

class LocalCursorTest : public ::testing::Test {
 protected:
  // The session has to be connected before Create, which works through it. Naming the table after
  // the running test keeps the tests of this fixture apart in the MEMORY database.
  void SetUp() override {
    session.DatabaseName = "MEMORY";
    session.SetConnected(true);
    table = std::string("T_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Create(table);
    ASSERT_TRUE(session.TableExists(table));
  }
  void TearDown() override {
    // Deletes whatever name the member table holds at the end, so a test that renames its table
    // must update the member too. The table goes before the session disconnects, since the cursor
    // reaches it through that session.
    TQorLocalCursor c(&session);
    c.TableName = table;
    if (session.TableExists(table)) c.DeleteTable();
    session.SetConnected(false);
  }
  void Create(const std::string& name) {
    TQorLocalCursor c(&session);
    c.TableName = name;
    TQorFieldDefs defs;
    // The order of these calls fixes the field numbers the tests use: 0 is ID, 1 is NAME, 2 is
    // DATA.
    testing_cursor::AddField(defs, "ID", aftInteger);
    testing_cursor::AddField(defs, "NAME", aftString, 20);
    testing_cursor::AddField(defs, "DATA", aftBlob);
    TQorIndexDefs indexes;
    testing_cursor::AddIndex(indexes, "BYID", "ID", "ASC", "CASE", true);
    TQorConstraintDefs constraints;
    c.CreateTable(defs, indexes, constraints);
  }
  TQorLocalSession session;
  std::string table;
};

TEST_F(LocalCursorTest, PostsReadBackAndTheRecordCountFollows) {
  TOpenCursor c(session, table);
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(c.Insert(i, "n" + std::to_string(i)), 0);
  EXPECT_EQ(c.Cursor->GetRecordCount(), 5);
  ASSERT_TRUE(c.Find(3));
  EXPECT_EQ(c.Text(1), "n3");
  c.Cursor->SetIndexName("BYID");
  // InternalLast stops behind the last record, so reading with grmPrior yields the last one
  // itself: ID 5 in BYID order, at record number 5.
  c.Cursor->InternalLast();
  ASSERT_EQ(c.Cursor->GetRecordBuffer(grmPrior), grrOK);
  EXPECT_EQ(c.Int(0), 5);
  EXPECT_EQ(c.Cursor->GetRecNo(), 5);
}

TEST_F(LocalCursorTest, AUniqueKeyViolationGivesMinus8AndPostsOnceCorrected) {
  TOpenCursor c(session, table);
  TQorIndexDef unique;
  unique.Name = "UNAME";
  unique.AssignByNames({"NAME"}, {"ASC"}, {"CASE"});
  unique.Unique = true;
  c.Cursor->AddIndex(unique);
  ASSERT_EQ(c.Insert(1, "a"), 0);
  EXPECT_EQ(c.Insert(2, "a"), -8);
  EXPECT_NE(c.Cursor->ErrorMessage.find("Native error"), std::string::npos);
  EXPECT_EQ(c.Int(0), 2);  // the buffer keeps what the user typed
  // The refused record is still in the buffer, so the check fails on the same duplicate "a" until
  // NAME changes to "b".
  EXPECT_FALSE(c.Cursor->CheckConstraints(true));
  c.SetText(1, "b");
  EXPECT_TRUE(c.Cursor->CheckConstraints(true));
  // True posts the buffer as a new record, false posts an edit. A success resets ErrorCode to 0,
  // and the count of 2 shows that the refused attempt left no row behind.
  c.Cursor->InternalPost(true);
  EXPECT_EQ(c.Cursor->ErrorCode, 0);
  EXPECT_EQ(c.Cursor->GetRecordCount(), 2);
}

TEST_F(LocalCursorTest, ChangesByAnotherCursorAreSeenOnUpdateAndDelete) {
  TOpenCursor a(session, table), b(session, table);
  ASSERT_EQ(a.Insert(1, "one"), 0);
  ASSERT_EQ(a.Insert(2, "two"), 0);
  // a starts editing 1; b changes it first: a's post is refused with -4, its values kept.
  ASSERT_TRUE(a.Find(1));
  a.StartEdit();
  ASSERT_TRUE(b.Find(1));
  b.StartEdit();
  b.SetText(1, "by b");
  b.Cursor->InternalPost(false);
  ASSERT_EQ(b.Cursor->ErrorCode, 0);
  a.SetText(1, "by a");
  a.Cursor->InternalPost(false);
  EXPECT_EQ(a.Cursor->ErrorCode, -4);
  EXPECT_EQ(a.Text(1), "by a");
  // CheckCursorError turns the code and message left in the cursor into an exception; ADD_FAILURE
  // catches the case where it returns without throwing.
  try {
    CheckCursorError(a.Cursor->ErrorCode, a.Cursor->ErrorMessage);
    ADD_FAILURE();
  } catch (const EQorEngineError& e) {
    EXPECT_STREQ(e.what(),
                 "Qor Engine Error # -4 Error updating record - record was modified by other "
                 "process");
  }
  // a's stale copy of 1 cannot be deleted (-5); a record b deleted cannot be either (-7).
  a.Cursor->InternalDelete();
  EXPECT_EQ(a.Cursor->ErrorCode, -5);
  ASSERT_TRUE(a.Find(2));
  // Both cursors must read record 2 before b deletes it, so that a still holds a copy of a record
  // that is gone.
  ASSERT_TRUE(b.Find(2));
  b.Cursor->InternalDelete();
  ASSERT_EQ(b.Cursor->ErrorCode, 0);
  a.Cursor->InternalDelete();
  EXPECT_EQ(a.Cursor->ErrorCode, -7);
  // and an edit of a record b deleted: -6.
  ASSERT_TRUE(a.Find(1));
  // The Find just before gave a the version b posted, so the deletion is the only change its post
  // can run into.
  a.StartEdit();
  ASSERT_TRUE(b.Find(1));
  b.Cursor->InternalDelete();
  a.SetText(1, "late");
  a.Cursor->InternalPost(false);
  EXPECT_EQ(a.Cursor->ErrorCode, -6);
  EXPECT_EQ(a.Cursor->GetRecordCount(), 0);
}

TEST_F(LocalCursorTest, TableOperationsCheckNamesAndReplaceAnExistingTable) {
  TQorLocalCursor c(&session);
  c.TableName = table;
  EXPECT_EQ(NativeError([&] { c.RenameTable(table); }), 30452);
  Create(table + "_2");
  EXPECT_EQ(NativeError([&] { c.RenameTable(table + "_2"); }), 30451);
  // TearDown deletes only the table named by the member, so the second table has to go here.
  c.TableName = table + "_2";
  c.DeleteTable();
  c.TableName = table;
  {
    // The block ends this cursor before the table is replaced below; the later blocks do the same
    // around EmptyTable.
    TOpenCursor o(session, table);
    ASSERT_EQ(o.Insert(1, "x"), 0);
  }
  Create(table);  // replaces it: empty again
  {
    TOpenCursor o(session, table);
    EXPECT_EQ(o.Cursor->GetRecordCount(), 0);
    ASSERT_EQ(o.Insert(1, "x"), 0);
  }
  c.EmptyTable();
  {
    TOpenCursor o(session, table);
    EXPECT_EQ(o.Cursor->GetRecordCount(), 0);
  }
  // The same missing table gives a different code for each operation.
  c.TableName = "NoSuchTable";
  EXPECT_EQ(NativeError([&] { c.DeleteTable(); }), 20132);
  EXPECT_EQ(NativeError([&] { c.EmptyTable(); }), 20133);
  EXPECT_EQ(NativeError([&] { c.RenameTable("x"); }), 20134);
  TQorFieldDefs f;
  TQorIndexDefs i;
  TQorConstraintDefs k;
  EXPECT_EQ(NativeError([&] { c.OpenTableByFieldDefs(f, i, k); }), 10028);
  // Another case of the same name is a rename.
  c.TableName = table;
  // The exact same name was refused above with 30452, so a name differing only in case counts as a
  // new one. The member follows, or TearDown would look for the old spelling.
  c.RenameTable(rtl::AnsiLowerCase(table));
  table = rtl::AnsiLowerCase(table);
}

TEST_F(LocalCursorTest, IndexesAreAddedOnceAndDeletedByName) {
  TOpenCursor c(session, table);
  TQorIndexDef def;
  def.Name = "BYNAME";
  def.AssignByNames({"NAME"}, {"ASC"}, {"CASE"});
  c.Cursor->AddIndex(def);
  EXPECT_NE(c.Cursor->GetIndexDefs().GetIndexDefByName("BYNAME"), nullptr);
  EXPECT_EQ(NativeError([&] { c.Cursor->AddIndex(def); }), 20022);
  // The lookup here goes by columns, directions and case handling, not by the index name.
  EXPECT_TRUE(c.Cursor->IndexExists({"NAME"}, {"ASC"}, {"CASE"}));
  c.Cursor->DeleteIndex("BYNAME");
  EXPECT_EQ(NativeError([&] { c.Cursor->DeleteIndex("BYNAME"); }), 20021);
}

TEST_F(LocalCursorTest, BlobStreamsWriteOnPostAndASecondWriterIsRefused) {
  TOpenCursor c(session, table);
  c.Cursor->InternalInitRecord(c.Current, true);
  c.SetInt(0, 7);
  // Field 2 is DATA. While this writer is open a second one on the field gives 10115, and field 9,
  // which the table lacks, gives 10110.
  TQorStream* w = c.Cursor->InternalCreateBlobStream(true, false, 2, bomWrite, false);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(
      NativeError([&] { c.Cursor->InternalCreateBlobStream(true, false, 2, bomWrite, false); }),
      10115);
  EXPECT_EQ(
      NativeError([&] { c.Cursor->InternalCreateBlobStream(true, false, 9, bomRead, false); }),
      10110);
  const std::string payload(5000, 'z');
  ASSERT_EQ(w->Write(payload.data(), static_cast<int32_t>(payload.size())), 5000);
  // The post stores what was written to the stream and leaves the cursor with no open BLOB
  // streams; the reader further down is closed explicitly instead.
  c.Cursor->InternalPost(true);
  ASSERT_EQ(c.Cursor->ErrorCode, 0);
  EXPECT_TRUE(c.Cursor->BLOBStreams.empty());
  ASSERT_TRUE(c.Find(7));
  TQorStream* r = c.Cursor->InternalCreateBlobStream(false, false, 2, bomRead, true);
  std::string back(static_cast<size_t>(r->GetSize()), '\0');
  ASSERT_EQ(r->Read(back.data(), static_cast<int32_t>(back.size())), 5000);
  EXPECT_EQ(back, payload);
  // Writing to a stream opened for reading gives the same code as a second writer.
  EXPECT_EQ(NativeError([&] { r->Write("x", 1); }), 10115);
  c.Cursor->InternalCloseBLOB(2);
  EXPECT_TRUE(c.Cursor->BLOBStreams.empty());
}

TEST_F(LocalCursorTest, FiltersAndLocateUseTheExpressionParser) {
  TOpenCursor c(session, table);
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(c.Insert(i, i % 2 ? "odd" : "even"), 0);
  // The odd rows are 1, 3, 5, 7 and 9; ID > 4 leaves 5, 7 and 9, and the record count follows the
  // filter.
  c.Cursor->ActivateFilters("NAME = 'odd' AND ID > 4", false, false);
  EXPECT_EQ(c.Cursor->GetRecordCount(), 3);
  c.Cursor->DeactivateFilters();
  EXPECT_EQ(c.Cursor->GetRecordCount(), 10);
  EXPECT_TRUE(c.Cursor->Locate("ID", rtl::Variant(int64_t{8}), false, false));
  EXPECT_EQ(c.Text(1), "even");
  EXPECT_FALSE(c.Cursor->Locate("ID", rtl::Variant(int64_t{11}), false, false));
  // "OD" equals no stored name; it matches "odd" only with case ignored and a partial match
  // allowed, hence both flags.
  EXPECT_TRUE(c.Cursor->Locate("NAME", rtl::Variant(std::string("OD")), true, true));
}

// Filters of the expression layer evaluated over the in-memory table's records: each case
// against the count a plain loop over the same rows gives.
TEST_F(LocalCursorTest, ExpressionFiltersCountWhatAPlainLoopCounts) {
  TOpenCursor c(session, table);
  const char* names[] = {"Ana", "bruno", "Carla", "", "ANAbel", "Zé", "carlos", "100%"};
  for (int i = 0; i < 8; ++i) ASSERT_EQ(c.Insert(i + 1, names[i]), 0);  // "" is NULL
  // LIKE heeds case: 'Ana%' finds only "Ana", while UPPER(NAME) brings in "ANAbel" as well. ID * 2
  // - 1 = 7 holds for ID 4 alone, and the escaped percent sign matches the literal one in "100%".
  const struct {
    const char* filter;
    int64_t count;
  } cases[] = {
      {"ID > 3", 5},
      {"ID BETWEEN 2 AND 4", 3},
      {"ID IN (1, 3, 99)", 2},
      {"NAME IS NULL", 1},
      {"NAME IS NOT NULL AND ID < 3", 2},
      {"NAME LIKE 'Ana%'", 1},
      {"UPPER(NAME) LIKE 'ANA%'", 2},
      {"LOWER(NAME) LIKE 'car%'", 2},
      {"NAME || 'x' = 'Anax'", 1},
      {"ID * 2 - 1 = 7", 1},
      {"NAME LIKE '100\\%' ESCAPE '\\'", 1},
      {"NOT (ID > 2)", 2},
      {"NAME = 'Zé'", 1},
  };
  for (const auto& k : cases) {
    c.Cursor->ActivateFilters(k.filter, false, false);
    EXPECT_EQ(c.Cursor->GetRecordCount(), k.count) << k.filter;
    int64_t seen = 0;
    // The count is checked a second way, by walking. InternalFirst stops before the first record,
    // so the first grmNext read already counts one.
    c.Cursor->InternalFirst();
    while (c.Cursor->GetRecordBuffer(grmNext) == grrOK) ++seen;
    EXPECT_EQ(seen, k.count) << k.filter;
    c.Cursor->DeactivateFilters();
  }
  EXPECT_EQ(c.Cursor->GetRecordCount(), 8);
}

TEST_F(LocalCursorTest, RecordOrderWithoutAnIndexIsByPageThenItem) {
  TQorLocalCursor c(&session);
  // a and b share page 1, so items 5 and 6 decide; d has the lower item 0 but lies on page 2, and
  // the page counts first.
  const TQorPageItemID a{TQorPageNo{1}, 5}, b{TQorPageNo{1}, 6}, d{TQorPageNo{2}, 0};
  EXPECT_EQ(c.CompareRecordsOrder(a, b), -1);
  EXPECT_EQ(c.CompareRecordsOrder(d, b), 1);
  EXPECT_EQ(c.CompareRecordsOrder(a, a), 0);
  // No table was opened on this cursor, so both lock calls throw.
  EXPECT_EQ(NativeError([&] { c.LockTableData(); }), 10260);
  EXPECT_EQ(NativeError([&] { c.LockTable(ltS, 1, 1, false); }), 20221);
}

TEST(LocalCursorTemporary, TemporaryCursorsRefuseEditAndDelete) {
  // Needs the TEMP database, so it makes its own session and table instead of using the fixture.
  TQorLocalSession session;
  session.DatabaseName = "TEMP";
  session.SetConnected(true);
  {
    TQorLocalCursor maker(&session);
    maker.TableName = "TMP_EDIT";
    TQorFieldDefs defs;
    TQorFieldDef& id = defs.AddCreated();
    id.Name = "ID";
    id.SetFieldDefDataType(aftInteger, 0);
    TQorFieldDef& text = defs.AddCreated();
    text.Name = "NAME";
    text.SetFieldDefDataType(aftString, 20);
    TQorIndexDefs i;
    TQorConstraintDefs k;
    maker.CreateTable(defs, i, k);
  }
  {
    TOpenCursor c(session, "TMP_EDIT");
    // The flag is set by hand on the open cursor. Inserting and finding still work with it.
    c.Cursor->Temporary = true;
    ASSERT_EQ(c.Insert(1, "a"), 0);
    ASSERT_TRUE(c.Find(1));
    // The refusal comes from starting the edit, before any post; deleting has its own code, -10.
    c.StartEdit();
    EXPECT_EQ(c.Cursor->ErrorCode, -9);
    c.Cursor->InternalDelete();
    EXPECT_EQ(c.Cursor->ErrorCode, -10);
  }
  // The open cursor's block has ended by now; the table is dropped while the session is still
  // connected.
  TQorLocalCursor dropper(&session);
  dropper.TableName = "TMP_EDIT";
  dropper.DeleteTable();
  session.SetConnected(false);
}

}  // namespace
}  // namespace qor
