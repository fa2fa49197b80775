// The table object over the test engine: records, counts, record numbers and moves in physical
// and index order, structure changes refused while a cursor has the table open.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/QorErrors.h"
#include "tests/engine/storage/RecordManagerContract.h"
#include "tests/support/engine/TestEngine.h"

namespace {

using namespace enginetest;

// Returns the native code of the engine exception that f throws, or 0 when f returns normally, so
// an expected 0 means "no error". Other exception types are not caught here and fail the test.
int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const qor::EQorException& e) {
    return e.NativeError();
  }
  return 0;
}

TEST(TableData, CountsRecordNumbersAndMovesInPhysicalAndIndexOrder) {
  TTestTable t("T", {{"ID", aftInteger, 0}, {"NAME", aftString, 10}});
  TTestCursor& c = *t.Cursor;
  EXPECT_EQ(c.GetRecordBuffer(grmNext), grrEOF);
  EXPECT_EQ(c.GetRecNo(), -1);
  c.SetRecNo(3);  // an empty table: nothing happens
  EXPECT_EQ(c.GetRecNo(), -1);
  // Inserted unsorted, so that physical order (5, 3, 9, 1, 7) differs from both directions of the
  // index and the walks below can't be mistaken for one another.
  const int32_t keys[] = {5, 3, 9, 1, 7};
  for (int32_t k : keys) {
    c.StartInsert();
    c.SetInt(0, k);
    c.SetText(1, "n" + std::to_string(k));
    ASSERT_TRUE(c.Post());
  }
  EXPECT_EQ(c.GetRecordCount(), 5);
  // Stands before the first record, so the first grmNext yields record one rather than two.
  c.InternalFirst();
  std::vector<int64_t> seen;
  while (c.GetRecordBuffer(grmNext) == grrOK) seen.push_back(c.GetInt(0));
  EXPECT_EQ(seen, (std::vector<int64_t>{5, 3, 9, 1, 7}));
  EXPECT_EQ(c.GetRecNo(), -1);  // after the last

  // The index is added with five records already stored, so they must be put into it for the walk
  // below to find them.
  t.AddIndex("BYID", {"ID"});
  c.SetIndexName("BYID");
  ASSERT_NE(c.IndexID, -1);
  c.InternalFirst();
  seen.clear();
  while (c.GetRecordBuffer(grmNext) == grrOK) seen.push_back(c.GetInt(0));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 3, 5, 7, 9}));
  c.InternalLast();
  seen.clear();
  while (c.GetRecordBuffer(grmPrior) == grrOK) seen.push_back(c.GetInt(0));
  EXPECT_EQ(seen, (std::vector<int64_t>{9, 7, 5, 3, 1}));

  // Record numbers in index order; a number past the count goes to the last, one below 1 keeps
  // the position.
  for (int64_t n = 1; n <= 5; ++n) {
    c.SetRecNo(n);
    ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
    // The sorted keys are 1, 3, 5, 7, 9, so record n holds 2n - 1: number 4 gives 7.
    EXPECT_EQ(c.GetInt(0), 2 * n - 1);
    EXPECT_EQ(c.GetRecNo(), n);
  }
  c.SetRecNo(99);
  ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(c.GetInt(0), 9);
  // Record 2 is neither the first nor the last, so a bad number that moved the cursor to either
  // end would show.
  c.SetRecNo(2);
  for (int64_t bad : {int64_t(0), int64_t(-1), INT64_MIN}) {
    c.SetRecNo(bad);
    EXPECT_EQ(c.GetRecNo(), 2);
  }
}

TEST(TableData, StructureChangesAreRefusedWhileOpen) {
  TTestTable t("T", {{"ID", aftInteger, 0}, {"Name", aftString, 10}});
  // The same call passes once its second argument is true, although the cursor is still open; the
  // table stays listed in the database, as checked below.
  EXPECT_EQ(CodeOf([&] { t.Table->DeleteTable(nullptr, false); }), 20017);
  EXPECT_EQ(CodeOf([&] { t.Table->DeleteTable(nullptr, true); }), 0);
  EXPECT_EQ(CodeOf([&] { t.Table->RenameTable("U", nullptr); }), 10150);
  EXPECT_EQ(CodeOf([&] { t.Table->RenameField("missing", "X"); }), 30343);
  // Field names match regardless of case: "id" finds ID and "NAME" collides with Name. Changing
  // only the case of a field's own name counts as a collision too.
  EXPECT_EQ(CodeOf([&] { t.Table->RenameField("id", "NAME"); }), 30344);
  EXPECT_EQ(CodeOf([&] { t.Table->RenameField("id", "Id"); }), 30344);
  EXPECT_TRUE(t.Database->TableExists("t"));
  EXPECT_FALSE(t.Database->TableExists("u"));
  // Closing the cursor is all that separates the refused RenameTable above from the accepted one
  // below.
  t.Cursor->Close();
  EXPECT_EQ(CodeOf([&] { t.Table->RenameTable("U", nullptr); }), 0);
  EXPECT_TRUE(t.Database->TableExists("u"));
}

TEST(TableData, EmptyTablesMissingPartsAndFailedIndexSearch) {
  TTestTable t("T", {{"ID", aftInteger, 0}, {"NAME", aftString, 10}});
  TTestCursor& c = *t.Cursor;
  for (TQorGetRecordMode mode : {grmCurrent, grmNext, grmPrior})
    EXPECT_EQ(t.Table->GetRecordBuffer(c, mode), grrEOF);
  EXPECT_EQ(CodeOf([&] { t.Table->Locate(c, nullptr); }), 10272);
  TQorNavigationInfo info;
  EXPECT_EQ(
      CodeOf([&] { t.Table->InternalGetRecordBuffer(t.Session.SessionID, info, 0, nullptr); }),
      10016);

  // A table without fields is refused unless the components run at design time.
  TQorFieldDefs none;
  TQorIndexDefs noIndexes;
  TQorConstraintDefs noConstraints;
  // The database takes ownership through the unique_ptr; the raw pointer is only borrowed.
  auto* empty = static_cast<TTestTableData*>(
      t.Database->AddTableData(std::make_unique<TTestTableData>(t.Database, "E")));
  // With the same null buffer, T answered 10016; a table that was never created reports 10015
  // instead.
  EXPECT_EQ(CodeOf([&] { empty->InternalGetRecordBuffer(t.Session.SessionID, info, 0, nullptr); }),
            10015);
  EXPECT_EQ(CodeOf([&] { empty->CreateTable(nullptr, none, noIndexes, noConstraints); }), 10131);
  // The flag is shared beyond this test, so it has to be reset. The checks in between are EXPECT,
  // which lets a failing one still reach the reset.
  DesignTimeComponents = true;
  EXPECT_EQ(CodeOf([&] { empty->CreateTable(nullptr, none, noIndexes, noConstraints); }), 0);
  EXPECT_EQ(empty->GetRecordBufferSize(), 0);
  DesignTimeComponents = false;
  // The flag is consulted on this call as well, not just at creation: the table created without
  // fields is refused again.
  EXPECT_EQ(CodeOf([&] { empty->GetRecordBufferSize(); }), 10131);

  // A temporary index whose build fails leaves no definition, no page and the position as it
  // was.
  for (int i = 0; i < 50; ++i) {
    c.StartInsert();
    c.SetInt(0, i);
    c.SetText(1, "x" + std::to_string(i));
    ASSERT_TRUE(c.Post());
  }
  c.SetRecNo(7);
  const TQorPageItemID at = c.CurrentRecordID;
  const size_t pages = t.Table->Storage().AllocatedCount();
  const int32_t defs = t.Table->IndexManager()->IndexDefs.Count();
  // The failure point is an absolute read count, hence the offset from Reads. With 50 records, the
  // build is interrupted partway rather than before it starts.
  t.Table->Records().FailReadAt = t.Table->Records().Reads + 20;
  bool created = false;
  EXPECT_EQ(CodeOf([&] { c.FindOrCreateIndex({"NAME"}, {"ASC"}, {"CASE"}, created); }), 40997);
  t.Table->Records().FailReadAt = 0;
  EXPECT_EQ(t.Table->IndexManager()->IndexDefs.Count(), defs);
  EXPECT_EQ(t.Table->Storage().AllocatedCount(), pages);
  EXPECT_EQ(c.CurrentRecordID, at);
  EXPECT_EQ(c.GetRecNo(), 7);
  // The same request now succeeds, and created being true shows that no remnant of the failed
  // build was reused.
  EXPECT_FALSE(c.FindOrCreateIndex({"NAME"}, {"ASC"}, {"CASE"}, created).empty());
  EXPECT_TRUE(created);
}

// Moving on from a record that another cursor deleted goes to its neighbour by key; emptying
// the table empties every index and starts the counters again.
TEST(TableData, MovesFromADeletedRecordAndEmptying) {
  TTestTable t("T", {{"ID", aftAutoInc, 0}, {"K", aftInteger, 0}});
  TTestCursor& c = *t.Cursor;
  for (int64_t k : {40, 10, 30, 20, 50}) {
    c.StartInsert();
    c.SetInt(1, k);
    ASSERT_TRUE(c.Post());
  }
  t.AddIndex("BYK", {"K"});
  c.SetIndexName("BYK");
  TTestCursor other(*t.Table, &t.Session);
  other.Open();
  // The third record by K: 30, then (30 gone) 40.
  const std::pair<TQorGetRecordMode, int64_t> moves[] = {{grmNext, 40}, {grmPrior, 20}};
  // By K the records are 10, 20, 30, 40, 50. Round one deletes 30 and moves on to 40; round two
  // finds 40 third, deletes it and moves back to 20. That leaves 10, 20 and 50.
  for (const auto& [mode, expected] : moves) {
    c.SetRecNo(3);
    ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
    // The second cursor is placed by record ID alone, so the deletion goes through it while c
    // keeps its own position.
    other.CurrentRecordID = c.CurrentRecordID;
    ASSERT_TRUE(t.Table->DeleteRecord(other));
    ASSERT_EQ(c.GetRecordBuffer(mode), grrOK);
    EXPECT_EQ(c.GetInt(1), expected);
  }
  EXPECT_EQ(c.GetRecordCount(), 3);

  t.Table->EmptyTable(&c);
  EXPECT_EQ(c.GetRecordCount(), 0);
  c.InternalFirst();
  EXPECT_EQ(c.GetRecordBuffer(grmNext), grrEOF);
  c.StartInsert();
  c.SetInt(1, 5);
  ASSERT_TRUE(c.Post());
  // Five IDs were handed out before the table was emptied; a counter that had kept running would
  // not give 1.
  EXPECT_EQ(c.GetInt(0), 1);
  // BYK is still the active index, so finding 5 and then the end shows that no old entries remain
  // in it.
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(c.GetInt(1), 5);
  EXPECT_EQ(c.GetRecordBuffer(grmNext), grrEOF);
  other.Close();
}

TEST(TableData, VectorRecordStoreKeepsTheContract) {
  TVectorRecordManager store;
  store.RecordBufferSize = 6;
  std::vector<std::vector<uint8_t>> records;
  // Each record is six bytes long, matching RecordBufferSize, and differs from the others: the
  // third is 3, 0, 3, 0, 0, 3.
  for (uint8_t i = 1; i <= 5; ++i) records.push_back({i, 0, i, 0, 0, i});
  storagetest::CheckRecordManagerContract(store, records);
}

}  // namespace
