/*
 * Runs a whole table in memory for tests, with records in a vector of optional slots and index
 * pages in a memory storage, and can inject failures on record adds, record reads and index steps.
 * A TTestTable sets up database, table and cursor; the cursor fills its own record buffer field by
 * field and then posts it through the table. Insert, delete and update each work under the table
 * lock, change records and indexes, and apply the pages at the end. When a step throws, they
 * restore saved index state and pass the exception on. An edit needs StartEdit before the fields
 * change, because the update reads the old values from the edit buffer.
 */
#include "tests/support/engine/TestEngine.h"

#include <cstring>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorException.h"

namespace enginetest {

// ---- records ---------------------------------------------------------------------------------

int64_t TVectorRecordManager::SlotOf(const TQorPageItemID& id) const {
  // The page number is the slot itself and the item must be 0: {5, 0} is slot 5 and {5, 1} gives
  // -1. A valid slot may still be empty after a delete, so callers test the optional as well.
  const int64_t slot = ToInt(id.PageNo);
  if (slot < 0 || slot >= static_cast<int64_t>(Slots.size()) || id.PageItemNo != 0) return -1;
  return slot;
}

void TVectorRecordManager::Empty(TQorSessionID) {
  Slots.clear();
  RecordCount = 0;
  ++TableState;
}

bool TVectorRecordManager::AddRecord(TQorSessionID, const uint8_t* recordBuffer,
                                     TQorPageItemID& recordID) {
  // Counted before the fault check, so FailAddAt = 3 makes the third call throw. Nothing is stored
  // by then; 0 turns the fault off.
  ++AddCalls;
  if (FailAddAt > 0 && AddCalls == FailAddAt)
    throw EQorException(TQorError{40999, TQorErrorKind::IO}, "injected add failure");
  Slots.emplace_back(std::vector<uint8_t>(recordBuffer, recordBuffer + RecordBufferSize));
  recordID = IdOf(static_cast<int64_t>(Slots.size()) - 1);
  ++RecordCount;
  ++TableState;
  return true;
}

bool TVectorRecordManager::UpdateRecord(TQorSessionID, const uint8_t* recordBuffer,
                                        const TQorPageItemID& recordID) {
  const int64_t slot = SlotOf(recordID);
  if (slot < 0 || !Slots[static_cast<size_t>(slot)]) return false;
  // Replaces the stored bytes under the same id, with RecordBufferSize bytes read from the caller.
  Slots[static_cast<size_t>(slot)]->assign(recordBuffer, recordBuffer + RecordBufferSize);
  ++TableState;
  return true;
}

bool TVectorRecordManager::DeleteRecord(TQorSessionID, TQorPageItemID& recordID) {
  const int64_t slot = SlotOf(recordID);
  if (slot < 0 || !Slots[static_cast<size_t>(slot)]) return false;
  // Empties the slot without erasing it, since erasing would renumber the records behind it.
  Slots[static_cast<size_t>(slot)].reset();
  --RecordCount;
  ++TableState;
  return true;
}

// Reads by id or steps to the next filled slot either way. Reaching an end moves the position
// flags to that end, so that a turn in the other direction starts from there.
void TVectorRecordManager::GetRecordBuffer(TQorSessionID, TQorNavigationInfo& info) {
  const int64_t n = static_cast<int64_t>(Slots.size());
  auto give = [&](int64_t slot) {
    // Only reads that have found a record are counted. The fault throws before info is changed, so
    // the position stays where it was.
    if (++Reads == FailReadAt)
      throw EQorException(TQorError{40997, TQorErrorKind::IO}, "injected read failure");
    std::memcpy(info.RecordBuffer, Slots[static_cast<size_t>(slot)]->data(),
                static_cast<size_t>(RecordBufferSize));
    info.RecordID = IdOf(slot);
    info.FirstPosition = info.LastPosition = false;
    info.GetRecordResult = grrOK;
  };
  switch (info.GetRecordMode) {
    case grmCurrent: {
      const int64_t slot = SlotOf(info.RecordID);
      // The current record was deleted or the id is unknown. The position is kept.
      if (slot < 0 || !Slots[static_cast<size_t>(slot)]) {
        info.GetRecordResult = grrError;
        return;
      }
      give(slot);
      return;
    }
    case grmNext: {
      // Already past the last record: the answer is grrEOF without a search, so a record added
      // since then is not picked up by going forward.
      if (info.LastPosition) {
        info.GetRecordResult = grrEOF;
        return;
      }
      int64_t slot = info.FirstPosition ? 0 : SlotOf(info.RecordID) + 1;
      // An unknown id gives SlotOf = -1, and -1 + 1 would start over at slot 0. Setting n ends the
      // walk with grrEOF.
      if (!info.FirstPosition && SlotOf(info.RecordID) < 0) slot = n;
      while (slot < n && !Slots[static_cast<size_t>(slot)]) ++slot;
      if (slot >= n) {
        // FirstPosition has to go down too, or an empty table would leave both flags set. A
        // following grmPrior then starts at slot n - 1.
        info.FirstPosition = false;
        info.LastPosition = true;
        info.GetRecordResult = grrEOF;
        return;
      }
      give(slot);
      return;
    }
    case grmPrior: {
      // The mirror of grmNext: already before the first record, so there is nothing to search.
      if (info.FirstPosition) {
        info.GetRecordResult = grrBOF;
        return;
      }
      int64_t slot = info.LastPosition ? n - 1 : SlotOf(info.RecordID) - 1;
      // An unknown id ends the walk with grrBOF.
      if (!info.LastPosition && SlotOf(info.RecordID) < 0) slot = -1;
      while (slot >= 0 && !Slots[static_cast<size_t>(slot)]) --slot;
      if (slot < 0) {
        info.FirstPosition = true;
        info.LastPosition = false;
        info.GetRecordResult = grrBOF;
        return;
      }
      give(slot);
      return;
    }
  }
}

// Pages alone decide, because ids given out here have item 0.
int32_t TVectorRecordManager::CompareRecordID(const TQorPageItemID& a, const TQorPageItemID& b) {
  const int32_t x = ToInt(a.PageNo), y = ToInt(b.PageNo);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Counts from 1 and includes deleted slots: slot 5 gives 6 whatever was deleted before it.
// InternalGetRecNo gives the exact number.
int64_t TVectorRecordManager::GetApproximateRecNo(TQorSessionID, const TQorPageItemID& recordID) {
  const int64_t slot = SlotOf(recordID);
  return slot < 0 ? -1 : slot + 1;
}

// ---- table -----------------------------------------------------------------------------------

TTestTableData::TTestTableData(TTestDatabaseData* database, const std::string& tableName)
    : TQorTableData(database), FStorage(std::make_unique<pagetest::TMemoryStorage>(false)) {
  TableName = tableName;
  // The base class gets a plain pointer while FStorage owns the pages, so FStorage must live as
  // long as any manager uses them.
  PageManager = FStorage.get();
}

TTestTableData::~TTestTableData() {
  // The managers go before the pages they read.
  FIndexManager.reset();
  // Session 0 and System are the ids whose pending pages are dropped here, before the storage
  // closes.
  FStorage->CancelChanges(TQorSessionID{0});
  FStorage->CancelChanges(TQorSessionID::System);
  FStorage->Close();
}

void TTestTableData::CreateRecordManager() {
  auto records = std::make_unique<TVectorRecordManager>();
  // AddRecord, UpdateRecord and reads copy this many bytes, so it is set before the manager is in
  // use.
  records->RecordBufferSize = GetRecordBufferSize();
  FRecordManager = std::move(records);
}

// Throws on up to two chosen calls. FailAt = 2 with FailAlsoAt = 5 fails the second and the fifth,
// so a test can also hit a step that runs after the first failure. Calls goes on counting through
// a failure; 0 turns a setting off.
void TIndexFaults::Step() {
  ++Calls;
  if ((FailAt > 0 && Calls == FailAt) || (FailAlsoAt > 0 && Calls == FailAlsoAt))
    throw EQorException(TQorError{40998, TQorErrorKind::IO}, "injected index failure");
}

void TTestTableData::CreateIndexManager(TQorIndexDefs& indexDefs) {
  auto manager = std::make_unique<TTestIndexManager>(this, &IndexFaults);
  // Ids go into the caller's definitions before CreateIndexDefs reads them, so that the manager
  // works with definitions that carry their ids.
  for (int32_t i = 0; i < indexDefs.Count(); ++i)
    indexDefs.GetDef(i).ObjectID = DatabaseData->GetNewObjectId();
  manager->CreateIndexDefs(indexDefs);
  FIndexManager = std::move(manager);
}

// The managers are made in order of need: fields, records sized by those fields, indexes,
// constraints. Then the index pages are created and applied in one go.
void TTestTableData::CreateTable(TQorCursor* cursor, TQorFieldDefs& fieldDefs,
                                 TQorIndexDefs& indexDefs, TQorConstraintDefs& constraintDefs) {
  TQorTableLock lock(*this);
  CreateFieldManager(fieldDefs);
  CreateRecordManager();
  CreateIndexManager(indexDefs);
  CreateConstraintManager(constraintDefs);
  // Without a cursor or session the pages belong to System. The same id must serve for both apply
  // and cancel, or changes would stay pending.
  const TQorSessionID session = cursor != nullptr && cursor->Session != nullptr
                                    ? cursor->Session->SessionID
                                    : TQorSessionID::System;
  try {
    FIndexManager->CreateIndexesByIndexDefs(cursor);
    ApplyChanges(session, false);
  } catch (...) {
    // Takes back pages of a half-made index set. The managers made above stay in place, so the
    // table object is not as it was before the call.
    CancelChanges(session, false);
    throw;
  }
}

void TTestTableData::EmptyTable(TQorCursor* cursor) {
  TQorTableLock lock(*this);
  // The base class does its part before the records go, and the pages are applied after both.
  TQorTableData::EmptyTable(cursor);
  Records().Empty(TQorSessionID::System);
  ApplyChanges(cursor != nullptr && cursor->Session != nullptr ? cursor->Session->SessionID
                                                               : TQorSessionID::System,
               false);
}

// One bit per slot, empty ones included, so bit numbers do not move when records are deleted.
int64_t TTestTableData::GetBitmapSize(TQorSessionID) {
  return static_cast<int64_t>(Records().Slots.size());
}

int64_t TTestTableData::GetBitmapRecNoByRecordID(const TQorPageItemID& recordID) {
  // The slot is the page number, counted from 0. The id is not checked against the slots.
  return ToInt(recordID.PageNo);
}

TQorPageItemID TTestTableData::GetRecordIDByBitmapRecNo(int64_t recNo) {
  return TVectorRecordManager::IdOf(recNo);
}

namespace {

// What a refused change puts back on the index side: the committed pages, the roots and stamps
// of the definitions, and the open index objects (opened again on the next use).
class TIndexUndo {
 public:
  // Must be built before the first change, as it saves what the definitions say at that moment. It
  // covers the index side; records are put back by the callers.
  explicit TIndexUndo(TTestTableData& table) : table_(table) {
    const TQorIndexDefs& defs = table.IndexManager()->IndexDefs;
    for (int32_t i = 0; i < defs.Count(); ++i)
      saved_.emplace_back(defs.GetIndexDef(i).RootPageNo, defs.GetIndexDef(i).TableState);
  }
  void Undo(TQorSessionID session) {
    TQorIndexDefs& defs = table_.IndexManager()->IndexDefs;
    // Saved pairs belong to definitions by position. The second limit keeps the loop inside the
    // saved list if definitions were added since.
    for (int32_t i = 0; i < defs.Count() && i < static_cast<int32_t>(saved_.size()); ++i) {
      defs.GetIndexDef(i).RootPageNo = saved_[static_cast<size_t>(i)].first;
      defs.GetIndexDef(i).TableState = saved_[static_cast<size_t>(i)].second;
    }
    // Pages go back after the roots. The index objects are closed last, since an open one could
    // still hold state from the cancelled change.
    table_.CancelChanges(session, false);
    for (int32_t i = 0; i < defs.Count(); ++i)
      table_.IndexManager()->CloseIndex(defs.GetIndexDef(i).ObjectID);
  }

 private:
  TTestTableData& table_;
  // Root page and table state per index, in the order of the definitions.
  std::vector<std::pair<int32_t, int32_t>> saved_;
};

// Falls back to System when the cursor has no session; a change and its undo have to use the same
// id.
TQorSessionID SessionOfCursor(const TQorCursor& cursor) {
  return cursor.Session != nullptr ? cursor.Session->SessionID : TQorSessionID::System;
}

bool InTransaction(const TQorCursor& cursor) {
  return cursor.Session != nullptr && cursor.Session->InTransaction;
}

}  // namespace

// Adds the record and its index entries as one step: on an exception the slot, the index pages,
// the cursor's buffer and id, and the autoincrement counters go back to their former values, and
// the exception goes on to the caller.
bool TTestTableData::InsertRecord(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  const TQorSessionID session = SessionOfCursor(cursor);
  const std::vector<int64_t> counters = GetFieldManager()->LastAutoIncValues();
  // A full copy, because autoincrement values are written straight into the cursor's buffer below.
  // The buffer must hold at least RecordBufferSize bytes.
  const std::vector<uint8_t> before(cursor.CurrentRecordBuffer,
                                    cursor.CurrentRecordBuffer + Records().RecordBufferSize);
  const TQorPageItemID oldID = cursor.CurrentRecordID;
  TIndexUndo undo(*this);
  TQorPageItemID id{TQorPageNo::None, 0};
  // Tells the handler whether a slot exists to take away: AddRecord can throw before it stores
  // anything.
  bool added = false;
  try {
    // Runs before the constraint check, so that the check sees the values that will be stored.
    GetFieldManager()->ApplyAutoincsToRecordBuffer(cursor.Session, cursor.CurrentRecordBuffer);
    ConstraintManager()->CheckConstraints(session, cursor.CurrentRecordBuffer, nullptr, true,
                                          cursor.CurrentRecordID, true, true);
    added = Records().AddRecord(session, cursor.CurrentRecordBuffer, id);
    // The index manager reads the id from the cursor, so it must be set before the index entries
    // are made.
    cursor.CurrentRecordID = id;
    IndexManager()->InsertRecord(cursor);
    ApplyChanges(session, InTransaction(cursor));
  } catch (...) {
    if (added) {
      // DeleteRecord empties the slot and lowers RecordCount, and pop_back removes the slot, so
      // the next insert gets the same id. This relies on the new slot being the last one, which
      // the table lock protects. Add and delete each raised TableState, hence the 2: 7 goes to 9
      // and back to 7.
      Records().DeleteRecord(session, id);
      Records().Slots.pop_back();
      Records().TableState -= 2;
    }
    undo.Undo(session);
    std::memcpy(cursor.CurrentRecordBuffer, before.data(), before.size());
    cursor.CurrentRecordID = oldID;
    GetFieldManager()->RestoreLastAutoIncValues(counters);
    throw;
  }
  return added;
}

// Index entries go first, while the stored record and the cursor's id still describe the same
// record.
bool TTestTableData::DeleteRecord(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  const TQorSessionID session = SessionOfCursor(cursor);
  TIndexUndo undo(*this);
  try {
    IndexManager()->DeleteRecord(cursor);
    // A copy, because the record manager takes the id by non-const reference and the cursor's own
    // must not change.
    TQorPageItemID id = cursor.CurrentRecordID;
    const bool ok = Records().DeleteRecord(session, id);
    ApplyChanges(session, InTransaction(cursor));
    return ok;
  } catch (...) {
    undo.Undo(session);
    throw;
  }
}

bool TTestTableData::UpdateRecord(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  const TQorSessionID session = SessionOfCursor(cursor);
  // Checked before anything is saved or changed, so a refused update needs no undo. The edit
  // buffer supplies the old values.
  ConstraintManager()->CheckConstraints(session, cursor.CurrentRecordBuffer,
                                        cursor.EditRecordBuffer, false, cursor.CurrentRecordID,
                                        true, true);
  TIndexUndo undo(*this);
  const int32_t state = Records().TableState;
  bool stored = false;
  try {
    // The index manager is called twice, with true before the new bytes are stored and with false
    // afterwards. Storing has to stay between the two calls.
    IndexManager()->UpdateRecord(cursor, true);
    stored = Records().UpdateRecord(session, cursor.CurrentRecordBuffer, cursor.CurrentRecordID);
    IndexManager()->UpdateRecord(cursor, false);
    ApplyChanges(session, InTransaction(cursor));
    return stored;
  } catch (...) {
    // The old bytes come from the edit buffer, so StartEdit must have filled it before the change.
    // Both the update and this write-back raise TableState, so it is set back to the saved number.
    if (stored) {
      Records().UpdateRecord(session, cursor.EditRecordBuffer, cursor.CurrentRecordID);
      Records().TableState = state;
    }
    undo.Undo(session);
    throw;
  }
}

// Counts filled slots from 1: with slot 1 of three deleted, number 2 is slot 2. If no record has
// that number, the cursor keeps its id.
void TTestTableData::InternalSetRecNo(TQorCursor& cursor, int64_t recNo) {
  int64_t seen = 0;
  for (size_t i = 0; i < Records().Slots.size(); ++i)
    if (Records().Slots[i] && ++seen == recNo) {
      cursor.CurrentRecordID = TVectorRecordManager::IdOf(static_cast<int64_t>(i));
      return;
    }
}

// The number of filled slots up to the current one: with slot 1 of three deleted, slot 2 gives 2.
// A deleted or unknown record gives -1.
int64_t TTestTableData::InternalGetRecNo(TQorCursor& cursor) {
  const int64_t slot = Records().SlotOf(cursor.CurrentRecordID);
  if (slot < 0 || !Records().Slots[static_cast<size_t>(slot)]) return -1;
  int64_t n = 0;
  for (int64_t i = 0; i <= slot; ++i)
    if (Records().Slots[static_cast<size_t>(i)]) ++n;
  return n;
}

int64_t TTestTableData::LastAutoincValue(int32_t fieldNo, TQorBaseSession* session) {
  TQorTableLock lock(*this);
  return GetFieldManager()->GetLastAutoinc(session, fieldNo);
}

// ---- database and cursors --------------------------------------------------------------------

std::unique_ptr<TQorCursor> TTestCursorFactory::CreateLocalCursor(TQorBaseSession* session,
                                                                  const std::string&,
                                                                  TQorTableAccess& tableData) {
  // Not opened, so its destructor does not call CloseTable. The field layout and buffers are set
  // up here, and the cursor starts before the first record.
  auto cursor = std::make_unique<TTestCursor>(static_cast<TQorTableData&>(tableData), session);
  cursor->InternalInitFieldDefs();
  cursor->InternalFirst();
  return cursor;
}

TTestDatabaseData::TTestDatabaseData() {
  LocalCursorFactory = &FFactory;
  // Adds itself to the shared database list. The object is made with new and deleted by
  // ~TTestTable.
  DatabaseObjects().Add(this);
}

TQorTableData* TTestDatabaseData::CreateTableData(TQorCursor& cursor) {
  // The database takes ownership of the table; the returned pointer is for use only.
  return AddTableData(std::make_unique<TTestTableData>(this, cursor.TableName));
}

TTestCursor::TTestCursor(TQorTableData& table, TQorBaseSession* session) : Table(table) {
  Session = session;
  TableName = table.TableName;
  IndexPositionCache = std::make_unique<TQorIndexPositionCache>();
}

// Closes first, while the buffers still exist. The working pointers are cleared before the memory
// goes, so the base destructor finds none of them dangling.
TTestCursor::~TTestCursor() {
  if (Opened) Close();
  CurrentRecordBuffer = nullptr;
  EditRecordBuffer = nullptr;
  KeyBuffer = nullptr;
  if (FOwnCurrent != nullptr) FreeRecordBuffer(FOwnCurrent);
  if (FOwnEdit != nullptr) FreeRecordBuffer(FOwnEdit);
  if (FOwnKey != nullptr) FreeRecordBuffer(FOwnKey);
}

void TTestCursor::InternalInitFieldDefs() {
  FieldDefs.Assign(*Table.GetFieldManager()->FieldDefs());
  VisibleFieldDefs.Assign(FieldDefs);
  for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i)
    VisibleFieldDefs.GetDef(i).FieldNoReference = i;
  InitRecordBufferLayout();
  RefreshIndexDefs();
  // Buffers are allocated on the first call and kept on later ones. Their size comes from the
  // first layout, so the record must not grow afterwards.
  if (FOwnCurrent == nullptr) {
    FOwnCurrent = AllocateRecordBuffer();
    FOwnEdit = AllocateRecordBuffer();
    FOwnKey = AllocateKeyRecordBuffer();
  }
  // Points back at the cursor's own memory, also when someone had set another buffer in between.
  CurrentRecordBuffer = FOwnCurrent;
  EditRecordBuffer = FOwnEdit;
  KeyBuffer = FOwnKey;
}

void TTestCursor::RefreshIndexDefs() {
  if (Table.IndexManager() != nullptr) IndexDefs.Assign(Table.IndexManager()->IndexDefs);
  // Choosing the index by name again ties the selection to the fresh definitions. The name is
  // copied first, so that setting it does not depend on the old value.
  const std::string name = IndexName();
  SetIndexName(name);
}

// The layout must exist before the table gets the cursor. Each later call to Close balances one
// Open; a repeated Close does nothing.
void TTestCursor::Open() {
  InternalInitFieldDefs();
  Table.OpenTable(*this);
  Opened = true;
  IsOpen = true;
  InternalFirst();
}

void TTestCursor::Close() {
  if (!Opened) return;
  Table.CloseTable(*this);
  Opened = false;
  IsOpen = false;
}

std::string TTestCursor::FindOrCreateIndex(const std::vector<std::string>& fields,
                                           const std::vector<std::string>& ascDesc,
                                           const std::vector<std::string>& cases, bool& isCreated) {
  std::string name = Table.FindOrCreateIndex(*this, fields, ascDesc, cases, isCreated);
  // The search may have added an index, so the cursor's copy of the definitions is renewed before
  // the name is returned.
  RefreshIndexDefs();
  return name;
}

bool TTestCursor::IndexExists(const std::vector<std::string>& fields,
                              const std::vector<std::string>& ascDesc,
                              const std::vector<std::string>& cases) {
  return Table.IndexExists(*this, fields, ascDesc, cases);
}

void TTestCursor::InternalInitRecord(uint8_t* recordBuffer, bool insertMode) {
  const int32_t n = FieldDefs.Count();
  std::memset(recordBuffer, 0, static_cast<size_t>(RecordBufferSize));
  // A set bit means null, so fields without a default stay null. Defaults are filled in for
  // inserts alone.
  for (int32_t f = 0; f < n; ++f) SetBitValue(true, f, recordBuffer);
  if (insertMode) Table.GetFieldManager()->ApplyDefaultValuesToRecordBuffer(Session, recordBuffer);
}

void TTestCursor::StartInsert() {
  InternalInitRecord(CurrentRecordBuffer, true);
}

// Takes raw bytes: value must point to at least MemoryDataSize of them, or be null for a null
// field. The data is zeroed in both cases.
void TTestCursor::SetField(int32_t f, const void* value) {
  const TQorFieldDef& def = FieldDefs.GetDef(f);
  uint8_t* p = CurrentRecordBuffer + def.MemoryOffset;
  std::memset(p, 0, static_cast<size_t>(def.MemoryDataSize));
  if (value == nullptr) {
    SetBitValue(true, f, CurrentRecordBuffer);
    return;
  }
  std::memcpy(p, value, static_cast<size_t>(def.MemoryDataSize));
  SetBitValue(false, f, CurrentRecordBuffer);
}

void TTestCursor::SetInt(int32_t f, int64_t value) {
  uint8_t bytes[8];
  // Lowest byte first, whatever the machine's order: 258 becomes 2, 1, 0 and so on. GetInt reads
  // the bytes in the same order.
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  const TQorFieldDef& def = FieldDefs.GetDef(f);
  uint8_t* p = CurrentRecordBuffer + def.MemoryOffset;
  std::memset(p, 0, static_cast<size_t>(def.MemoryDataSize));
  // A narrower field keeps the low bytes: 300 in a one-byte field is stored as 44. A field wider
  // than 8 bytes has zeros after them.
  std::memcpy(p, bytes, static_cast<size_t>(std::min(def.MemoryDataSize, 8)));
  SetBitValue(false, f, CurrentRecordBuffer);
}

void TTestCursor::SetText(int32_t f, const std::string& value) {
  const TQorFieldDef& def = FieldDefs.GetDef(f);
  uint8_t* p = CurrentRecordBuffer + def.MemoryOffset;
  std::memset(p, 0, static_cast<size_t>(def.MemoryDataSize));
  // Empty text is stored as null, so a test cannot make a non-null empty value this way.
  if (value.empty()) {
    SetBitValue(true, f, CurrentRecordBuffer);
    return;
  }
  // Leaves room for a closing zero: in a field of 5 bytes "abcdef" becomes "abcd". The cut is by
  // bytes, not characters.
  std::memcpy(p, value.data(), std::min(value.size(), static_cast<size_t>(def.MemoryDataSize - 1)));
  SetBitValue(false, f, CurrentRecordBuffer);
}

bool TTestCursor::IsNull(int32_t f) const {
  return IsBitSet(f, CurrentRecordBuffer);
}

int64_t TTestCursor::GetInt(int32_t f) const {
  const TQorFieldDef& def = FieldDefs.GetDef(f);
  const uint8_t* p = CurrentRecordBuffer + def.MemoryOffset;
  // At most 8 bytes fit the result. The null bit is not looked at, so callers ask IsNull first
  // where it matters.
  const int bytes = std::min(def.MemoryDataSize, 8);
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
  const bool isSigned = def.BaseFieldType >= bftSignedInt8 && def.BaseFieldType <= bftSignedInt64;
  // Extends the sign of short signed fields. Two bytes FE FF give 65534; bit 15 is set, so the
  // bits above are filled and the result is -2. The width test comes first because shifting by 64
  // is undefined.
  if (isSigned && bytes < 8 && (v >> (8 * bytes - 1)) & 1) v |= ~((uint64_t(1) << (8 * bytes)) - 1);
  return static_cast<int64_t>(v);
}

std::string TTestCursor::GetText(int32_t f) const {
  const TQorFieldDef& def = FieldDefs.GetDef(f);
  const char* p = reinterpret_cast<const char*>(CurrentRecordBuffer + def.MemoryOffset);
  // Stops at the first zero or at the field's end, so text that fills the whole field is read
  // without running over.
  return std::string(p, strnlen(p, static_cast<size_t>(def.MemoryDataSize)));
}

bool TTestCursor::Post() {
  return Table.InsertRecord(*this);
}

// Call it on the current record before changing fields: the constraint check and the undo of an
// update take the old values from this copy.
void TTestCursor::StartEdit() {
  std::memcpy(EditRecordBuffer, CurrentRecordBuffer, static_cast<size_t>(RecordBufferSize));
}

bool TTestCursor::PostEdit() {
  return Table.UpdateRecord(*this);
}

// ---- one table -------------------------------------------------------------------------------

TTestTable::TTestTable(const std::string& name, const TFields& fields, const TSetup& setup)
    : Database(new TTestDatabaseData()) {
  // The session is connected before any table work and disconnected in the destructor after the
  // cursor has gone.
  Database->ConnectSession(&Session);
  TQorFieldDefs defs;
  for (const auto& [fieldName, type, size] : fields) {
    TQorFieldDef& f = defs.AddCreated();
    f.Name = fieldName;
    f.SetFieldDefDataType(type, size);
  }
  TQorIndexDefs indexes;
  TQorConstraintDefs constraints;
  // The caller's chance to change fields, indexes and constraints before the table is made from
  // them.
  if (setup) setup(defs, indexes, constraints);
  Table = static_cast<TTestTableData*>(
      Database->AddTableData(std::make_unique<TTestTableData>(Database, name)));
  // No cursor exists yet, so the table is created under System. The cursor comes afterwards
  // because it copies the finished field and index definitions.
  Table->CreateTable(nullptr, defs, indexes, constraints);
  Cursor = std::make_unique<TTestCursor>(*Table, &Session);
  Cursor->Open();
}

int32_t TTestTable::AddIndex(const std::string& name, const std::vector<std::string>& fields,
                             const std::vector<std::string>& ascDesc,
                             const std::vector<std::string>& cases, bool unique, bool primary) {
  TQorIndexDef def;
  def.Name = name;
  def.AssignByNames(fields,
                    ascDesc.empty() ? std::vector<std::string>(fields.size(), "ASC") : ascDesc,
                    cases.empty() ? std::vector<std::string>(fields.size(), "CASE") : cases);
  def.Unique = unique;
  def.Primary = primary;
  {
    // The lock covers the build together with its apply or cancel, and the block ends it before
    // the cursor refreshes.
    TQorTableLock lock(*Table);
    try {
      Table->AddIndex(def, Cursor.get());
      Table->ApplyChanges(Session.SessionID, false);
    } catch (...) {
      Table->CancelChanges(Session.SessionID, false);
      throw;
    }
  }
  // Without this the cursor would go on with definitions that lack the new index. After a failed
  // build it is not reached.
  Cursor->RefreshIndexDefs();
  return def.ObjectID;
}

// The cursor goes first because closing it calls the table, which the database owns. The session
// is disconnected while the database still exists.
TTestTable::~TTestTable() {
  Cursor.reset();
  Database->DisconnectSession(&Session);
  delete Database;
}

}  // namespace enginetest
