// A table engine for the record search's tests and benchmark: records in a vector (record ids
// in slot order), B-tree indexes on an in-memory page storage that counts page gets, a cursor
// double that reads through the table object, and a database object that hands out ids.
// Header-only: the user links engine_storage and engine_testsupport.
#pragma once

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/Cursor.h"
#include "engine/storage/Managers.h"
#include "engine/storage/TableData.h"
#include "tests/support/engine/PageStorageDouble.h"

namespace searchtest {

using namespace qor;

// Page storage of 4 KB pages without header that counts page gets.
class TCountingStorage : public pagetest::TMemoryStorage {
 public:
  explicit TCountingStorage(int32_t cacheCapacity = -1) : TMemoryStorage(false, cacheCapacity) {}
  // The count goes up before the base call, so a get that throws is counted too, and so is a
  // repeated get of a page already in the cache.
  TQorPage* GrantPage(TQorSessionID sessionID, TQorPageNo pageNo, TQorPageType pageType,
                      TQorSynchronize synchronizeAllowed) override {
    ++Gets;
    return TMemoryStorage::GrantPage(sessionID, pageNo, pageType, synchronizeAllowed);
  }
  // Running total since construction. Nothing here sets it back, so a measurement takes the
  // difference of two readings or writes 0 first.
  int64_t Gets = 0;
};

// Slot i holds the record with id {i / 1000 + 1, i % 1000}: ids grow with the slot.
class TVectorRecordManager : public TQorBaseRecordManager {
 public:
  // Slot 2345 becomes {3, 345}: 2345 / 1000 + 1 is page 3, and 2345 % 1000 is item 345. Pages
  // start at 1, so slot 0 is {1, 0}.
  static TQorPageItemID IdOf(int64_t slot) {
    return {TQorPageNo{static_cast<int32_t>(slot / 1000 + 1)}, static_cast<uint16_t>(slot % 1000)};
  }
  // The inverse of IdOf: {3, 345} gives (3 - 1) * 1000 + 345 = 2345. An id that IdOf cannot
  // produce gives -1. The upper end is not checked here, so a caller that indexes Records must
  // test the slot as well, as Live does.
  static int64_t SlotOf(const TQorPageItemID& id) {
    const int64_t page = ToInt(id.PageNo);
    // Without the item limit two ids would share a slot: {1, 1000} and {2, 0} would both come out
    // as 1000.
    if (page < 1 || id.PageItemNo >= 1000) return -1;
    return (page - 1) * 1000 + id.PageItemNo;
  }
  // The range tests stand before the lookup, so -1 from SlotOf or a slot past the end never
  // reaches Alive.
  bool Live(int64_t slot) const {
    return slot >= 0 && slot < static_cast<int64_t>(Records.size()) && Alive[slot];
  }

  // Slots start again at 0 afterwards, so ids held from before can come to name new records. The
  // higher TableState marks the change.
  void Empty(TQorSessionID) override {
    Records.clear();
    Alive.clear();
    RecordCount = 0;
    ++TableState;
  }
  // Appends and never refills a dead slot, which keeps ids growing in insert order. It copies
  // RecordBufferSize bytes, so that size must be set before the first call and recordBuffer must
  // hold as many.
  bool AddRecord(TQorSessionID, const uint8_t* recordBuffer, TQorPageItemID& recordID) override {
    Records.emplace_back(recordBuffer, recordBuffer + RecordBufferSize);
    Alive.push_back(true);
    recordID = IdOf(static_cast<int64_t>(Records.size()) - 1);
    ++RecordCount;
    ++TableState;
    return true;
  }
  // Overwrites the bytes in place, so the id stays valid. A dead or unknown id returns false and
  // leaves TableState as it was.
  bool UpdateRecord(TQorSessionID, const uint8_t* recordBuffer,
                    const TQorPageItemID& recordID) override {
    const int64_t s = SlotOf(recordID);
    if (!Live(s)) return false;
    std::memcpy(Records[s].data(), recordBuffer, Records[s].size());
    ++TableState;
    return true;
  }
  // Marks the slot dead but keeps its bytes and its place: erasing it would shift the ids of the
  // later records. A second delete of the same id returns false, so RecordCount drops once per
  // record.
  bool DeleteRecord(TQorSessionID, TQorPageItemID& recordID) override {
    const int64_t s = SlotOf(recordID);
    if (!Live(s)) return false;
    Alive[s] = false;
    --RecordCount;
    ++TableState;
    return true;
  }
  // Reads by id (grmCurrent) or steps to the nearest live slot in either direction. The outcome is
  // in nav.GetRecordResult. On an error or at an end, the id, the position flags and the buffer in
  // nav stay as they were.
  void GetRecordBuffer(TQorSessionID, TQorNavigationInfo& nav) override {
    // Counts calls, including those that end in grrError, grrEOF or grrBOF.
    ++Reads;
    int64_t s;
    const int64_t n = static_cast<int64_t>(Records.size());
    if (nav.GetRecordMode == grmCurrent) {
      s = SlotOf(nav.RecordID);
      if (!Live(s)) {
        nav.GetRecordResult = grrError;
        return;
      }
    } else {
      // A mode other than grmCurrent and grmNext is handled as a step back.
      const bool next = nav.GetRecordMode == grmNext;
      // Picks the first candidate slot. Going forward from {1, 4} it is 5; from FirstPosition it
      // is 0; from LastPosition it is n, which ends as grrEOF below. Going back mirrors this with
      // n - 1 and -1.
      if (next)
        s = nav.FirstPosition ? 0 : (nav.LastPosition ? n : SlotOf(nav.RecordID) + 1);
      else
        s = nav.LastPosition ? n - 1 : (nav.FirstPosition ? -1 : SlotOf(nav.RecordID) - 1);
      while (s >= 0 && s < n && !Alive[s]) s += next ? 1 : -1;
      // The loop has passed over dead slots, so s is now a live slot or just outside the range. An
      // empty table gets here at once, since n is 0.
      if (s < 0 || s >= n) {
        nav.GetRecordResult = next ? grrEOF : grrBOF;
        return;
      }
      // The id is written back so that the next call can go on from it. Both flags must go down,
      // or the next step would start from an end of the table again.
      nav.RecordID = IdOf(s);
      nav.FirstPosition = nav.LastPosition = false;
    }
    std::memcpy(nav.RecordBuffer, Records[s].data(), Records[s].size());
    nav.GetRecordResult = grrOK;
  }
  // Orders by slot, which is also insert order. Ids that SlotOf refuses count as -1, so they sort
  // before valid ones and equal to each other.
  int32_t CompareRecordID(const TQorPageItemID& a, const TQorPageItemID& b) override {
    const int64_t x = SlotOf(a), y = SlotOf(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // The slot number counted from 1, with dead slots included, hence approximate: slot 5 gives 6
  // even if slot 3 is deleted. InternalGetRecNo of the table gives the exact number.
  int64_t GetApproximateRecNo(TQorSessionID, const TQorPageItemID& recordID) override {
    const int64_t s = SlotOf(recordID);
    return s < 0 || s >= static_cast<int64_t>(Records.size()) ? -1 : s + 1;
  }

  // Indexed by slot in step with Alive. The two must always have the same length.
  std::vector<std::vector<uint8_t>> Records;
  std::vector<bool> Alive;
  int64_t Reads = 0;
};

class TSearchDatabase : public TQorDatabaseData {
 public:
  TQorTableData* CreateTableData(TQorCursor&) override {
    throw std::logic_error("not in the database double");
  }
  // Raises first, then returns, so the first id handed out is 101 and no id repeats within one
  // database object.
  int32_t GetNewObjectId() override { return ++lastID_; }

 private:
  int32_t lastID_ = 100;
};

// Declared ahead because the cursor holds a reference to the table while the table's members need
// the cursor factory. The cursor bodies that call the table therefore stand after both classes.
class TSearchTable;

// A cursor that reads through its table object. Only what the search and the index builds
// reach does something; the rest refuses loudly.
class TSearchCursor : public TQorCursor {
 public:
  TSearchCursor(TSearchTable& table, TQorBaseSession* session);
  ~TSearchCursor() override;
  // Being noreturn, it lets overrides with a result type end in No() without a return statement.
  [[noreturn]] static void No() { throw std::logic_error("not in the cursor double"); }

  void CreateTable(TQorFieldDefs&, TQorIndexDefs&, TQorConstraintDefs&) override { No(); }
  void DeleteTable() override { No(); }
  void EmptyTable() override { No(); }
  void RenameTable(const std::string&) override { No(); }
  void InternalInitFieldDefs() override;
  void OpenTableByFieldDefs(TQorFieldDefs&, TQorIndexDefs&, TQorConstraintDefs&) override { No(); }
  void CloseTable() override { No(); }
  // Nothing is locked here or in the three calls below, and LockTable and UnlockTable report
  // success whatever the arguments.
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
  // Zeroes the null bits along with the data, so a fresh record has zero values and not nulls. A
  // test that wants a null must set the bit itself.
  void InternalInitRecord(uint8_t* recordBuffer, bool) override {
    std::memset(recordBuffer, 0, static_cast<size_t>(RecordBufferSize));
  }
  int64_t GetRecordCount() override;
  TQorGetRecordResult GetRecordBuffer(TQorGetRecordMode mode) override;
  void SetRecNo(int64_t) override;
  int64_t GetRecNo() override;
  int32_t CompareRecordsOrder(const TQorPageItemID&, const TQorPageItemID&) override { No(); }
  // Moves no data: the flags place the cursor before the first record, and the next
  // GetRecordBuffer(grmNext) reads it. InternalLast does the same for the far end and grmPrior.
  void InternalFirst() override {
    FirstPosition = true;
    LastPosition = false;
  }
  void InternalLast() override {
    LastPosition = true;
    FirstPosition = false;
  }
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

  // Not owned. The table must outlive the cursor, whose destructor still calls CloseTable on it.
  TSearchTable& Table;
  // CurrentRecordBuffer points into this vector, so resizing it later would leave that pointer
  // dangling.
  std::vector<uint8_t> Buffer;  // the current record buffer
};

// Set as the database's LocalCursorFactory by the table's constructor, so that index builds get a
// TSearchCursor.
class TSearchCursorFactory : public TQorLocalCursorFactory {
 public:
  std::unique_ptr<TQorCursor> CreateLocalCursor(TQorBaseSession* session, const std::string&,
                                                TQorTableAccess& tableData) override;
};

// (name, type, size) per field.
using TFieldList = std::vector<std::tuple<std::string, TQorAdvancedFieldType, int32_t>>;

class TSearchTable : public TQorTableData {
 public:
  // Builds the managers in order of need: fields first, then an index manager without indexes,
  // then the record manager, which takes its record size from the table. Indexes come later
  // through AddTestIndex.
  TSearchTable(TSearchDatabase& db, const TFieldList& fields, int32_t cacheCapacity = -1)
      : TQorTableData(&db), Storage(cacheCapacity) {
    // The database keeps a plain pointer to a member of this table. With two tables on one
    // database the later one's factory is in use, and no local cursor may be asked for once that
    // table is gone.
    db.LocalCursorFactory = &Factory;
    TableName = "T";
    PageManager = &Storage;
    TQorFieldDefs defs;
    for (const auto& [name, type, size] : fields) {
      TQorFieldDef& f = defs.AddCreated();
      f.Name = name;
      f.SetFieldDefDataType(type, size);
    }
    CreateFieldManager(defs);
    TQorIndexDefs none;
    CreateIndexManager(none);
    // A virtual call from a constructor runs this class's version, so a class derived from this
    // one could not put its own record manager in here.
    CreateRecordManager();
  }
  // Members of this class are destroyed before the base class part, so Storage would go before the
  // index manager that works on its pages. The reset by hand turns that order round.
  ~TSearchTable() override {
    FIndexManager.reset();
    // Pending changes are dropped before the storage closes, for session 0, which is the id of
    // TSearchSession, and for System. A test that uses another session id must end its changes
    // itself.
    Storage.CancelChanges(TQorSessionID{0});
    Storage.CancelChanges(TQorSessionID::System);
    Storage.Close();
  }

  // The unchecked cast holds because CreateRecordManager, which fills FRecordManager, makes this
  // type.
  TVectorRecordManager& Records() { return static_cast<TVectorRecordManager&>(*FRecordManager); }
  const TQorFieldDefs& Fields() { return *FFieldManager->FieldDefs(); }

  void CreateRecordManager() override {
    auto rm = std::make_unique<TVectorRecordManager>();
    // Must be set before the first AddRecord, which copies this many bytes from the cursor's
    // buffer.
    rm->RecordBufferSize = GetRecordBufferSize();
    FRecordManager = std::move(rm);
  }
  void CreateTable(TQorCursor*, TQorFieldDefs&, TQorIndexDefs&, TQorConstraintDefs&) override {
    throw std::logic_error("not in the table double");
  }
  // One bit per slot, dead ones included, so a record's bit stays the same when others are
  // deleted. With 10 slots and 3 deleted the size is still 10.
  int64_t GetBitmapSize(TQorSessionID) override {
    return static_cast<int64_t>(Records().Records.size());
  }
  // The bit number is the slot, counted from 0: {1, 0} is bit 0 and {2, 0} is bit 1000.
  // GetRecordIDByBitmapRecNo turns it back.
  int64_t GetBitmapRecNoByRecordID(const TQorPageItemID& recordID) override {
    return TVectorRecordManager::SlotOf(recordID);
  }
  TQorPageItemID GetRecordIDByBitmapRecNo(int64_t recNo) override {
    return TVectorRecordManager::IdOf(recNo);
  }
  void WriteBLOBFieldToRecordBuffer(TQorCursor&, int32_t, TQorStream&) override { No(); }
  TQorStream* InternalCreateBlobStream(TQorCursor&, bool, int32_t, TQorBLOBOpenMode) override {
    No();
  }
  void GetDirectBlobData(TQorCursor&, int32_t, uint8_t*, TQorPartialTemporaryBLOBDescriptor&,
                         uint8_t*&) override {
    No();
  }
  void SetDirectBlobData(TQorCursor&, int32_t, uint8_t*, const TQorPartialTemporaryBLOBDescriptor&,
                         const uint8_t*) override {
    No();
  }
  void FreeDirectBlobData(TQorCursor&, int32_t, uint8_t*, TQorPartialTemporaryBLOBDescriptor&,
                          uint8_t*&) override {
    No();
  }
  // The cursor's current buffer as a new record, in every index.
  bool InsertRecord(TQorCursor& cursor) override {
    TQorPageItemID id{};
    // The record is stored first because its id exists only after that.
    Records().AddRecord(cursor.Session->SessionID, cursor.CurrentRecordBuffer, id);
    // The index manager gets no id of its own, just the cursor, so the new id has to be in the
    // cursor before the call. This method does not call ApplyChanges on the storage.
    cursor.CurrentRecordID = id;
    FIndexManager->InsertRecord(cursor);
    return true;
  }
  bool DeleteRecord(TQorCursor&) override { No(); }
  bool UpdateRecord(TQorCursor&) override { No(); }
  // Record numbers count live records from 1. With slots 0, 1, 2 and slot 1 deleted, number 2 is
  // slot 2. A number below 1 or above the live count leaves the cursor's id unchanged.
  void InternalSetRecNo(TQorCursor& cursor, int64_t recNo) override {
    int64_t seen = 0;
    for (size_t s = 0; s < Records().Records.size(); ++s)
      if (Records().Alive[s] && ++seen == recNo) {
        cursor.CurrentRecordID = TVectorRecordManager::IdOf(static_cast<int64_t>(s));
        return;
      }
  }
  // The inverse count: live slots up to and including the current one. With slot 1 of three
  // deleted, slot 2 gives 2. An id that SlotOf refuses gives 0, since the loop does not run.
  int64_t InternalGetRecNo(TQorCursor& cursor) override {
    const int64_t slot = TVectorRecordManager::SlotOf(cursor.CurrentRecordID);
    int64_t n = 0;
    for (int64_t s = 0; s <= slot && s < static_cast<int64_t>(Records().Records.size()); ++s)
      n += Records().Alive[s] ? 1 : 0;
    return n;
  }
  int64_t InternalGetRecordCount(TQorCursor&) override { return Records().RecordCount; }

  // An index on the named columns; returns its id.
  int32_t AddTestIndex(TQorCursor& cursor, const std::string& name,
                       const std::vector<TQorIndexColumn>& columns, bool unique = false) {
    TQorIndexDef def;
    def.Name = name;
    def.Unique = unique;
    // The count comes first, so that GetIndexColumn has a column i to hand out for writing.
    def.SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i)
      def.GetIndexColumn(static_cast<int32_t>(i)) = columns[i];
    // def.ObjectID is read after this call, which is where the index gets its id.
    AddIndex(def, &cursor);
    // Makes the index pages permanent under the cursor's session; otherwise a later CancelChanges
    // for that session would take them back. The cursor therefore needs a session.
    Storage.ApplyChanges(cursor.Session->SessionID);
    return def.ObjectID;
  }

  // Public so that a test can read Gets around a search.
  TCountingStorage Storage;
  TSearchCursorFactory Factory;

 private:
  [[noreturn]] static void No() { throw std::logic_error("not in the table double"); }
};

class TSearchSession : public TQorBaseSession {
 public:
  // Id 0 is one of the two ids whose pending pages ~TSearchTable cancels.
  TSearchSession() { SessionID = TQorSessionID{0}; }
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

// Leaves the cursor registered with the table and placed before the first record. The steps build
// on each other: field layout, then buffer, then OpenTable with the finished cursor.
inline TSearchCursor::TSearchCursor(TSearchTable& table, TQorBaseSession* session) : Table(table) {
  Session = session;
  TableName = table.TableName;
  IndexPositionCache = std::make_unique<TQorIndexPositionCache>();
  // Has to come before the buffer is made, because the layout step settles RecordBufferSize.
  InternalInitFieldDefs();
  Buffer.assign(static_cast<size_t>(RecordBufferSize), 0);
  CurrentRecordBuffer = Buffer.data();
  KeyBuffer = nullptr;
  FirstPosition = true;
  Table.OpenTable(*this);
}

inline TSearchCursor::~TSearchCursor() {
  // Closes while the buffer and the field definitions still exist.
  Table.CloseTable(*this);
  // Buffer is freed before the base destructor runs, so the base must not find a pointer into it.
  CurrentRecordBuffer = nullptr;
}

inline void TSearchCursor::InternalInitFieldDefs() {
  FieldDefs.Assign(Table.Fields());
  // While a projection is being set, the visible fields belong to that projection and must not be
  // overwritten with the table's full list. Otherwise visible field i refers to stored field i.
  if (!FSettingProjection) {
    VisibleFieldDefs.Assign(Table.Fields());
    for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i)
      VisibleFieldDefs.GetDef(i).FieldNoReference = i;
  }
  InitRecordBufferLayout();
}

inline int64_t TSearchCursor::GetRecordCount() {
  return Table.GetRecordCount(*this);
}
inline TQorGetRecordResult TSearchCursor::GetRecordBuffer(TQorGetRecordMode mode) {
  return Table.GetRecordBuffer(*this, mode);
}
inline void TSearchCursor::SetRecNo(int64_t value) {
  Table.SetRecNo(*this, value);
}
inline int64_t TSearchCursor::GetRecNo() {
  return Table.GetRecNo(*this);
}

// The table must be a TSearchTable, as the cast is not checked. The cursor refers to the table, so
// it has to be destroyed first.
inline std::unique_ptr<TQorCursor> TSearchCursorFactory::CreateLocalCursor(
    TQorBaseSession* session, const std::string&, TQorTableAccess& tableData) {
  auto c = std::make_unique<TSearchCursor>(static_cast<TSearchTable&>(tableData), session);
  c->CurrentRecordBuffer = nullptr;  // the index build gives its own
  // Starts before the first record, so the first grmNext delivers slot 0 or the first live slot
  // after it.
  c->InternalFirst();
  return c;
}

}  // namespace searchtest
