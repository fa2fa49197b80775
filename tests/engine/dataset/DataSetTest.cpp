// The dataset base over a cursor double that keeps its records in a vector, in insertion order.
#include "engine/dataset/DataSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "platform/rtl/DateTime.h"
#include "tests/engine/core/NativeCode.h"

using namespace qor;
using enginetest::CodeOf;

namespace {

// Records in a vector; record i was the i-th inserted and has id {i + 1, 7}.
class TVectorCursor : public TQorCursor {
 public:
  struct Row {
    TQorPageItemID id;
    std::vector<uint8_t> bytes;
  };

  TVectorCursor() {
    auto add = [&](const char* name, TQorAdvancedFieldType type, int32_t size) {
      auto& def = FieldDefs.AddCreated();
      def.Name = name;
      def.ObjectID = FieldDefs.Count();
      def.SetFieldDefDataType(type, size);
    };
    add("ID", aftInteger, 0);
    add("Name", aftString, 10);
    add("Wide", aftWideString, 6);
    add("Day", aftDate, 0);
    add("Moment", aftDateTime, 0);
    InitRecordBufferLayout();
  }

  [[noreturn]] static void No() { throw std::logic_error("not in the cursor double"); }
  void CreateTable(TQorFieldDefs&, TQorIndexDefs&, TQorConstraintDefs&) override { No(); }
  void DeleteTable() override { No(); }
  void EmptyTable() override { No(); }
  void RenameTable(const std::string&) override { No(); }
  void InternalInitFieldDefs() override {
    VisibleFieldDefs.Assign(FieldDefs);
    for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i)
      VisibleFieldDefs.GetDef(i).FieldNoReference = i;
  }
  void OpenTableByFieldDefs(TQorFieldDefs&, TQorIndexDefs&, TQorConstraintDefs&) override { No(); }
  void CloseTable() override {}
  void LockTableData() override {}
  void UnlockTableData() override {}
  bool LockTable(TQorLockType, int32_t, int32_t, bool) override { return true; }
  bool UnlockTable(TQorLockType, bool) override { return true; }
  void AddIndex(const TQorIndexDef&) override { No(); }
  void DeleteIndex(const std::string&) override { No(); }
  void DeleteAllIndexes() override { No(); }
  std::string FindOrCreateIndex(const std::vector<std::string>&, const std::vector<std::string>&,
                                const std::vector<std::string>&, bool&) override {
    No();
  }
  bool IndexExists(const std::vector<std::string>&, const std::vector<std::string>&,
                   const std::vector<std::string>&) override {
    No();
  }
  void CopyFieldValue(int32_t, bool, int32_t, TQorCursor&) override { No(); }
  void InternalInitRecord(uint8_t* recordBuffer, bool) override {
    std::memset(recordBuffer, 0, static_cast<size_t>(BookmarkOffset));
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) SetBitValue(true, i, recordBuffer);
  }
  int64_t GetRecordCount() override { return static_cast<int64_t>(rows.size()); }

  int64_t PositionOf(const TQorPageItemID& id) const {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].id == id) return static_cast<int64_t>(i);
    return -1;
  }
  TQorGetRecordResult GetRecordBuffer(TQorGetRecordMode mode) override {
    int64_t at;
    if (mode == grmCurrent) {
      at = PositionOf(CurrentRecordID);
      if (at < 0) return grrError;
    } else if (mode == grmNext) {
      at = FirstPosition ? 0 : (LastPosition ? GetRecordCount() : PositionOf(CurrentRecordID) + 1);
      if (at >= GetRecordCount()) return grrEOF;
    } else {
      at = LastPosition ? GetRecordCount() - 1
                        : (FirstPosition ? -1 : PositionOf(CurrentRecordID) - 1);
      if (at < 0) return grrBOF;
    }
    const Row& row = rows[static_cast<size_t>(at)];
    std::memcpy(CurrentRecordBuffer, row.bytes.data(), row.bytes.size());
    CurrentRecordID = row.id;
    FirstPosition = LastPosition = false;
    return grrOK;
  }
  void SetRecNo(int64_t value) override {
    CurrentRecordID = rows.at(static_cast<size_t>(value - 1)).id;
  }
  int64_t GetRecNo() override { return PositionOf(CurrentRecordID) + 1; }
  int32_t CompareRecordsOrder(const TQorPageItemID& a, const TQorPageItemID& b) override {
    const int64_t pa = PositionOf(a), pb = PositionOf(b);
    return pa < pb ? -1 : pa > pb ? 1 : 0;
  }
  void InternalFirst() override {
    FirstPosition = true;
    LastPosition = false;
  }
  void InternalLast() override {
    LastPosition = true;
    FirstPosition = false;
  }
  void InternalInsert() override {}
  void InternalEdit() override {}
  void InternalCancel(bool) override {}
  TQorPageItemID IdInBuffer() const {
    TQorPageItemID id;
    std::memcpy(&id, CurrentRecordBuffer + BookmarkOffset, 6);
    return id;
  }
  void InternalPost(bool toInsert) override {
    if (RefuseNextPost) {
      RefuseNextPost = false;
      ErrorCode = ecConstraint;
      ErrorMessage = "Refused by the double";
      return;
    }
    std::vector<uint8_t> bytes(CurrentRecordBuffer, CurrentRecordBuffer + BookmarkOffset);
    if (toInsert) {
      Row row{{TQorPageNo{++lastPage_}, 7}, std::move(bytes)};
      CurrentRecordID = row.id;
      rows.push_back(std::move(row));
    } else {
      const int64_t at = PositionOf(IdInBuffer());
      if (at < 0) {
        ErrorCode = ecUpdateDeleted;
        return;
      }
      rows[static_cast<size_t>(at)].bytes = std::move(bytes);
      CurrentRecordID = IdInBuffer();
    }
  }
  void InternalDelete() override {
    const int64_t at = PositionOf(IdInBuffer());
    if (at < 0) {
      ErrorCode = ecDeleteDeleted;
      return;
    }
    rows.erase(rows.begin() + at);
  }
  bool IsRecordLocked() override { return false; }
  void ApplyDistinct(const std::vector<std::string>&, const std::vector<std::string>&,
                     const std::vector<std::string>&) override {
    No();
  }
  void ActivateFilters(const std::string&, bool, bool) override {}
  void DeactivateFilters() override {}
  bool Locate(const std::string&, const rtl::Variant&, bool, bool) override { No(); }
  bool FindKey(TQorSearchCondition) override { No(); }
  bool IsAnyRecordMatchCondition(const std::string&, TQorDataOperator,
                                 const TQorVariant&) override {
    No();
  }
  TQorStream* InternalCreateBlobStream(bool, bool, int32_t, TQorBLOBOpenMode, bool) override {
    No();
  }
  void InternalCloseBLOB(int32_t) override {}
  void ClearBLOBStreams(bool) override {}
  int64_t LastAutoincValue(int32_t) override { No(); }
  void BeginBatchUpdate() override {}
  void EndBatchUpdate() override {}
  void CancelBatchUpdate() override {}
  bool CheckConstraints(bool) override { return true; }

  std::vector<Row> rows;
  bool RefuseNextPost = false;

 private:
  int32_t lastPage_ = 0;
};

// A dataset on the double; the cursor stays reachable after the dataset takes it.
class TDoubleDataSet : public TQorDataSet {
 public:
  TDoubleDataSet() { SetDatabaseName("MEMORY"); }
  ~TDoubleDataSet() override {
    Destroying();
    Close();
  }
  TVectorCursor* cursor = nullptr;
  int attached = 0, released = 0;

  using TQorDataSet::AllocRecordBuffer;
  using TQorDataSet::FreeRecordBuffer;
  using TQorDataSet::GetRecordSize;
  db::TRecordBuffer Calculate(db::TRecordBuffer buffer) {
    GetCalcFields(buffer);
    return buffer;
  }

 protected:
  std::unique_ptr<TQorCursor> CreateHandle() override {
    auto c = std::make_unique<TVectorCursor>();
    cursor = c.get();
    return c;
  }
  void DestroyHandle() override {
    cursor = nullptr;
    TQorDataSet::DestroyHandle();
  }
  void AttachDatabase() override { ++attached; }
  void ReleaseDatabase() override { ++released; }
};

void AppendRow(TDoubleDataSet& ds, int id, const std::string& name, const std::string& wide) {
  ds.Append();
  ds.FieldByName("ID").SetAsInteger(id);
  ds.FieldByName("Name").SetAsString(name);
  ds.FieldByName("Wide").SetAsString(wide);
  ds.Post();
}

TEST(QorDataSet, RecordBufferCarriesRecordIdFlagAndCalculatedArea) {
  TDoubleDataSet ds;
  db::TIntegerField idField;
  idField.SetFieldName("ID");
  idField.SetDataSet(&ds);
  db::TStringField name(10);
  name.SetFieldName("Name");
  name.SetDataSet(&ds);
  db::TWideStringField wide(6);
  wide.SetFieldName("Wide");
  wide.SetDataSet(&ds);
  auto calc = std::make_unique<db::TWideStringField>(8);
  calc->SetFieldName("Shout");
  calc->SetFieldKind(db::TFieldKind::fkCalculated);
  calc->SetDataSet(&ds);
  ds.OnCalcFields = [](db::TDataSet& d) {
    d.FieldByName("Shout").SetAsString(d.FieldByName("Name").AsString() + "ção");
  };
  ds.Open();
  EXPECT_EQ(ds.attached, 1);
  TVectorCursor& cursor = *ds.cursor;
  EXPECT_EQ(ds.GetRecordSize(), cursor.RecordSize - 7);
  EXPECT_EQ(cursor.RecordBufferSize, cursor.CalculatedFieldsOffset + ds.CalcFieldsSize());

  AppendRow(ds, 1, "Ana", "x");
  AppendRow(ds, 2, "Bia", "y");
  ds.First();
  ds.Next();
  db::TRecordBuffer active = ds.ActiveBuffer();
  const TQorPageItemID id = ds.RecordIDOf(active);
  EXPECT_EQ(id, cursor.rows[1].id);
  EXPECT_EQ(active[cursor.BookmarkOffset + 6], 0);  // a current record
  // The bookmark's data is the record id.
  const db::TBookmark bookmark = ds.GetBookmark();
  ASSERT_GE(bookmark.size(), 6u);
  EXPECT_EQ(std::memcmp(bookmark.data() + bookmark.size() - 6, &id, 6), 0);
  // The calculated field lives in the buffer's calculated area.
  EXPECT_EQ(ds.FieldByName("Shout").AsString(), "Biação");
  const char* slot = active + cursor.CalculatedFieldsOffset + ds.FieldByName("Shout").Offset();
  EXPECT_EQ(slot[0], 1);
  EXPECT_STREQ(slot + 1, "Biação");

  // Bookmarks compare in the cursor's order; empty ones as the class library says.
  ds.First();
  const db::TBookmark first = ds.GetBookmark();
  EXPECT_EQ(ds.CompareBookmarks(first, bookmark), -1);
  EXPECT_EQ(ds.CompareBookmarks(bookmark, first), 1);
  EXPECT_EQ(ds.CompareBookmarks(first, first), 0);
  EXPECT_EQ(ds.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(ds.CompareBookmarks({}, first), 1);
  EXPECT_EQ(ds.CompareBookmarks(first, {}), -1);
  EXPECT_TRUE(ds.BookmarkValid(bookmark));
  ds.GotoBookmark(bookmark);
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
  EXPECT_EQ(ds.RecNo(), 2);
  ds.Insert();
  EXPECT_EQ(ds.RecNo(), -1);
  ds.Cancel();
  ds.Close();
  EXPECT_EQ(ds.released, 1);
  EXPECT_EQ(ds.Handle(), nullptr);
}

TEST(QorDataSet, TextAndDatesKeepTheirValuesThroughTheEngineForms) {
  TDoubleDataSet ds;
  ds.Open();
  TVectorCursor& cursor = *ds.cursor;
  const rtl::TDateTime day = rtl::EncodeDate(2026, 12, 13);
  const rtl::TDateTime moment = day + rtl::EncodeTime(9, 30, 15, 250);
  ds.Append();
  ds.FieldByName("ID").SetAsInteger(7);
  ds.FieldByName("Name").SetAsString("Íçãº€01-KG ignored tail");  // cut at 10 characters
  ds.FieldByName("Wide").SetAsString("a😀bcde");                   // the pair takes 2 units
  ds.FieldByName("Day").SetAsDateTime(day);
  ds.FieldByName("Moment").SetAsDateTime(moment);
  ds.Post();

  // The record holds Windows-1252 and UTF-16.
  const auto& bytes = cursor.rows.at(0).bytes;
  const TQorFieldDef& name = cursor.FieldDefs.GetDef(1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + name.MemoryOffset)),
            "\xCD\xE7\xE3\xBA\x80"
            "01-KG");
  ds.Refresh();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Íçãº€01-KG");
  EXPECT_EQ(ds.FieldByName("Wide").AsString(), "a😀bcd");
  EXPECT_DOUBLE_EQ(ds.FieldByName("Day").AsDateTime(), day);
  EXPECT_NEAR(ds.FieldByName("Moment").AsDateTime(), moment, 1e-9);
  TQorDateTime stored;
  std::memcpy(&stored, bytes.data() + cursor.FieldDefs.GetDef(4).MemoryOffset, sizeof stored);
  EXPECT_EQ(stored.Time, ((9 * 60 + 30) * 60 + 15) * 1000 + 250);

  // Edit, then delete; an emptied text is null.
  ds.Edit();
  ds.FieldByName("Name").SetAsString("");
  ds.Post();
  EXPECT_TRUE(ds.FieldByName("Name").IsNull());
  ds.Delete();
  EXPECT_EQ(cursor.rows.size(), 0u);
  EXPECT_TRUE(ds.IsEmpty());
}

TEST(QorDataSet, RefusedPostKeepsTheEditAndReportsTheCursorsMessage) {
  TDoubleDataSet ds;
  ds.Open();
  AppendRow(ds, 1, "Ana", "x");
  ds.Edit();
  ds.FieldByName("Name").SetAsString("Bruna");
  ds.cursor->RefuseNextPost = true;
  try {
    ds.Post();
    FAIL() << "the post passed";
  } catch (const EQorException& e) {
    EXPECT_EQ(e.NativeError(), 41404);
    EXPECT_NE(std::string(e.what()).find("Refused by the double"), std::string::npos);
  }
  EXPECT_EQ(ds.State(), db::TDataSetState::dsEdit);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Bruna");
}

TEST(QorDataSet, PropertiesAndOpeningErrors) {
  TDoubleDataSet ds;
  EXPECT_TRUE(ds.InMemory());
  ds.SetDatabaseName("memory");
  EXPECT_TRUE(ds.InMemory());
  ds.SetDatabaseName("Trelm");
  EXPECT_FALSE(ds.InMemory());
  ds.SetInMemory(true);
  EXPECT_EQ(ds.DatabaseName(), "MEMORY");
  EXPECT_EQ(ds.CurrentVersion(), "7.80 ");

  ds.SetDatabaseName("");
  EXPECT_THROW(ds.Open(), db::EDatabaseError);
  EXPECT_EQ(ds.attached, 0);  // refused before any database is touched

  TQorDataSet none;
  none.SetDatabaseName("MEMORY");
  EXPECT_EQ(CodeOf([&] { none.Open(); }), 20001);
  EXPECT_FALSE(none.Active());
  EXPECT_EQ(none.DBFlags(), 0);
}

TEST(QorDataSet, DatabaseIsHeldWhileAnyReasonIsSet) {
  TDoubleDataSet ds;
  ds.SetDBFlag(dbfTable, true);
  ds.SetDBFlag(dbfTable, true);
  ds.Open();
  EXPECT_EQ(ds.attached, 1);
  ds.Close();
  EXPECT_EQ(ds.released, 0);
  ds.SetDBFlag(dbfTable, false);
  ds.SetDBFlag(dbfTable, false);
  EXPECT_EQ(ds.released, 1);
}

// Buffers made and freed with a wide-text calculated field leave no memory behind: the text
// lives in the buffer itself.
TEST(QorDataSet, WideTextCalculatedFieldsLeaveNoMemoryBehind) {
  TDoubleDataSet ds;
  db::TStringField name(10);
  name.SetFieldName("Name");
  name.SetDataSet(&ds);
  auto calc = std::make_unique<db::TWideStringField>(12);
  calc->SetFieldName("Label");
  calc->SetFieldKind(db::TFieldKind::fkCalculated);
  calc->SetDataSet(&ds);
  int n = 0;
  ds.OnCalcFields = [&n](db::TDataSet& d) {
    d.FieldByName("Label").SetAsString("Conhecimento " + std::to_string(n++ % 100));
  };
  ds.Open();
  const int64_t before = EngineMemoryManager().TotalMemAllocated();
  for (int i = 0; i < 1000000; ++i) {
    db::TRecordBuffer buffer = ds.Calculate(ds.AllocRecordBuffer());
    ds.FreeRecordBuffer(buffer);
  }
  EXPECT_EQ(n, 1000000);
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before);
}

}  // namespace
