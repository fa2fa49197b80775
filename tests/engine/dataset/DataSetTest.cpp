// The dataset base over a cursor double that keeps its records in a vector, in insertion order.
#include "engine/dataset/DataSet.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/dataset/BLOBStream.h"
#include "engine/dataset/EngineErrors.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Text.h"
#include "tests/engine/core/NativeCode.h"

using namespace qor;
using enginetest::CodeOf;

namespace {

// Records in a vector; record i was the i-th inserted and has id {i + 1, 7}.
class TVectorCursor : public TQorCursor {
 public:
  // The bytes are the part of a record buffer before BookmarkOffset; the id is kept beside them,
  // not in them.
  struct Row {
    TQorPageItemID id;
    std::vector<uint8_t> bytes;
  };

  // The order of these calls fixes the column indexes used elsewhere: Name is definition 1 and
  // Moment is 4. Object ids are taken after the definition is added, so they run from 1 to 6.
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
    add("Doc", aftBlob, 0);
    InitRecordBufferLayout();
  }

  // Throws so that a test straying into an unsupported operation fails at once. Being noreturn, it
  // also lets overrides with a result end without a return statement.
  [[noreturn]] static void No() { throw std::logic_error("not in the cursor double"); }
  void CreateTable(TQorFieldDefs&, TQorIndexDefs&, TQorConstraintDefs&) override { No(); }
  void DeleteTable() override { No(); }
  void EmptyTable() override { No(); }
  void RenameTable(const std::string&) override { No(); }
  void InternalInitFieldDefs() override {
    // The visible columns are a full copy, and each points back to the definition with the same
    // index.
    VisibleFieldDefs.Assign(FieldDefs);
    for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i)
      VisibleFieldDefs.GetDef(i).FieldNoReference = i;
  }
  void OpenTableByFieldDefs(TQorFieldDefs&, TQorIndexDefs&, TQorConstraintDefs&) override { No(); }
  void CloseTable() override {}
  void LockTableData() override {}
  void UnlockTableData() override {}
  // Locks are granted without being recorded, so tests on this double cannot show lock conflicts.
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
    // Clears the data and leaves what starts at BookmarkOffset untouched. The column bits are set
    // afterwards because clearing would wipe them.
    std::memset(recordBuffer, 0, static_cast<size_t>(BookmarkOffset));
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) SetBitValue(true, i, recordBuffer);
  }
  int64_t GetRecordCount() override { return static_cast<int64_t>(rows.size()); }

  // Linear search by id. The result is -1 for a record no longer there, which fetching the current
  // record, posting an edit and deleting turn into errors.
  int64_t PositionOf(const TQorPageItemID& id) const {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].id == id) return static_cast<int64_t>(i);
    return -1;
  }
  // Fetches relative to CurrentRecordID, or to an end of the list when FirstPosition or
  // LastPosition is set. A failed fetch returns early and leaves the buffer, the id and both flags
  // as they were.
  TQorGetRecordResult GetRecordBuffer(TQorGetRecordMode mode) override {
    int64_t at;
    // Rereading the current record does not consult the filter; moving forward or back does.
    if (mode == grmCurrent) {
      at = PositionOf(CurrentRecordID);
      if (at < 0) return grrError;
    } else if (mode == grmNext) {
      // Before the first row the search starts at 0, after the last at the row count, which gives
      // EOF at once. From the row at index 0 it starts at 1 and steps over rows that fail the
      // filter.
      at = FirstPosition ? 0 : (LastPosition ? GetRecordCount() : PositionOf(CurrentRecordID) + 1);
      while (at < GetRecordCount() && !Passes(static_cast<size_t>(at))) ++at;
      if (at >= GetRecordCount()) return grrEOF;
    } else {
      // The mirror image: with three rows it starts at index 2 from the end, and at -1 from the
      // beginning, which gives BOF.
      at = LastPosition ? GetRecordCount() - 1
                        : (FirstPosition ? -1 : PositionOf(CurrentRecordID) - 1);
      while (at >= 0 && !Passes(static_cast<size_t>(at))) --at;
      if (at < 0) return grrBOF;
    }
    const Row& row = rows[static_cast<size_t>(at)];
    // Copies the stored data only. The id goes to CurrentRecordID, and the bookmark part of the
    // buffer is not written here.
    std::memcpy(CurrentRecordBuffer, row.bytes.data(), row.bytes.size());
    CurrentRecordID = row.id;
    // The cursor now stands on a real row. A flag left set would make the next fetch start from an
    // end again.
    FirstPosition = LastPosition = false;
    return grrOK;
  }
  // The Name column's text of a row, as stored.
  std::string NameOf(const Row& row) const {
    // The stored text ends at its first zero byte, which is where the string stops. Its bytes are
    // Windows-1252, so anything compared with it must be in that form too.
    return std::string(
        reinterpret_cast<const char*>(row.bytes.data() + FieldDefs.GetDef(1).MemoryOffset));
  }
  // The double's filter language: the text is a value of Name, a trailing "*" a prefix.
  static bool Matches(std::string name, std::string want, bool caseInsensitive, bool partial) {
    if (caseInsensitive) {
      // The cast to unsigned char is needed because toupper is not defined for negative values,
      // which accented bytes can be where char is signed.
      for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (auto& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // With partial matching, Jo* is cut to Jo and compared with the first two characters: Joana
    // and Joca pass, jose does not unless case is ignored. Without partial matching the star is an
    // ordinary character.
    if (partial && !want.empty() && want.back() == '*') {
      want.pop_back();
      return name.compare(0, want.size(), want) == 0;
    }
    return name == want;
  }
  // A row must pass the text filter first and then the FilterRecord callback, if there is one. The
  // callback is not called for rows the text already rejects.
  bool Passes(size_t at) {
    const Row& row = rows[at];
    if (filterOn_ && !Matches(NameOf(row), filterText_, filterCaseIns_, filterPartial_))
      return false;
    if (!FilterRecord) return true;
    // The callback gets a buffer of full record size, although a row stores only the leading part.
    // Using a separate one keeps CurrentRecordBuffer intact while rows are being tried.
    std::vector<uint8_t> scratch(static_cast<size_t>(RecordBufferSize));
    std::memcpy(scratch.data(), row.bytes.data(), row.bytes.size());
    return FilterRecord(scratch.data(), Dataset);
  }
  void SetRecNo(int64_t value) override {
    // Record numbers start at 1. A number of 0 or beyond the last row makes at() throw.
    CurrentRecordID = rows.at(static_cast<size_t>(value - 1)).id;
  }
  int64_t GetRecNo() override { return PositionOf(CurrentRecordID) + 1; }
  int32_t CompareRecordsOrder(const TQorPageItemID& a, const TQorPageItemID& b) override {
    // Order is the place in the vector, not the value of the id. The result is -1, 0 or 1.
    const int64_t pa = PositionOf(a), pb = PositionOf(b);
    return pa < pb ? -1 : pa > pb ? 1 : 0;
  }
  // Loads nothing: it marks the place before the first row, and the next forward fetch finds the
  // row. The two flags are never set together here or in InternalLast.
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
  // Reads the 6 id bytes stored at BookmarkOffset. Posting an edit and deleting use this id and
  // not CurrentRecordID, so they act on the record the buffer holds.
  TQorPageItemID IdInBuffer() const {
    TQorPageItemID id;
    std::memcpy(&id, CurrentRecordBuffer + BookmarkOffset, 6);
    return id;
  }
  // Appends or replaces a row from CurrentRecordBuffer. Failures are reported through ErrorCode
  // and, for a refusal, ErrorMessage; nothing is thrown here.
  void InternalPost(bool toInsert) override {
    if (RefuseNextPost) {
      // Dropping the flag before returning makes the refusal happen once, so a repeated post goes
      // through.
      RefuseNextPost = false;
      ErrorCode = ecConstraint;
      ErrorMessage = "Refused by the double";
      return;
    }
    std::vector<uint8_t> bytes(CurrentRecordBuffer, CurrentRecordBuffer + BookmarkOffset);
    if (toInsert) {
      // The page number only counts up, so the id of a deleted row is not given out again.
      Row row{{TQorPageNo{++lastPage_}, 7}, std::move(bytes)};
      // The id is taken before the row is moved into the vector.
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
    // Later rows move down one place but keep their ids, so their bookmarks still find them.
    rows.erase(rows.begin() + at);
  }
  bool IsRecordLocked() override { return false; }
  void ApplyDistinct(const std::vector<std::string>&, const std::vector<std::string>&,
                     const std::vector<std::string>&) override {
    No();
  }
  // Only stores the settings. Passes applies them as rows are fetched, so the current record stays
  // until the next move.
  void ActivateFilters(const std::string& text, bool caseInsensitive, bool partial) override {
    filterOn_ = true;
    filterText_ = text;
    filterCaseIns_ = caseInsensitive;
    filterPartial_ = partial;
    ++Activations;
  }
  void DeactivateFilters() override { filterOn_ = false; }
  bool IsFilterOn() const { return filterOn_; }
  // Scans from the first row whatever the current position, and does not apply the filter. Without
  // a match the buffer and position stay as they were.
  bool Locate(const std::string& keyFields, const rtl::Variant& keyValues, bool caseInsensitive,
              bool partialKey) override {
    if (keyFields != "Name") No();
    // The key is converted to the stored form, Windows-1252. A partial key gets a star so that
    // Matches compares a prefix: jo becomes jo*.
    const std::string want = rtl::Utf8ToCp1252(keyValues.AsString()) + (partialKey ? "*" : "");
    for (const Row& row : rows) {
      if (!Matches(NameOf(row), want, caseInsensitive, partialKey)) continue;
      std::memcpy(CurrentRecordBuffer, row.bytes.data(), row.bytes.size());
      CurrentRecordID = row.id;
      FirstPosition = LastPosition = false;
      return true;
    }
    return false;
  }
  bool FindKey(TQorSearchCondition) override { No(); }
  bool IsAnyRecordMatchCondition(const std::string&, TQorDataOperator,
                                 const TQorVariant&) override {
    No();
  }
  TQorStream* InternalCreateBlobStream(bool toInsert, bool, int32_t fieldNo, TQorBLOBOpenMode,
                                       bool) override {
    // A row that is still being inserted, or is no longer in the vector, has no value to open.
    if (toInsert || PositionOf(CurrentRecordID) < 0) return nullptr;
    // Each value is its stream, kept among the cursor's open streams and never closed.
    auto& stream = Blobs[{ToInt(CurrentRecordID.PageNo), fieldNo}];
    if (!stream) {
      // BLOBStreams owns the stream and Blobs holds a plain pointer to it. The pointer stays good
      // because the close and clear methods below do nothing.
      BLOBStreams.push_back(std::make_unique<TQorMemoryStream>());
      stream = static_cast<TQorMemoryStream*>(BLOBStreams.back().get());
    }
    // Each opening clears the mark and rewinds, so Modified tells what was done since the latest
    // opening.
    stream->Modified = false;
    stream->Seek(0, TSeekOrigin::soBeginning);
    return stream;
  }
  void InternalCloseBLOB(int32_t) override {}
  void InternalCloseBLOBStream(TQorStream*) override {}
  void ClearBLOBStreams(bool) override {}
  int64_t LastAutoincValue(int32_t) override { No(); }
  void BeginBatchUpdate() override {}
  void EndBatchUpdate() override {}
  void CancelBatchUpdate() override {}
  bool CheckConstraints(bool) override { return true; }

  std::vector<Row> rows;
  // Set by a test to make the next post fail with ecConstraint; the post clears it.
  bool RefuseNextPost = false;
  int Activations = 0;
  // Keyed by the page number of the record id and the field number.
  std::map<std::pair<int32_t, int32_t>, TQorMemoryStream*> Blobs;

 private:
  int32_t lastPage_ = 0;
  bool filterOn_ = false;
  std::string filterText_;
  bool filterCaseIns_ = false;
  bool filterPartial_ = false;
};

// A dataset on the double; the cursor stays reachable after the dataset takes it.
class TDoubleDataSet : public TQorDataSet {
 public:
  TDoubleDataSet() { SetDatabaseName("MEMORY"); }
  // Closing has to happen in this destructor: once it has finished, virtual calls no longer reach
  // the DestroyHandle and ReleaseDatabase overrides of this class.
  ~TDoubleDataSet() override {
    Destroying();
    Close();
  }
  // Borrowed, not owned: set in CreateHandle and null again once the handle is destroyed.
  TVectorCursor* cursor = nullptr;
  // How often the database was taken and given back, counted by the two overrides below, which
  // touch no database.
  int attached = 0, released = 0;

  using TQorDataSet::AllocRecordBuffer;
  using TQorDataSet::FreeRecordBuffer;
  using TQorDataSet::GetRecordSize;
  // Makes the calculation callable from a test and hands the buffer back, so it can wrap an
  // allocation.
  db::TRecordBuffer Calculate(db::TRecordBuffer buffer) {
    GetCalcFields(buffer);
    return buffer;
  }

 protected:
  std::unique_ptr<TQorCursor> CreateHandle() override {
    auto c = std::make_unique<TVectorCursor>();
    // The pointer is taken before ownership leaves with the return.
    cursor = c.get();
    return c;
  }
  void DestroyHandle() override {
    // Cleared before the base class destroys the cursor, so it does not point at a dead object.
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
  // Field objects are made by hand here because a calculated field has no column in the cursor.
  // They are declared after the dataset, so they are destroyed before it.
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
  // The 7 bytes left out are the 6-byte record id and the flag byte that follows it.
  EXPECT_EQ(ds.GetRecordSize(), cursor.RecordSize - 7);
  // The calculated fields form the last part of the buffer, and their size comes from the
  // dataset's own fields.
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
  // The id is compared with the last 6 bytes, so the check holds whatever a bookmark may carry in
  // front of it.
  EXPECT_EQ(std::memcmp(bookmark.data() + bookmark.size() - 6, &id, 6), 0);
  // The calculated field lives in the buffer's calculated area.
  EXPECT_EQ(ds.FieldByName("Shout").AsString(), "Biação");
  // The field's offset counts from the start of the calculated area. Its first byte is 1 when
  // there is a value, and the text follows, ending in a zero.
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
  // A row being inserted has no place in the cursor yet, so its number is -1.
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
  // The text comes to 7 UTF-16 units and the column takes 6, so the final e is dropped.
  ds.FieldByName("Wide").SetAsString("a😀bcde");                   // the pair takes 2 units
  ds.FieldByName("Day").SetAsDateTime(day);
  ds.FieldByName("Moment").SetAsDateTime(moment);
  ds.Post();

  // The record holds Windows-1252 and UTF-16.
  const auto& bytes = cursor.rows.at(0).bytes;
  const TQorFieldDef& name = cursor.FieldDefs.GetDef(1);
  // The literal is split because a hex escape takes every hex digit that follows: joined up, the
  // 01 would be read as part of the escape for the byte 80.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + name.MemoryOffset)),
            "\xCD\xE7\xE3\xBA\x80"
            "01-KG");
  // Fetches the row again, so the next checks see the converted values and not the text typed in.
  ds.Refresh();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Íçãº€01-KG");
  EXPECT_EQ(ds.FieldByName("Wide").AsString(), "a😀bcd");
  EXPECT_DOUBLE_EQ(ds.FieldByName("Day").AsDateTime(), day);
  // A tolerance of 1e-9 day is about 0.09 milliseconds, so a moment off by one millisecond would
  // fail.
  EXPECT_NEAR(ds.FieldByName("Moment").AsDateTime(), moment, 1e-9);
  TQorDateTime stored;
  std::memcpy(&stored, bytes.data() + cursor.FieldDefs.GetDef(4).MemoryOffset, sizeof stored);
  // The time is held as milliseconds since midnight: 9:30:15.250 is 34215 seconds and 250
  // milliseconds, or 34215250.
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
  } catch (const EQorEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -8);
    // The message joins the engine's prefix and code with the text the cursor left in
    // ErrorMessage.
    EXPECT_STREQ(e.what(), "Qor Engine Error # -8 Refused by the double");
  }
  // The dataset is still editing, so the second post sends the same change without a new Edit; the
  // double refuses only once.
  EXPECT_EQ(ds.State(), db::TDataSetState::dsEdit);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Bruna");
}

TEST(QorDataSet, PropertiesAndOpeningErrors) {
  TDoubleDataSet ds;
  EXPECT_TRUE(ds.InMemory());
  // The special name is recognised in any case.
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

  // The plain dataset has no CreateHandle of its own, so opening fails with 20001. It must end
  // inactive with no database flag left behind.
  TQorDataSet none;
  none.SetDatabaseName("MEMORY");
  EXPECT_EQ(CodeOf([&] { none.Open(); }), 20001);
  EXPECT_FALSE(none.Active());
  EXPECT_EQ(none.DBFlags(), 0);
}

TEST(QorDataSet, DatabaseIsHeldWhileAnyReasonIsSet) {
  TDoubleDataSet ds;
  // A reason is a flag, not a count: setting it twice takes the database once. Open then adds its
  // own reason without a second attach.
  ds.SetDBFlag(dbfTable, true);
  ds.SetDBFlag(dbfTable, true);
  ds.Open();
  EXPECT_EQ(ds.attached, 1);
  ds.Close();
  // Closing drops only the reason Open had added; dbfTable still holds the database.
  EXPECT_EQ(ds.released, 0);
  ds.SetDBFlag(dbfTable, false);
  // Clearing a flag that is already clear does not release a second time.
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
  // Measured after opening, so the cursor's and dataset's own memory is part of the baseline.
  const int64_t before = EngineMemoryManager().TotalMemAllocated();
  for (int i = 0; i < 1000000; ++i) {
    // One allocation, one calculation and one release per round. The count checked afterwards
    // proves that the handler ran each time, so text really was written to the buffers.
    db::TRecordBuffer buffer = ds.Calculate(ds.AllocRecordBuffer());
    ds.FreeRecordBuffer(buffer);
  }
  EXPECT_EQ(n, 1000000);
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before);
}

TEST(QorDataSetSearch, LookupOfAMissingKeyIsNullAndLeavesTheRecord) {
  TDoubleDataSet ds;
  ds.Open();
  AppendRow(ds, 1, "Ana", "x");
  AppendRow(ds, 2, "Joana", "y");
  AppendRow(ds, 3, "Bia", "z");
  ds.First();
  ds.Next();
  EXPECT_TRUE(ds.Lookup("Name", "Nobody", "ID").IsNull());
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
  // Bia is found in the third row, yet the dataset stays on the second: a lookup returns a value
  // without moving.
  EXPECT_EQ(ds.Lookup("Name", "Bia", "ID").AsInteger(), 3);
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
  ds.Next();  // the cursor follows the dataset again after a lookup
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 3);

  // With both options jo matches the start of Joana. Without them it has to equal the whole name,
  // so the next search fails and the record stays.
  EXPECT_TRUE(ds.Locate("Name", "jo", db::loCaseInsensitive | db::loPartialKey));
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
  EXPECT_FALSE(ds.Locate("Name", "jo", 0));
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);

  TQorDataSet closed;
  EXPECT_EQ(CodeOf([&] { closed.Lookup("Name", "Ana", "ID"); }), 10271);
}

TEST(QorDataSetSearch, FindNextWithAFilterTextLeavesTheDatasetUnfiltered) {
  TDoubleDataSet ds;
  ds.Open();
  for (const char* name : {"Ana", "Joana", "Bia", "Joca", "jose"}) AppendRow(ds, 0, name, "");
  // Setting the text alone filters nothing, so First still lands on Ana. The Find calls use the
  // text for their own search.
  ds.SetFilter("Jo*");
  ds.First();
  EXPECT_TRUE(ds.FindNext());
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Joana");
  EXPECT_TRUE(ds.FindNext());
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Joca");
  EXPECT_FALSE(ds.FindNext());  // "jose" differs in case
  // FindNext may switch the cursor's filter on while it searches, but must leave it off, even
  // after a search that finds nothing.
  EXPECT_FALSE(ds.Filtered());
  EXPECT_FALSE(ds.cursor->IsFilterOn());
  EXPECT_EQ(ds.RecordCount(), 5);
  // Ignoring case brings in jose, which is now the last match.
  ds.SetFilterOptionsValue(db::foCaseInsensitive);
  EXPECT_TRUE(ds.FindLast());
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "jose");

  // Filtering for real, then a handler assigned while open applies at once from the first row.
  ds.SetFilteredValue(true);
  int seen = 0;
  ds.Last();
  // The handler works together with the text filter: Joana, Joca and jose pass the text and the
  // handler rejects Joca. The dataset stood on jose, so landing on Joana shows that it went back
  // to the start.
  ds.SetOnFilterRecordValue([&seen](db::TDataSet& d, bool& accept) {
    ++seen;
    accept = d.FieldByName("Name").AsString() != "Joca";
  });
  EXPECT_GT(seen, 0);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Joana");
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "jose");
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  ds.SetFilteredValue(false);
  EXPECT_FALSE(ds.cursor->IsFilterOn());
}

TEST(QorDataSetBlob, LargeValueRoundTripsAndOnlyRealChangesMarkIt) {
  TDoubleDataSet ds;
  ds.Open();
  AppendRow(ds, 1, "Ana", "x");
  db::TField& doc = ds.FieldByName("Doc");
  std::string big(5 * 1024 * 1024, '\0');
  // The first term repeats every 256 bytes and the second changes every 512, so neighbouring
  // stretches differ and a misplaced block would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));

  ds.Edit();
  {
    // The inner scope destroys the stream before Post, so the write is finished by then.
    auto stream = ds.CreateBlobStream(&doc, db::TBlobStreamMode::bmWrite);
    stream->WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
  }
  ds.Post();
  // One row and one blob column give a single entry, so the first is the value just written.
  auto& stored = *ds.cursor->Blobs.begin()->second;
  EXPECT_EQ(stored.GetSize(), static_cast<int64_t>(big.size()));
  {
    auto stream = ds.CreateBlobStream(&doc, db::TBlobStreamMode::bmRead);
    EXPECT_EQ(stream->ReadAll(), big);
    EXPECT_FALSE(stored.Modified);
  }
  // Writing needs the dataset in an edit state; after the post it is only browsing.
  EXPECT_EQ(CodeOf([&] { ds.CreateBlobStream(&doc, db::TBlobStreamMode::bmWrite); }), 10111);

  ds.Edit();
  // The order matters, since all cases work on the same stored value. The same-size case needs the
  // full 5 MB, so it has to come before the one that cuts the value to 10 bytes.
  struct Case {
    const char* what;
    std::function<void(rtl::TStream&)> act;
    bool modified;
  } cases[] = {
      {"nothing written", [](rtl::TStream&) {}, false},
      {"zero bytes", [](rtl::TStream& s) { s.Write("", 0); }, false},
      {"same size", [&](rtl::TStream& s) { s.SetSize(static_cast<int64_t>(big.size())); }, false},
      {"shorter", [](rtl::TStream& s) { s.SetSize(10); }, true},
      {"one byte", [](rtl::TStream& s) { s.Write("A", 1); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto stream = ds.CreateBlobStream(&doc, db::TBlobStreamMode::bmReadWrite);
    // The Modified mark belongs to the engine stream underneath, which can be reached only through
    // the engine's own stream class.
    auto* qor = dynamic_cast<TQorBLOBStream*>(stream.get());
    ASSERT_NE(qor, nullptr);
    c.act(*stream);
    EXPECT_EQ(qor->BLOBStream->Modified, c.modified);
  }
  ds.Cancel();

  ds.Close();
  // Set while the dataset is closed. A write is then refused as read-only, 10107, and not with the
  // 10111 seen when merely not editing.
  ds.SetReadOnly(true);
  ds.Open();
  EXPECT_EQ(
      CodeOf([&] { ds.CreateBlobStream(&ds.FieldByName("Doc"), db::TBlobStreamMode::bmWrite); }),
      10107);
}

}  // namespace
