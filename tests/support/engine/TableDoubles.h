// Stand-ins for what the table engines and the dataset layer give the cursor interface and the
// record index: a table whose records live in a vector, a session, a cursor over that table in
// physical order (also the local cursor of index builds), a record bitmap on TQorBitsArray and
// an index manager over page storage doubles.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/BTreeRecordIndex.h"
#include "engine/core/Cursor.h"
#include "engine/core/FieldTypes.h"
#include "tests/support/engine/IndexTreeCheck.h"
#include "tests/support/engine/PageStorageDouble.h"

namespace tabletest {

using namespace qor;

// Page storage of any page size, without page headers.
using TSizedStorage = pagetest::TSizedStorage;

// Records in a vector; record i has the id {i + 1, i % 5}. A deleted record cannot be read.
class TRecordTable : public TQorTableAccess, public TQorFieldManager, public TQorRecordManager {
 public:
  // (name, type, size) per field.
  explicit TRecordTable(
      const std::vector<std::tuple<std::string, TQorAdvancedFieldType, int32_t>>& fields) {
    // Fields take their number from the order of the list, and that number is the f used by Set
    // and by the null bits.
    for (const auto& [name, type, size] : fields) {
      TQorFieldDef& f = Fields.AddCreated();
      f.Name = name;
      // The field is already in the list when it is counted, so ids run 1, 2, 3 while field
      // numbers run 0, 1, 2.
      f.ObjectID = Fields.Count();
      f.SetFieldDefDataType(type, size);
    }
    // Offsets depend on the fields before, so they are worked out once the list is complete.
    // NewRecord and Set rely on them.
    Fields.RecalcFieldOffsets();
  }
  // The table plays its own field and record manager, so this call and the next hand out the same
  // object in two roles. Neither result may be deleted.
  TQorFieldManager* FieldManager() override { return this; }
  TQorRecordManager* RecordManager() override { return this; }
  TQorFieldDefs* FieldDefs() override { return &Fields; }
  // Reads by id alone and ignores the record mode; walking in order is the job of TFakeCursor. On
  // grrError the caller's buffer is left untouched.
  void GetRecordBuffer(TQorSessionID, TQorNavigationInfo& info) override {
    // Failed reads count too.
    ++Reads;
    const int32_t i = IndexOf(info.RecordID);
    if (i < 0 || Deleted[i]) {
      info.GetRecordResult = grrError;
      return;
    }
    std::memcpy(info.RecordBuffer, Records[i].data(), Records[i].size());
    info.GetRecordResult = grrOK;
  }

  // Record 7 has the id {8, 2}: page 7 + 1, item 7 % 5. The item part varies so that a mix-up of
  // items shows.
  static TQorPageItemID IdOf(int32_t i) {
    return {qor::TQorPageNo{i + 1}, static_cast<uint16_t>(i % 5)};
  }
  // Takes the index from the page and then rebuilds the id to check the item: {8, 2} gives 7, but
  // {8, 3} gives -1, as does a page out of range. Deleted records still give their index.
  int32_t IndexOf(const TQorPageItemID& id) const {
    const int32_t i = qor::ToInt(id.PageNo) - 1;
    if (i < 0 || i >= static_cast<int32_t>(Records.size()) || IdOf(i) != id) return -1;
    return i;
  }
  // Starts with every field null, a set bit meaning null. Set clears the bit when it stores a
  // value.
  std::vector<uint8_t> NewRecord() const {
    std::vector<uint8_t> r(static_cast<size_t>(Fields.GetMemoryRecordBufferSize()), 0);
    for (int32_t f = 0; f < Fields.Count(); ++f) SetBitValue(true, f, r.data());
    return r;
  }
  // Field f of record r: raw bytes, or null.
  void Set(std::vector<uint8_t>& r, int32_t f, const void* value, size_t size) const {
    const TQorFieldDef& d = Fields.GetDef(f);
    // A null also zeroes the data, so no bytes of an earlier value stay behind in the record.
    if (value == nullptr) {
      SetBitValue(true, f, r.data());
      std::memset(r.data() + d.MemoryOffset, 0, static_cast<size_t>(d.MemoryDataSize));
      return;
    }
    SetBitValue(false, f, r.data());
    // Zeroed first because size may be smaller than the field; the rest must not keep old bytes. A
    // size above MemoryDataSize would write into the next field.
    std::memset(r.data() + d.MemoryOffset, 0, static_cast<size_t>(d.MemoryDataSize));
    std::memcpy(r.data() + d.MemoryOffset, value, size);
  }
  // Returns the index, which IdOf turns into the record id. The record should come from NewRecord,
  // since readers copy its full size into buffers of that layout.
  int32_t Add(std::vector<uint8_t> r) {
    Records.push_back(std::move(r));
    Deleted.push_back(false);
    return static_cast<int32_t>(Records.size()) - 1;
  }

  TQorFieldDefs Fields;
  std::vector<std::vector<uint8_t>> Records;
  // Runs in step with Records. A test deletes by setting an entry here; nothing is erased, so the
  // other ids stay valid.
  std::vector<bool> Deleted;
  int64_t Reads = 0;
};

class TFakeSession : public TQorBaseSession {
 public:
  // The default id 0 is one of the two ids that ~TIndexManagerDouble cancels.
  explicit TFakeSession(int32_t id = 0) { SessionID = qor::TQorSessionID{id}; }
  bool GetConnected() override { return true; }
  void SetConnected(bool) override {}
  bool GetSuppressDBHeaderErrors() override { return false; }
  void SetSuppressDBHeaderErrors(bool) override {}
  void CreateDatabase() override {}
  void DeleteDatabase() override {}
  void RenameDatabase(const std::string&) override {}
  void GetTablesList(std::vector<std::string>&) override {}
  bool TableExists(const std::string&) override { return false; }
  void StartTransaction() override {}
  void Commit(bool) override {}
  void Rollback() override {}
  void FlushBuffers() override {}
};

// A cursor over a TRecordTable in physical order. Only what the tests reach does something;
// the rest refuses loudly.
class TFakeCursor : public TQorCursor {
 public:
  // Without a table the cursor is good for calls that do not touch one: InternalInitFieldDefs and
  // GetRecordBuffer read through the pointer unchecked.
  explicit TFakeCursor(TRecordTable* table = nullptr) : Table(table) {
    IndexPositionCache = std::make_unique<TQorIndexPositionCache>();
  }
  [[noreturn]] static void No() { throw std::logic_error("not in the cursor double"); }

  void CreateTable(TQorFieldDefs&, TQorIndexDefs&, TQorConstraintDefs&) override { No(); }
  void DeleteTable() override { No(); }
  void EmptyTable() override { No(); }
  void RenameTable(const std::string&) override { No(); }
  // Brings the table's fields in. While a projection is being set, the visible list stays as the
  // projection made it; otherwise visible field i refers to stored field i.
  void InternalInitFieldDefs() override {
    FieldDefs.Assign(Table->Fields);
    if (!FSettingProjection) {
      VisibleFieldDefs.Assign(Table->Fields);
      for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i)
        VisibleFieldDefs.GetDef(i).FieldNoReference = i;
    }
    InitRecordBufferLayout();
  }
  void OpenTableByFieldDefs(TQorFieldDefs&, TQorIndexDefs&, TQorConstraintDefs&) override { No(); }
  void CloseTable() override { No(); }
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
  // Marks the fields null and zeroes their data. Bytes from BookmarkOffset on are not touched.
  void InternalInitRecord(uint8_t* recordBuffer, bool) override {
    // One null bit per field, rounded up to whole bytes: 8 fields take 1 byte, 9 take 2.
    const int32_t bitmap = (FieldDefs.Count() + 7) / 8;
    std::memset(recordBuffer, 255, static_cast<size_t>(bitmap));
    std::memset(recordBuffer + bitmap, 0, static_cast<size_t>(BookmarkOffset - bitmap));
  }
  int64_t GetRecordCount() override { No(); }
  // Physical order over the records not deleted.
  TQorGetRecordResult GetRecordBuffer(TQorGetRecordMode mode) override {
    // Steps forward or throws; there is no other way to move.
    if (mode != grmNext) No();
    // Goes on after the record named by CurrentRecordID: after record 4 the search starts at 5 and
    // passes over deleted ones. An index build relies on meeting each live record once.
    int32_t i = FirstPosition ? 0 : Table->IndexOf(CurrentRecordID) + 1;
    while (i < static_cast<int32_t>(Table->Records.size()) && Table->Deleted[i]) ++i;
    // The id of the last record read is kept, so a further call looks from there again and reports
    // grrEOF again, unless records were added meanwhile.
    if (i >= static_cast<int32_t>(Table->Records.size())) {
      LastPosition = true;
      FirstPosition = false;
      return grrEOF;
    }
    FirstPosition = LastPosition = false;
    CurrentRecordID = TRecordTable::IdOf(i);
    // The cursor allocates no buffer itself. Whoever reads must first point CurrentRecordBuffer at
    // memory large enough for a record.
    std::memcpy(CurrentRecordBuffer, Table->Records[i].data(), Table->Records[i].size());
    return grrOK;
  }
  void SetRecNo(int64_t) override { No(); }
  int64_t GetRecNo() override { No(); }
  int32_t CompareRecordsOrder(const TQorPageItemID&, const TQorPageItemID&) override { No(); }
  void InternalFirst() override {
    FirstPosition = true;
    LastPosition = false;
  }
  void InternalLast() override { No(); }
  void InternalInsert() override {}
  void InternalEdit() override { No(); }
  void InternalCancel(bool) override { No(); }
  void InternalPost(bool) override { No(); }
  void InternalDelete() override { No(); }
  bool IsRecordLocked() override { return false; }
  void ApplyDistinct(const std::vector<std::string>&, const std::vector<std::string>&,
                     const std::vector<std::string>&) override {
    No();
  }
  void ActivateFilters(const std::string&, bool, bool) override { No(); }
  void DeactivateFilters() override { No(); }
  bool Locate(const std::string&, const rtl::Variant&, bool, bool) override { No(); }
  bool FindKey(TQorSearchCondition) override { No(); }
  bool IsAnyRecordMatchCondition(const std::string&, TQorDataOperator,
                                 const TQorVariant&) override {
    No();
  }
  TQorStream* InternalCreateBlobStream(bool, bool, int32_t, TQorBLOBOpenMode, bool) override {
    No();
  }
  void InternalCloseBLOB(int32_t) override { No(); }
  void ClearBLOBStreams(bool) override { BLOBStreams.clear(); }
  int64_t LastAutoincValue(int32_t) override { No(); }
  void BeginBatchUpdate() override { No(); }
  void EndBatchUpdate() override { No(); }
  void CancelBatchUpdate() override { No(); }
  bool CheckConstraints(bool) override { No(); }

  // Not owned, and may be null; a table given here must outlive the cursor.
  TRecordTable* Table;
};

// The local cursor of index builds: a cursor double on the table, before its first record.
class TFakeCursorFactory : public TQorLocalCursorFactory {
 public:
  std::unique_ptr<TQorCursor> CreateLocalCursor(TQorBaseSession* session,
                                                const std::string& tableName,
                                                TQorTableAccess& tableData) override {
    ++Made;
    // The cast on a reference throws std::bad_cast for a table of another type, so a wrong setup
    // fails here and not later in a read.
    auto c = std::make_unique<TFakeCursor>(&dynamic_cast<TRecordTable&>(tableData));
    c->Session = session;
    c->TableName = tableName;
    // The base class has no field layout until this runs, so it comes before the cursor is handed
    // out. No record buffer is set; the user of the cursor supplies it.
    c->InternalInitFieldDefs();
    c->InternalFirst();
    return c;
  }
  // Number of local cursors made, which lets a test tell whether an index build asked for one.
  int Made = 0;
};

// A record bitmap on a bits array, numbered by index positions of one index.
class TBitsBitmap : public TQorRecordBitmapAccess {
 public:
  explicit TBitsBitmap(int32_t maxEntriesPerPage) : MaxEntries(maxEntriesPerPage) {}
  // A position past the end of the bitmap is hidden, so an empty bitmap shows nothing.
  bool IsRecordVisible(int32_t, const TQorKeyPath& pos) override {
    const int32_t n = BitNoOfIndexPosition(pos, MaxEntries);
    return n < Bits.Size() && Bits.GetBit(n);
  }
  // Grows the bitmap when needed, so that bit n exists before it is cleared: with size 8, n = 10
  // makes it 11 bits.
  void HideRecord(int32_t, const TQorKeyPath& pos) override {
    const int32_t n = BitNoOfIndexPosition(pos, MaxEntries);
    if (n >= Bits.Size()) Bits.SetSize(n + 1);
    Bits.SetBit(n, false);
  }
  // Leaves no bits, so IsRecordVisible then says no for any position until ShowAll is called.
  // Clears lets a test see that the bitmap was dropped.
  void Clear() override {
    Bits.SetSize(0);
    Active = false;
    ++Clears;
  }
  // Every number up to that of a path of `levels` levels visible.
  void ShowAll(int32_t levels) {
    // Each level multiplies the range by MaxEntries + 1: with 4 entries and 3 levels that is 5 * 5
    // * 5 = 125 bits. The product is 64-bit but the size is cast to 32, so levels and entries must
    // be kept small enough.
    int64_t size = 1;
    for (int32_t i = 0; i < levels; ++i) size *= MaxEntries + 1;
    Bits.SetSize(static_cast<int32_t>(size));
    Bits.SetAllBits();
    Active = true;
  }
  int32_t MaxEntries;
  TQorBitsArray Bits;
  // Set by ShowAll and dropped by Clear. IsRecordVisible does not look at it, so the user has to.
  bool Active = false;
  int Clears = 0;
};

// An index manager over one storage for the table's indexes and one for temporary ones.
struct TIndexManagerDouble : TQorIndexManagerAccess {
  // The base pointers lead to members of this same object, so it must not be copied or moved. The
  // table is not owned and has to outlive it.
  TIndexManagerDouble(TRecordTable& table, uint16_t pageSize)
      : Storage(pageSize), TemporaryStorage(pageSize) {
    FPageManager = &Storage;
    FTemporaryPageManager = &TemporaryStorage;
    FTableData = &table;
    FLocalCursorFactory = &Factory;
  }
  // Drops pending pages in both storages before closing them, for session 0 and System. Changes
  // under another session id must be applied or cancelled by the test beforehand.
  ~TIndexManagerDouble() override {
    for (TSizedStorage* s : {&Storage, &TemporaryStorage}) {
      s->CancelChanges(TQorSessionID{0});
      s->CancelChanges(TQorSessionID::System);
      s->Close();
    }
  }
  TSizedStorage Storage;
  TSizedStorage TemporaryStorage;
  TFakeCursorFactory Factory;
};

using enginetest::CheckIndexIntegrity;

}  // namespace tabletest
