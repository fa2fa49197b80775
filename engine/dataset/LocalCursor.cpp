/*
 * Runs a cursor over one table of a local database: creating, opening and reading it, changing its
 * records and handling their BLOB streams. The storage work goes to the table object in
 * FTableData, which opening sets and CloseTable clears. The record in hand travels in
 * CurrentRecordBuffer, which also carries the record's ID as a bookmark; an edit starts in
 * InternalEdit and ends in InternalPost or InternalCancel. When session and disk database are both
 * multi-user, these calls also take table and record locks, and expected failures come back in
 * ErrorCode. Where a filter holds a subquery, the session lock is taken before the table's.
 */
#include "engine/dataset/LocalCursor.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/core/FieldTypes.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/dataset/LocalSession.h"
#include "engine/dataset/Sessions.h"
#include "engine/expr/SqlExpression.h"
#include "engine/storage/DiskTables.h"
#include "engine/storage/LocalBLOBStream.h"
#include "engine/storage/Managers.h"
#include "engine/storage/MemoryTables.h"
#include "engine/storage/TemporaryTables.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

// The first text is for a name the database does not list, the second for a name FindTableData
// gives no object for.
constexpr const char* kTableMissing = "Table '%s' not found";
constexpr const char* kTableObjectMissing = "Table not found, table name = %s";

// No table and a table that is not on disk both come out as null, so callers have one test to
// make.
TQorDiskTableData* DiskTableOf(TQorTableData* table) {
  return table != nullptr ? table->AsDiskTable() : nullptr;
}

// A database lock for a scope.
class TDatabaseScope {
 public:
  explicit TDatabaseScope(TQorDatabaseData& d) : d_(d) { d_.Lock(); }
  ~TDatabaseScope() { d_.Unlock(); }
  TDatabaseScope(const TDatabaseScope&) = delete;
  TDatabaseScope& operator=(const TDatabaseScope&) = delete;

 private:
  TQorDatabaseData& d_;
};

// The cursor's table lock for a scope.
class TTableScope {
 public:
  // The cursor's table must stay open for the whole scope, since UnlockTableData looks it up again
  // through FTableData.
  explicit TTableScope(TQorCursor& c) : c_(c) { c_.LockTableData(); }
  ~TTableScope() { c_.UnlockTableData(); }
  TTableScope(const TTableScope&) = delete;
  TTableScope& operator=(const TTableScope&) = delete;

 private:
  TQorCursor& c_;
};

// A filter holding a subquery runs the subquery while the table's database object is locked, and
// the subquery opens and closes components of its own, which takes the session lock. A session
// connecting to that database object in another thread takes the session lock first and the
// database object's after it, so the two threads would wait for each other. A cursor whose filter
// holds a subquery takes the session lock before the database object's, for as long as it holds
// that: both orders agree.
class TSubquerySessionScope {
 public:
  // The lock is built deferred, so a cursor without a subquery leaves the session lock untaken and
  // the destructor has nothing to give back. Declare the scope before the call that locks the
  // table.
  explicit TSubquerySessionScope(bool holdsSubquery) : lock_(SessionLock(), std::defer_lock) {
    if (holdsSubquery) lock_.lock();
  }

 private:
  // The mutex is recursive, so a thread that already holds the session lock, say through
  // LockTableData, can enter again.
  std::unique_lock<std::recursive_mutex> lock_;
};

// A copy of a record buffer, freed on every path.
class TBufferCopy {
 public:
  // A size of zero or less copies nothing, and PutBack then writes nothing either.
  TBufferCopy(const uint8_t* from, int32_t size)
      : bytes_(from, from + (size > 0 ? size : 0)), size_(size) {}
  void PutBack(uint8_t* to) const {
    if (size_ > 0) std::memcpy(to, bytes_.data(), static_cast<size_t>(size_));
  }
  const uint8_t* Data() const { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
  int32_t size_;
};

}  // namespace

TQorLocalCursor::TQorLocalCursor(TQorBaseSession* session) {
  Session = session;
  IndexPositionCache = std::make_unique<TQorIndexPositionCache>();
  FirstPosition = true;
}

TQorLocalCursor::~TQorLocalCursor() {
  try {
    // CloseTable can throw, for one from ClearBLOBStreams, and an exception leaving a destructor
    // would end the program.
    CloseTable();
  } catch (...) {  // a destructor reports nothing
  }
}

// The session's present database object wins. The one remembered from an earlier call or from
// OpenTable serves when the session is not a local one or has none to give.
TQorDatabaseData& TQorLocalCursor::TakeDatabaseData() {
  if (auto* local = dynamic_cast<TQorLocalSession*>(Session))
    if (local->DatabaseData() != nullptr) FDatabaseData = local->DatabaseData();
  if (FDatabaseData == nullptr) throw EQorException(20151, msg::PointerIsNil);
  return *FDatabaseData;
}

// The caller chooses the error number that is thrown when no table is open.
TQorTableData* TQorLocalCursor::RequireTable(int32_t code) const {
  if (FTableData == nullptr) throw EQorException(code, msg::NilPointerOccured);
  return FTableData;
}

bool TQorLocalCursor::TableExistsInDatabase(const std::string& name) {
  return TakeDatabaseData().TableExists(name);
}

// Copies the table's index and constraint definitions over the cursor's own. With no table open,
// the cursor's lists stay as they are.
void TQorLocalCursor::RefreshDefs() {
  if (FTableData == nullptr) return;
  if (FTableData->IndexManager() != nullptr)
    IndexDefs.Assign(FTableData->IndexManager()->IndexDefs);
  if (FTableData->ConstraintManager() != nullptr)
    ConstraintDefs.Assign(FTableData->ConstraintManager()->ConstraintDefs);
  // Setting the name to itself makes SetIndexName run again now that IndexDefs has been replaced.
  SetIndexName(IndexName());
}

// Replaces a table of the same name and leaves the cursor closed, whether it succeeds or throws.
// The database lock is held throughout and DeleteTable takes it again inside, so that lock has to
// allow re-entry by its own thread.
void TQorLocalCursor::CreateTable(TQorFieldDefs& fieldDefs, TQorIndexDefs& indexDefs,
                                  TQorConstraintDefs& constraintDefs) {
  TQorDatabaseData& database = TakeDatabaseData();
  TDatabaseScope lock(database);
  CloseTable();
  // Set only if this call makes the table object. The cleanup below relies on it, so that a table
  // object that was already there is not deleted by a failed creation.
  TQorTableData* made = nullptr;
  try {
    if (database.TableExists(TableName)) {
      // A list written when only ASCII letters were folded may hold two tables whose names
      // differ in the case of accented ones: the one of this spelling, dropped, could not be
      // listed again beside the other. Refused before anything is dropped.
      std::vector<std::string> names;
      database.GetTablesList(names);
      if (std::count_if(names.begin(), names.end(),
                        [&](const std::string& n) { return rtl::AnsiSameText(n, TableName); }) > 1)
        throw EQorException(err::TableListExists, "Cannot create table. Table '%s' already exists",
                            {TableName});
      DeleteTable();
    }
    TQorTableData* table = database.FindTableData(*this);
    if (table == nullptr) table = made = database.CreateTableData(*this);
    if (table == nullptr) throw EQorException(20151, msg::PointerIsNil);
    table->CreateTable(this, fieldDefs, indexDefs, constraintDefs);
  } catch (...) {
    // The cursor lets go of the table before the half-made one is deleted, so FTableData cannot be
    // left pointing at a destroyed object.
    CloseTable();
    // A memory or temporary table is listed as soon as its object is made: one whose making
    // failed (an index on a BLOB, say) goes, so that the refused table is not left half made.
    // A file's table is listed only by a creation that went through.
    if (made != nullptr && database.TableExists(TableName)) {
      try {
        made->DeleteTable(nullptr, true);
      } catch (...) {  // the failure of the creation is the one reported
      }
    }
    throw;
  }
  CloseTable();
}

// Needs the table to be listed and to have an object; each lack has its own error number. The
// cursor is closed before the lookup and again after the deletion.
void TQorLocalCursor::DeleteTable() {
  TQorDatabaseData& database = TakeDatabaseData();
  TDatabaseScope lock(database);
  // Closing first clears FTableData, which might otherwise point at the very object that is
  // deleted below.
  CloseTable();
  if (!database.TableExists(TableName)) throw EQorException(20132, kTableMissing, {TableName});
  TQorTableData* table = database.FindTableData(*this);
  if (table == nullptr) throw EQorException(10027, kTableObjectMissing, {TableName});
  // What the session keeps under the field IDs is dropped first, while the field list can still be
  // read: the table object may not outlive its DeleteTable.
  if (Session != nullptr && table->GetFieldManager() != nullptr) {
    const TQorFieldDefs& defs = table->GetFieldManager()->Defs();
    for (int32_t i = 0; i < defs.Count(); ++i) Session->DeleteObject(defs.GetDef(i).ObjectID);
  }
  table->DeleteTable(this, IsDesignMode);  // a memory or temporary table object is gone now
  CloseTable();
}

void TQorLocalCursor::EmptyTable() {
  TQorDatabaseData& database = TakeDatabaseData();
  TDatabaseScope lock(database);
  // This cursor leaves the table first, so that the CursorList test below finds just the other
  // cursors.
  CloseTable();
  try {
    if (!database.TableExists(TableName)) throw EQorException(20133, kTableMissing, {TableName});
    TQorTableData* table = database.FindTableData(*this);
    if (table == nullptr) throw EQorException(10073, kTableObjectMissing, {TableName});
    // Another cursor's record buffers point into the rows and BLOB values that emptying frees:
    // a table open elsewhere is refused, as a file's table, opened alone for this, refuses it.
    if (!table->CursorList.empty())
      throw EQorException(20242,
                          "Cannot access table '%s' in exclusive mode. Table is open by another "
                          "cursors",
                          {TableName});
    table->EmptyTable(this);
  } catch (...) {
    CloseTable();
    throw;
  }
  CloseTable();
}

// Empties the table while it stays open, provided this cursor is the sole one on it. Otherwise it
// returns false and changes nothing, which leaves the caller free to choose another way.
bool TQorLocalCursor::EmptyOwnTable() {
  TQorTableData* table = FTableData;
  if (table == nullptr) return false;
  // The cursor list is tested and the table emptied under one lock, so no other cursor can join in
  // between.
  TDatabaseScope lock(*table->DatabaseData);
  if (table->CursorList.size() != 1 || table->CursorList.front() != this) return false;
  // What the cursor holds of the old rows goes first: its BLOB streams, the bitmap of its
  // view and its cached index position.
  ClearBLOBStreams(false);
  DisableRecordBitmap();
  IndexPositionCache->IndexID = -1;
  IndexPositionCache->TableState = -1;
  table->EmptyTable(this);
  // The row the cursor stood on no longer exists, so the position goes back to before the first
  // row.
  InternalFirst();
  return true;
}

void TQorLocalCursor::RenameTable(const std::string& newTableName) {
  TQorDatabaseData& database = TakeDatabaseData();
  TDatabaseScope lock(database);
  CloseTable();
  if (!database.TableExists(TableName)) throw EQorException(20134, kTableMissing, {TableName});
  // A new name that differs in letter case alone skips the existence check, because the table
  // itself could be what is found. So "Orders" to "ORDERS" passes here, while "Orders" to "Orders"
  // is refused by the next test.
  if (!rtl::AnsiSameText(newTableName, TableName) && database.TableExists(newTableName))
    throw EQorException(30451, "Table %s already exists", {newTableName});
  if (newTableName == TableName)
    throw EQorException(30452, "Cannot rename table '%s' into itself", {TableName});
  TQorTableData* table = database.FindTableData(*this);
  if (table == nullptr) throw EQorException(10151, kTableObjectMissing, {TableName});
  table->RenameTable(newTableName, this);
  CloseTable();
  // The name changes last: the lookup above needs the old one, and a rename that throws leaves the
  // cursor with a name that still fits the table.
  TableName = newTableName;
}

// Copies the table's fields into FieldDefs, the physical list, and builds the visible list from
// it. FieldNoReference links the two: it is a visible field's number in FieldDefs.
void TQorLocalCursor::InternalInitFieldDefs() {
  TQorTableData* table = RequireTable(10260);
  FieldDefs.Assign(*table->GetFieldManager()->FieldDefs());
  // The layout is worked out from FieldDefs, so it has to follow the assignment above and be
  // redone whenever the fields change.
  InitRecordBufferLayout();
  // While a projection is being set, the visible list belongs to the projection and is left alone.
  // Otherwise the mapping is one to one, so visible field 2 refers to physical field 2.
  if (!FSettingProjection) {
    VisibleFieldDefs.Assign(FieldDefs);
    for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i)
      VisibleFieldDefs.GetDef(i).FieldNoReference = i;
  }
  if (table->ConstraintManager() != nullptr)
    ConstraintDefs.Assign(table->ConstraintManager()->ConstraintDefs);
}

// Expects FTableData to be set already, since the index list and the bitmap are both taken from
// it. IsOpen is set last, when the rest is in place.
void TQorLocalCursor::AfterOpen() {
  FirstPosition = true;
  LastPosition = false;
  if (FTableData->IndexManager() != nullptr)
    IndexDefs.Assign(FTableData->IndexManager()->IndexDefs);
  BLOBStreams.clear();
  RecordBitmap = std::make_unique<TQorRecordBitmap>(FTableData);
  IsOpen = true;
}

// Opens the table named by the cursor, making its object first if there is none. The definitions
// passed in are used just when the table itself has to be created here.
void TQorLocalCursor::OpenTableByFieldDefs(TQorFieldDefs& fieldDefs, TQorIndexDefs& indexDefs,
                                           TQorConstraintDefs& constraintDefs) {
  // A second call on an open cursor does nothing, so the table does not see the same cursor twice.
  if (IsOpen && FTableData != nullptr) return;
  TQorDatabaseData& database = TakeDatabaseData();
  TDatabaseScope lock(database);
  TQorTableData* table = database.FindTableData(*this);
  if (table == nullptr) {
    // Without a page manager the table exists just as an object, so a missing object means a
    // missing table. Design mode is the exception: there the table is created on the spot from the
    // definitions. With a page manager, a new object is made and then opened.
    if (database.PageManager == nullptr && !IsDesignMode)
      throw EQorException(10028, kTableObjectMissing, {TableName});
    table = database.CreateTableData(*this);
    if (database.PageManager == nullptr)
      table->CreateTable(this, fieldDefs, indexDefs, constraintDefs);
  }
  // Handed over before OpenTable runs, so that the opening can take it into account.
  table->IsRepairing = IsRepairing;
  table->OpenTable(*this);
  // Set after the opening went through: if OpenTable throws, the cursor does not refer to a table
  // it never joined.
  FTableData = table;
  AfterOpen();
}

// Opens a table object the caller already has, with no lookup by name. The cursor takes over both
// the name and the database object of that table.
void TQorLocalCursor::OpenTable(TQorTableData& tableData) {
  FDatabaseData = tableData.DatabaseData;
  TDatabaseScope lock(*FDatabaseData);
  TableName = tableData.TableName;  // a table object takes its name from the opening cursor
  tableData.OpenTable(*this);
  FTableData = &tableData;
  FirstPosition = true;
  LastPosition = false;
  IndexDefs.Clear();
  if (tableData.IndexManager() != nullptr) IndexDefs.Assign(tableData.IndexManager()->IndexDefs);
  BLOBStreams.clear();
  // Must come after FTableData is set, because it throws when there is no table.
  InternalInitFieldDefs();
  RecordBitmap = std::make_unique<TQorRecordBitmap>(FTableData);
  IsOpen = true;
}

// May be called with no table open, in which case it just clears the cursor's own lists; the table
// operations above rely on that.
void TQorLocalCursor::CloseTable() {
  if (FTableData != nullptr) {
    TQorDatabaseData& database = *FTableData->DatabaseData;
    TDatabaseScope lock(database);
    // Streams are closed while FTableData is still set, since the value of a stream open for
    // writing goes back to the record buffer through the table.
    ClearBLOBStreams(false);
    TQorTableData* table = FTableData;
    // Cleared before the table is told, so a throw from its CloseTable leaves no pointer to a
    // table the cursor is leaving.
    FTableData = nullptr;
    table->CloseTable(*this);
    // In design mode a table without a page manager is created by opening it, so the last cursor
    // to leave deletes it again.
    if (IsDesignMode && database.PageManager == nullptr && table->CursorList.empty())
      table->DeleteTable(nullptr, true);
  }
  RecordBitmap.reset();
  FilterExpression.reset();
  // While a projection is being set, the visible fields have to survive a closing of the table.
  if (!FSettingProjection) VisibleFieldDefs.Clear();
  FieldDefs.Clear();
  IndexDefs.Clear();
  ConstraintDefs.Clear();
  BLOBStreams.clear();
}

// Takes the session lock, if the filters hold a subquery, and then the table's. Every call needs
// its own UnlockTableData, and calls may nest.
void TQorLocalCursor::LockTableData() {
  TQorTableData* table = RequireTable(10260);
  std::unique_lock<std::recursive_mutex> sessions(SessionLock(), std::defer_lock);
  if (FiltersHoldSubquery()) sessions.lock();
  // Notes whether this call took the session lock, as a filter may be set or dropped before the
  // unlock, which must undo what its own lock did. It is noted before the table is locked, so a
  // failed push_back cannot leave the table locked.
  FSessionLocks.push_back(sessions.owns_lock());
  try {
    table->Lock();
  } catch (...) {
    // The lock failed, so there will be no matching unlock to take this entry off; the session
    // lock goes with the local object.
    FSessionLocks.pop_back();
    throw;
  }
  // Gives up ownership without unlocking: the session lock stays held until UnlockTableData adopts
  // it.
  sessions.release();
}

void TQorLocalCursor::UnlockTableData() {
  std::unique_lock<std::recursive_mutex> sessions;
  if (!FSessionLocks.empty()) {
    // Adopts the hold that the matching LockTableData left behind. The local object gives it back
    // when the function ends, after the table's own lock and also if the unlocking throws.
    if (FSessionLocks.back()) sessions = std::unique_lock(SessionLock(), std::adopt_lock);
    FSessionLocks.pop_back();
  }
  RequireTable(10261)->Unlock();
}

// Takes a lock that other sessions see, unlike LockTableData, which guards the table object among
// the threads of this program.
bool TQorLocalCursor::LockTable(TQorLockType lockType, int32_t tryCount, int32_t delay,
                                bool allowXIRWAfterSIRW) {
  if (FTableData == nullptr) throw EQorException(20221, msg::PointerIsNil);
  auto* disk = DiskTableOf(FTableData);
  if (disk == nullptr) return true;  // only disk tables take table locks
  return disk->LockTable(CursorSessionID(this), lockType, tryCount, delay, allowXIRWAfterSIRW);
}

bool TQorLocalCursor::UnlockTable(TQorLockType lockType, bool ignoreIfNoLock) {
  if (FTableData == nullptr) throw EQorException(20222, msg::PointerIsNil);
  auto* disk = DiskTableOf(FTableData);
  // LockTable took nothing for such a table, so the release counts as done.
  if (disk == nullptr) return true;
  return disk->UnlockTable(CursorSessionID(this), lockType, ignoreIfNoLock);
}

// Returns with the table lock held, whether or not it got the lock asked for. The callers' figures
// both allow 90 seconds of waiting: 2250 rounds of 40 ms for a post, 900 rounds of 100 ms for a
// delete.
bool TQorLocalCursor::LockForChange(TQorDiskTableData& disk, TQorLockType lockType, int32_t rounds,
                                    int32_t delayMS) {
  // One try per round; between rounds the table lock of this program is left, so that its other
  // sessions can finish what holds the lock.
  const TQorSessionID session = CursorSessionID(this);
  for (int32_t round = 0; round < rounds; ++round) {
    if (disk.LockTable(session, lockType, 1, 0, true)) return true;
    // This gives up one hold, so the caller should hold the table lock just once: a second hold
    // would keep the others out during the sleep. Records may change meanwhile, so what was read
    // before the call has to be checked again.
    UnlockTableData();
    rtl::GetSleeper().Sleep(static_cast<unsigned>(delayMS));
    LockTableData();
  }
  return false;
}

// Gives null when there is no session, the session or the database is single-user, or the table is
// not on disk. Callers take null to mean that no locks against other sessions are needed.
TQorDiskTableData* TQorLocalCursor::SharedDiskTable() const {
  if (Session == nullptr || !Session->MultiUser) return nullptr;
  auto* disk = DiskTableOf(FTableData);
  return disk != nullptr && disk->DatabaseData->MultiUser ? disk : nullptr;
}

void TQorLocalCursor::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  RequireTable(10260)->RenameField(fieldName, newFieldName);
}

// Refreshes first, because another cursor may have changed the indexes of the same table. The
// result refers to the cursor's own list, which the next refresh overwrites.
TQorIndexDefs& TQorLocalCursor::GetIndexDefs() {
  RefreshDefs();
  return IndexDefs;
}

void TQorLocalCursor::AddIndex(const TQorIndexDef& indexDef) {
  if (IndexDefs.GetIndexDefByName(indexDef.Name) != nullptr)
    throw EQorException(20022, "Cannot create index '%s'. Index already exists", {indexDef.Name});
  // The table works on a copy, so the caller's definition stays as it was.
  TQorIndexDef copy;
  copy.Assign(indexDef);
  RequireTable(10260)->AddIndex(copy, this);
  RefreshDefs();
}

void TQorLocalCursor::DeleteIndex(const std::string& name) {
  // Points into IndexDefs, so it must not be used once RefreshDefs has replaced that list.
  TQorIndexDef* def = IndexDefs.GetIndexDefByName(name);
  if (def == nullptr)
    throw EQorException(20021, "Cannot delete index '%s'. Index not found", {name});
  RequireTable(10260)->DeleteIndex(def->ObjectID, this);
  RefreshDefs();
}

void TQorLocalCursor::DeleteAllIndexes() {
  RequireTable(10260)->DeleteAllIndexes(this);
  RefreshDefs();
}

// Turns names shown by a projection into the table's own. If visible field "Total" refers to
// physical field "Amount", "Total" becomes "Amount". A name the table knows is kept even if a
// visible field shares it, and a name found in neither list passes unchanged.
void TQorLocalCursor::TranslateFieldNames(std::vector<std::string>& names) const {
  for (std::string& name : names) {
    if (FieldDefs.GetFieldDefByName(name) != nullptr) continue;
    const TQorFieldDef* visible = VisibleFieldDefs.GetFieldDefByName(name);
    if (visible != nullptr && visible->FieldNoReference >= 0 &&
        visible->FieldNoReference < FieldDefs.Count())
      name = FieldDefs.GetDef(visible->FieldNoReference).Name;
  }
}

std::string TQorLocalCursor::FindOrCreateIndex(const std::vector<std::string>& fieldNamesList,
                                               const std::vector<std::string>& ascDescList,
                                               const std::vector<std::string>& caseSensitivityList,
                                               bool& isCreated) {
  std::vector<std::string> names = fieldNamesList;
  TranslateFieldNames(names);
  // Taken before the table call: building an index may read rows through the filter, and its
  // subquery needs the session lock first.
  TSubquerySessionScope sessions(FiltersHoldSubquery());
  std::string name = RequireTable(10260)->FindOrCreateIndex(*this, names, ascDescList,
                                                            caseSensitivityList, isCreated);
  // A new index may have been made, and the cursor's list has to show it before the returned name
  // is used.
  RefreshDefs();
  return name;
}

bool TQorLocalCursor::IndexExists(const std::vector<std::string>& fieldNamesList,
                                  const std::vector<std::string>& ascDescList,
                                  const std::vector<std::string>& caseSensitivityList) {
  std::vector<std::string> names = fieldNamesList;
  TranslateFieldNames(names);
  return RequireTable(10260)->IndexExists(*this, names, ascDescList, caseSensitivityList);
}

// Copies one field of the current record into the other cursor's record buffer. With directAccess
// the source number counts physical fields, otherwise visible ones; the destination number counts
// visible ones either way.
void TQorLocalCursor::CopyFieldValue(int32_t srcFieldNo, bool directAccess, int32_t destFieldNo,
                                     TQorCursor& destCursor) {
  const TQorFieldDefs& source = directAccess ? FieldDefs : VisibleFieldDefs;
  if (srcFieldNo < 0 || srcFieldNo >= source.Count())
    throw EQorException(10501, msg::InvalidFieldNumber,
                        {int64_t{srcFieldNo}, int64_t{source.Count()}});
  if (destFieldNo < 0 || destFieldNo >= destCursor.VisibleFieldDefs.Count())
    throw EQorException(10502, msg::InvalidFieldNumber,
                        {int64_t{destFieldNo}, int64_t{destCursor.VisibleFieldDefs.Count()}});
  const int32_t srcPhys = directAccess ? srcFieldNo : source.GetDef(srcFieldNo).FieldNoReference;
  const int32_t destPhys = destCursor.VisibleFieldDefs.GetDef(destFieldNo).FieldNoReference;
  const TQorFieldDef& s = FieldDefs.GetDef(srcPhys);
  const TQorFieldDef& d = destCursor.FieldDefs.GetDef(destPhys);
  // A set bit means null. The destination's bit is set and its value bytes are left as they are,
  // since a null field's bytes carry no value.
  if (IsBitSet(srcPhys, CurrentRecordBuffer)) {
    SetBitValue(true, destPhys, destCursor.CurrentRecordBuffer);
    return;
  }
  if (IsBLOBBaseFieldType(s.BaseFieldType)) {
    auto* src = RequireTable(10260);
    auto* dest = dynamic_cast<TQorLocalCursor&>(destCursor).RequireTable(10260);
    TQorPartialTemporaryBLOBDescriptor descriptor;
    uint8_t* data = nullptr;
    // The source table lends the value through descriptor and data, and it must be the one to free
    // them, on the failing path as well.
    src->GetDirectBlobData(*this, srcPhys, CurrentRecordBuffer, descriptor, data);
    try {
      dest->SetDirectBlobData(destCursor, destPhys, destCursor.CurrentRecordBuffer, descriptor,
                              data);
    } catch (...) {
      src->FreeDirectBlobData(*this, srcPhys, CurrentRecordBuffer, descriptor, data);
      throw;
    }
    src->FreeDirectBlobData(*this, srcPhys, CurrentRecordBuffer, descriptor, data);
    return;
  }
  // With equal base type and equal size in memory the bytes can be copied as they stand. A
  // difference in either goes through a variant, which does the conversion.
  if (s.BaseFieldType == d.BaseFieldType && s.MemoryDataSize == d.MemoryDataSize) {
    SetBitValue(false, destPhys, destCursor.CurrentRecordBuffer);
    std::memcpy(destCursor.CurrentRecordBuffer + d.MemoryOffset,
                CurrentRecordBuffer + s.MemoryOffset, static_cast<size_t>(s.MemoryDataSize));
    return;
  }
  TQorVariant value;
  // Both calls pass true because srcPhys and destPhys are already physical numbers.
  GetFieldValue(value, srcPhys, true);
  destCursor.SetFieldValue(value, destPhys, true);
}

void TQorLocalCursor::InternalInitRecord(uint8_t* recordBuffer, bool insertMode) {
  const int32_t n = FieldDefs.Count();
  // There is one null bit per field, rounded up to whole bytes: 10 fields give (10 + 7) / 8 = 2
  // bytes. Setting all bits makes every field null to begin with.
  std::memset(recordBuffer, 0xFF, static_cast<size_t>((n + 7) / 8));
  // Clears the values up to the bookmark, which is not touched, so no bytes of an earlier record
  // remain behind the null flags.
  if (n > 0)
    std::memset(recordBuffer + FieldValuesOffset, 0,
                static_cast<size_t>(BookmarkOffset - FieldValuesOffset));
  // Defaults belong to a new record in a stored table, so a temporary one and a buffer prepared
  // for other uses keep their nulls.
  if (!Temporary && insertMode && FTableData != nullptr && FTableData->GetFieldManager() != nullptr)
    FTableData->GetFieldManager()->ApplyDefaultValuesToRecordBuffer(Session, recordBuffer);
}

void TQorLocalCursor::FreeRecordBuffer(uint8_t*& buffer) {
  if (buffer == nullptr) return;
  // The cached BLOB values are reached through the buffer, so they have to go before the base
  // class frees it.
  if (FTableData != nullptr) FTableData->ClearBlobsCacheInRecordBuffer(buffer);
  TQorCursor::FreeRecordBuffer(buffer);
}

int64_t TQorLocalCursor::GetRecordCount() {
  // Counting may have to run the filter, and with it the subquery.
  TSubquerySessionScope sessions(FiltersHoldSubquery());
  return RequireTable(10260)->GetRecordCount(*this);
}

TQorGetRecordResult TQorLocalCursor::GetRecordBuffer(TQorGetRecordMode getRecordMode) {
  // The table's read holds the table's lock itself; the bookmark written after it is this
  // cursor's own.
  TSubquerySessionScope sessions(FiltersHoldSubquery());
  const TQorGetRecordResult result = RequireTable(10260)->GetRecordBuffer(*this, getRecordMode);
  // Stamping the ID into the buffer lets a later post or delete find the record from the buffer
  // alone, even if CurrentRecordID has moved on.
  if (result == grrOK && CurrentRecordBuffer != nullptr)
    SetBookmark(CurrentRecordBuffer, CurrentRecordID);
  return result;
}

void TQorLocalCursor::SetRecNo(int64_t value) {
  TSubquerySessionScope sessions(FiltersHoldSubquery());
  RequireTable(10260)->SetRecNo(*this, value);
}

int64_t TQorLocalCursor::GetRecNo() {
  TSubquerySessionScope sessions(FiltersHoldSubquery());
  return RequireTable(10260)->GetRecNo(*this);
}

// Orders two records as the current index does, or by their place in storage when no index is
// chosen. The result is negative, zero or positive, and zero is left for two equal IDs.
int32_t TQorLocalCursor::CompareRecordsOrder(const TQorPageItemID& recordID1,
                                             const TQorPageItemID& recordID2) {
  // The page decides first and then the item in it: page 3, item 9 comes before page 4, item 0.
  auto byId = [&] {
    const int32_t p1 = ToInt(recordID1.PageNo), p2 = ToInt(recordID2.PageNo);
    if (p1 != p2) return p1 < p2 ? -1 : 1;
    if (recordID1.PageItemNo != recordID2.PageItemNo)
      return recordID1.PageItemNo < recordID2.PageItemNo ? -1 : 1;
    return 0;
  };
  if (IndexID == -1 || FTableData == nullptr) return byId();
  // Both records and the index are read under the table's lock, as every other read takes it:
  // a writer in another thread changes the pages and the index meanwhile.
  TTableScope lock(*this);
  if (FTableData->IndexManager() == nullptr) return byId();
  const TQorSessionID session = Session != nullptr ? Session->SessionID : TQorSessionID::System;
  std::vector<uint8_t> a(static_cast<size_t>(RecordBufferSize)), b(a.size());
  // A record that cannot be read sorts before one that can; if neither can be read, the first
  // counts as the smaller.
  if (!FTableData->ReadRecordByID(session, recordID1, a.data())) return -1;
  if (!FTableData->ReadRecordByID(session, recordID2, b.data())) return 1;
  int32_t columns = 0;
  // The index's full column count is looked up in the cursor's list, so the comparison covers the
  // whole key and not just a leading part.
  for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
    const auto& def = static_cast<const TQorIndexDef&>(IndexDefs.GetDef(i));
    if (def.ObjectID == IndexID) columns = def.ColumnCount();
  }
  // The comparison reads no entry of the index: a partial one serves it as it stands.
  TQorBaseIndexManager::TGrant grant(FTableData->IndexManager(), *this);
  TQorIndex* index = FTableData->IndexManager()->OpenIndex(IndexID);
  const int32_t c = index->CompareRecordBuffersByIndex(a.data(), b.data(), columns);
  // Records with equal keys are put in order by ID, which keeps their order the same from call to
  // call.
  return c != 0 ? c : byId();
}

// Sets flags and reads nothing: the next GetRecordBuffer starts from them. InternalLast does the
// same for the other end.
void TQorLocalCursor::InternalFirst() {
  FirstPosition = true;
  LastPosition = false;
}

void TQorLocalCursor::InternalLast() {
  FirstPosition = false;
  LastPosition = true;
}

// The bookmark is 4 bytes of page number followed by 2 bytes of item number. They are read with
// memcpy because BookmarkOffset need not be aligned for an integer. SetBookmark writes the same
// layout, so the two must change together.
TQorPageItemID TQorLocalCursor::BookmarkOf(const uint8_t* buffer) const {
  TQorPageItemID id{TQorPageNo::None, 0};
  int32_t page = 0;
  std::memcpy(&page, buffer + BookmarkOffset, 4);
  std::memcpy(&id.PageItemNo, buffer + BookmarkOffset + 4, 2);
  id.PageNo = TQorPageNo{page};
  return id;
}

void TQorLocalCursor::SetBookmark(uint8_t* buffer, const TQorPageItemID& id) const {
  const int32_t page = ToInt(id.PageNo);
  std::memcpy(buffer + BookmarkOffset, &page, 4);
  std::memcpy(buffer + BookmarkOffset + 4, &id.PageItemNo, 2);
}

// Reads the stored record over CurrentRecordBuffer, so a caller that still needs the buffer's
// content has to copy it first. False means the record could not be read.
bool TQorLocalCursor::RereadCurrent() {
  const TQorSessionID session = Session != nullptr ? Session->SessionID : TQorSessionID::System;
  return FTableData->ReadRecordByID(session, CurrentRecordID, CurrentRecordBuffer);
}

// Starts an edit. On success in the multi-user case the table and record locks stay held until
// InternalPost or InternalCancel releases them; on failure ErrorCode is set and the locks taken
// here are undone, apart from a transaction's table lock.
void TQorLocalCursor::InternalEdit() {
  TTableScope lock(*this);
  ErrorCode = 0;
  if (Temporary) {
    ErrorCode = -9;
    return;
  }
  // A multi-user session on a disk table locks the table and the record, and re-reads it.
  TQorDiskTableData* disk = SharedDiskTable();
  // With no one to share the table with, there is nothing to lock and the buffer is taken as
  // current.
  if (disk == nullptr) return;
  const TQorSessionID session = CursorSessionID(this);
  const bool inTransaction = Session->InTransaction;
  // In a transaction the lock outlives this edit; outside one it lasts until the post or the
  // cancel.
  const TQorLockType type = inTransaction ? ltXIRW : ltSIRW;
  if (!disk->LockTable(session, type, 900, 100, inTransaction)) {
    ErrorCode = -13;
    return;
  }
  if (!disk->LockRecord(session, CurrentRecordID, 15, 100)) {
    // Released whatever the transaction state, as no edit has begun under it.
    disk->UnlockTable(session, type, true);
    ErrorCode = -12;
    return;
  }
  // Keeps what the user saw, to compare with the record as stored now that it is locked and can no
  // longer change under the edit.
  TBufferCopy copy(CurrentRecordBuffer, RecordSize);
  // Code -6 means the record can no longer be read, -4 that it differs from what the cursor
  // showed. In both cases the edit must not start from stale values.
  if (!RereadCurrent()) {
    ErrorCode = -6;
  } else if (!FTableData->GetFieldManager()->CompareRecordBuffers(CurrentRecordBuffer,
                                                                  copy.Data())) {
    ErrorCode = -4;
  }
  if (ErrorCode == 0) return;
  // Undoes the start: the user's view of the record returns, then the locks go in the reverse of
  // the order they were taken.
  copy.PutBack(CurrentRecordBuffer);
  disk->UnlockRecord(session, CurrentRecordID);
  if (!inTransaction) disk->UnlockTable(session, type, true);
}

// Waits until no other session holds any of the given records, so that a transaction can go on to
// change them. Returns 0 when they are free or no waiting applies, -13 when the table lock fails
// and -12 when a record stays locked.
int32_t TQorLocalCursor::AwaitRecordsForChange(const std::vector<TQorPageItemID>& records) {
  TTableScope lock(*this);
  TQorDiskTableData* disk = SharedDiskTable();
  if (disk == nullptr || Temporary || !Session->InTransaction || records.empty()) return 0;
  const TQorSessionID session = CursorSessionID(this);
  if (!disk->LockTable(session, ltXIRW, 900, 100, true)) return -13;
  // Held by the intent lock, no other session starts an edit here: the records others hold
  // can only be let go from now on.
  for (const TQorPageItemID& record : records) {
    for (int32_t pause = 0; disk->IsRecordLocked(session, record); ++pause) {
      // Allows 15 pauses for a record: pauses 0 to 14 sleep, and the sixteenth check that still
      // finds it locked gives up. The count starts afresh for the next record.
      if (pause >= 15) {
        disk->UnlockTable(session, ltXIRW, true);
        return -12;
      }
      rtl::GetSleeper().SleepUnless(100, 1, [&] { return !disk->IsRecordLocked(session, record); });
    }
  }
  return 0;
}

void TQorLocalCursor::InternalCancel(bool toInsert) {
  TTableScope lock(*this);
  ErrorCode = 0;
  // Closing a stream open for writing puts its value into the record buffer, so this has to come
  // before the modified values are cleared from there.
  ClearBLOBStreams(true);
  auto* disk = DiskTableOf(FTableData);
  if (disk != nullptr && CurrentRecordBuffer != nullptr)
    disk->ClearModifiedBLOBFieldsInRecordBuffer(CurrentRecordBuffer);
  // A new record was not stored, so the BLOB values in its buffer belong to no row and are dropped
  // here.
  if (toInsert) FTableData->ClearBLOBFieldsInRecordBuffer(CurrentRecordBuffer);
  TQorDiskTableData* shared = SharedDiskTable();
  // An insert takes no locks at its start, so there are none to release.
  if (toInsert || shared == nullptr) return;
  const TQorSessionID session = CursorSessionID(this);
  shared->UnlockRecord(session, CurrentRecordID);
  if (!Session->InTransaction) shared->UnlockTable(session, ltSIRW, true);
}

// Does the post itself, with the table lock and any shared locks already held by InternalPost. The
// result goes to ErrorCode: -8 for a failed check, -1 for a failed insert, -2 for a failed update,
// -6 for a record that is gone and -4 for one changed by someone else.
void TQorLocalCursor::DoPost(bool toInsert) {
  const TQorSessionID session = Session != nullptr ? Session->SessionID : TQorSessionID::System;
  try {
    if (toInsert) {
      // The counters as other sessions and programs left them.
      if (auto* disk = DiskTableOf(FTableData)) disk->LoadMostUpdated(session);
      // Runs before the constraints are checked, so that they see the numbers the record will be
      // stored with.
      FTableData->GetFieldManager()->ApplyAutoincsToRecordBuffer(Session, CurrentRecordBuffer);
    }
    if (!Temporary && FTableData->ConstraintManager() != nullptr)
      FTableData->ConstraintManager()->CheckConstraints(session, CurrentRecordBuffer,
                                                        toInsert ? nullptr : EditRecordBuffer,
                                                        toInsert, CurrentRecordID, true, true);
  } catch (const std::exception& e) {
    // This code also tells the release in InternalPost to keep the edit's locks, so the user can
    // correct the record and post again.
    ErrorCode = -8;
    ErrorMessage = e.what();
    return;
  }
  // Puts the values of open write streams into the buffer before the record is stored. It follows
  // the checks, so a refused post leaves those streams open for further changes.
  ClearBLOBStreams(true);
  if (toInsert) {
    ErrorCode = FTableData->InsertRecord(*this) ? 0 : -1;
    if (ErrorCode == 0) {
      SetBookmark(CurrentRecordBuffer, CurrentRecordID);
      CurrentRecordBuffer[BookmarkOffset + 6] = 3;
    }
    return;
  }
  // The buffer's bookmark names the record being edited, whatever other reads have left in
  // CurrentRecordID.
  CurrentRecordID = BookmarkOf(CurrentRecordBuffer);
  // The buffer read for the edit is taken as still current, so the comparison with the stored
  // record is left out.
  if (EditReadIsCurrent) {
    ErrorCode = FTableData->UpdateRecord(*this) ? 0 : -2;
    return;
  }
  // The re-read overwrites the buffer, so the edited values are set aside. The stored record is
  // then compared with EditRecordBuffer, the state before the edit: if they match, no one else has
  // changed it since.
  TBufferCopy copy(CurrentRecordBuffer, RecordSize);
  if (!RereadCurrent()) {
    ErrorCode = -6;
  } else if (FTableData->GetFieldManager()->CompareRecordBuffers(CurrentRecordBuffer,
                                                                 EditRecordBuffer)) {
    // UpdateRecord takes the new values from the buffer, so they must be back in it before the
    // call.
    copy.PutBack(CurrentRecordBuffer);
    ErrorCode = FTableData->UpdateRecord(*this) ? 0 : -2;
  } else {
    ErrorCode = -4;
  }
  // The user's values return to the buffer whatever the outcome, so a failed post loses no input.
  copy.PutBack(CurrentRecordBuffer);
}

void TQorLocalCursor::InternalPost(bool toInsert) {
  TTableScope lock(*this);
  ErrorCode = 0;
  ErrorMessage.clear();
  TQorDiskTableData* disk = SharedDiskTable();
  if (disk == nullptr) {
    DoPost(toInsert);
    return;
  }
  const TQorSessionID session = CursorSessionID(this);
  const bool inTransaction = Session->InTransaction;
  // Outside a transaction the write lock lasts for this post; in one, the transaction's lock is
  // taken and left held.
  const TQorLockType type = inTransaction ? ltXIRW : ltRW;
  if (!LockForChange(*disk, type, 2250, 40)) {
    // Nothing is released here: the locks from InternalEdit stay, so the post can be tried again
    // or cancelled.
    ErrorCode = -13;
    return;
  }
  // Gives the locks back even if DoPost throws. Being declared after the table scope, it is
  // destroyed first, so the release still runs under the table lock.
  struct TRelease {
    TQorLocalCursor& c;
    TQorDiskTableData& d;
    TQorSessionID s;
    bool insert, inTransaction;
    ~TRelease() {
      try {
        // An update also ends the locks InternalEdit took, unless a check failed and the edit goes
        // on. An insert has no such locks.
        if (!insert && c.ErrorCode != -8) {
          d.UnlockRecord(s, c.CurrentRecordID);
          if (!inTransaction) d.UnlockTable(s, ltSIRW, true);
        }
        if (!inTransaction) d.UnlockTable(s, ltRW, true);
      } catch (...) {  // a release that fails leaves the lock to the session's end
      }
    }
  } release{*this, *disk, session, toInsert, inTransaction};
  DoPost(toInsert);
}

// Deletes the record the buffer names, if it is still stored as the buffer shows it. ErrorCode is
// -10 for a temporary table, -7 for a record that is gone, -5 for one that has changed and -3 when
// the deletion itself fails.
void TQorLocalCursor::DoDelete() {
  if (Temporary) {
    ErrorCode = -10;
    return;
  }
  CurrentRecordID = BookmarkOf(CurrentRecordBuffer);
  TBufferCopy copy(CurrentRecordBuffer, RecordSize);
  if (!RereadCurrent()) {
    ErrorCode = -7;
  } else if (BuffersEqual(CurrentRecordBuffer, copy.Data(), RecordSize)) {
    copy.PutBack(CurrentRecordBuffer);
    ErrorCode = FTableData->DeleteRecord(*this) ? 0 : -3;
    if (ErrorCode == 0) return;
  } else {
    ErrorCode = -5;
  }
  // Reached on failure: the buffer again shows what the user was looking at.
  copy.PutBack(CurrentRecordBuffer);
}

void TQorLocalCursor::InternalDelete() {
  TTableScope lock(*this);
  ErrorCode = 0;
  TQorDiskTableData* disk = SharedDiskTable();
  // A temporary table goes straight to DoDelete, which refuses it, so no lock is taken for
  // nothing.
  if (disk == nullptr || Temporary) {
    DoDelete();
    return;
  }
  const TQorSessionID session = CursorSessionID(this);
  const bool inTransaction = Session->InTransaction;
  const TQorLockType type = inTransaction ? ltXIRW : ltRW;
  if (!LockForChange(*disk, type, 900, 100)) {
    ErrorCode = -13;
    return;
  }
  // Kept by value for the release, which must unlock this same record whatever happens to
  // CurrentRecordID and the buffer in between.
  const TQorPageItemID record = BookmarkOf(CurrentRecordBuffer);
  if (!disk->LockRecord(session, record, 15, 100)) {
    // The table lock taken just above is given back, unless it belongs to a transaction.
    if (!inTransaction) disk->UnlockTable(session, type, true);
    ErrorCode = -12;
    return;
  }
  // Releases the record first and then the table, also when DoDelete throws.
  struct TRelease {
    TQorDiskTableData& d;
    TQorSessionID s;
    TQorPageItemID r;
    bool inTransaction;
    ~TRelease() {
      try {
        d.UnlockRecord(s, r);
        if (!inTransaction) d.UnlockTable(s, ltRW, true);
      } catch (...) {
      }
    }
  } release{*disk, session, record, inTransaction};
  DoDelete();
}

// Also moves CurrentRecordID to the record in the buffer. Where no locks are shared with other
// sessions the answer is false.
bool TQorLocalCursor::IsRecordLocked() {
  TTableScope lock(*this);
  CurrentRecordID = BookmarkOf(CurrentRecordBuffer);
  TQorDiskTableData* disk = SharedDiskTable();
  return disk != nullptr && disk->IsRecordLocked(CursorSessionID(this), CurrentRecordID);
}

void TQorLocalCursor::ApplyDistinct(const std::vector<std::string>& fieldNamesList,
                                    const std::vector<std::string>& ascDescList,
                                    const std::vector<std::string>& caseSensitivityList) {
  // This takes the session lock first if a filter needs it, so the session scope inside
  // FindOrCreateIndex merely enters it again and the lock order holds.
  TTableScope lock(*this);
  bool created = false;
  // Ordering by an index on these fields puts records with equal values next to each other.
  // DistinctFieldCount then says how many of the columns count when they are told apart.
  SetIndexName(FindOrCreateIndex(fieldNamesList, ascDescList, caseSensitivityList, created));
  DistinctFieldCount = static_cast<int32_t>(fieldNamesList.size());
  // The bitmap describes the view as it was before, so it cannot serve the new one.
  DisableRecordBitmap();
}

void TQorLocalCursor::ActivateFilters(const std::string& filterText, bool caseInsensitive,
                                      bool partialKey) {
  // Parsed into a local object first: if the text is refused, the exception leaves the filter in
  // force untouched.
  auto expression = std::make_unique<TQorSQLExpression>();
  expression->ParseForFilter(this, filterText, caseInsensitive, partialKey);
  FilterExpression = std::move(expression);
  DisableRecordBitmap();
}

void TQorLocalCursor::DeactivateFilters() {
  FilterExpression.reset();
  DisableRecordBitmap();
}

bool TQorLocalCursor::Locate(const std::string& keyFields, const rtl::Variant& keyValues,
                             bool caseInsensitive, bool partialKey) {
  // Lives just for this call; the table gets a pointer to it for the length of the search.
  TQorSQLExpression expression;
  expression.ParseForLocate(this, keyFields, keyValues, caseInsensitive, partialKey);
  TSubquerySessionScope sessions(FiltersHoldSubquery());
  return RequireTable(10260)->Locate(*this, &expression);
}

bool TQorLocalCursor::FindKey(TQorSearchCondition searchCondition) {
  TSubquerySessionScope sessions(FiltersHoldSubquery());
  return RequireTable(10260)->FindKey(*this, searchCondition);
}

// Builds a condition on one field and runs the same table search as Locate, so whatever that does
// to the cursor's position happens here too.
bool TQorLocalCursor::IsAnyRecordMatchCondition(const std::string& fieldName, TQorDataOperator op,
                                                const TQorVariant& value) {
  TQorSQLExpression expression;
  expression.ParseForIsAnyRecordMatchCondition(this, fieldName, op, value);
  TSubquerySessionScope sessions(FiltersHoldSubquery());
  return RequireTable(10260)->Locate(*this, &expression);
}

// Opens a stream on a BLOB field of the current record. Null tells the caller that the value the
// buffer names can no longer be relied on.
TQorStream* TQorLocalCursor::InternalCreateBlobStream(bool toInsert, bool toEdit, int32_t fieldNo,
                                                      TQorBLOBOpenMode openMode,
                                                      bool canDoGetRecordBuffer) {
  TTableScope lock(*this);
  if (fieldNo < 0 || fieldNo >= VisibleFieldDefs.Count())
    throw EQorException(10110, msg::InvalidFieldNumber,
                        {int64_t{fieldNo}, int64_t{VisibleFieldDefs.Count()}});
  const int32_t phys = VisibleFieldDefs.GetDef(fieldNo).FieldNoReference;
  // A field may have several streams open for reading but just one that can write, since two would
  // overwrite each other's value in the record buffer on closing.
  if (openMode != bomRead) {
    for (const auto& s : BLOBStreams) {
      auto* open = dynamic_cast<TQorLocalBLOBStream*>(s.get());
      if (open == nullptr) throw EQorException(10114, msg::NilPointerOccured);
      if (open->FieldNo() == phys && open->OpenMode() != bomRead)
        throw EQorException(10115, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                            {int64_t{phys}, FieldDefs.GetDef(phys).Name});
    }
  }
  // A record shown while browsing may have been deleted or changed since, and the stored value
  // its buffer names given back and taken by another record: the record is read again, and no
  // stream is given when it is gone or no longer what the buffer holds (the dataset then
  // refreshes). A buffer being edited or inserted is the cursor's own.
  if (canDoGetRecordBuffer && !toInsert && openMode == bomRead && !Temporary &&
      CurrentRecordBuffer != nullptr && !FTableData->IsCurrentRecordAsStored(*this))
    return nullptr;
  // So may a record being edited, whose buffer still names the stored value the edit began
  // with; a value the edit gave the buffer is its own.
  if (toEdit && openMode != bomWrite && !Temporary && CurrentRecordBuffer != nullptr &&
      EditRecordBuffer != nullptr && !FTableData->IsEditedBlobValueStored(*this, phys))
    return nullptr;
  std::unique_ptr<TQorStream> made(
      FTableData->InternalCreateBlobStream(*this, toInsert, phys, openMode));
  // The cursor keeps ownership through BLOBStreams. The caller must not delete the stream but
  // close it by InternalCloseBLOB or InternalCloseBLOBStream.
  TQorStream* raw = made.get();
  BLOBStreams.push_back(std::move(made));
  return raw;
}

// Closes the streams of one field, given by its visible number; streams are kept under the
// physical number, hence the translation.
void TQorLocalCursor::InternalCloseBLOB(int32_t fieldNo) {
  TTableScope lock(*this);
  if (fieldNo < 0 || fieldNo >= VisibleFieldDefs.Count())
    throw EQorException(10118, msg::InvalidFieldNumber,
                        {int64_t{fieldNo}, int64_t{VisibleFieldDefs.Count()}});
  const int32_t phys = VisibleFieldDefs.GetDef(fieldNo).FieldNoReference;
  for (size_t i = 0; i < BLOBStreams.size();) {
    auto* s = dynamic_cast<TQorLocalBLOBStream*>(BLOBStreams[i].get());
    if (s == nullptr) throw EQorException(10120, msg::NilPointerOccured);
    if (s->FieldNo() != phys) {
      ++i;
      continue;
    }
    // The value goes to the record buffer before the stream is destroyed. The index does not
    // advance after the erase, as the next stream has moved into this place.
    if (s->OpenMode() != bomRead) FTableData->WriteBLOBFieldToRecordBuffer(*this, phys, *s);
    BLOBStreams.erase(BLOBStreams.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// Finds the stream by its address; one this cursor does not hold is ignored.
void TQorLocalCursor::InternalCloseBLOBStream(TQorStream* stream) {
  TTableScope lock(*this);
  for (size_t i = 0; i < BLOBStreams.size(); ++i) {
    if (BLOBStreams[i].get() != stream) continue;
    auto* s = dynamic_cast<TQorLocalBLOBStream*>(stream);
    if (s == nullptr) throw EQorException(10120, msg::NilPointerOccured);
    if (s->OpenMode() != bomRead) FTableData->WriteBLOBFieldToRecordBuffer(*this, s->FieldNo(), *s);
    BLOBStreams.erase(BLOBStreams.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// With writeOnly, read streams stay open; without it the list is emptied. A written value goes
// back to the record buffer as long as a table is open, and is dropped otherwise.
void TQorLocalCursor::ClearBLOBStreams(bool writeOnly) {
  for (size_t i = 0; i < BLOBStreams.size();) {
    auto* s = dynamic_cast<TQorLocalBLOBStream*>(BLOBStreams[i].get());
    if (s == nullptr) throw EQorException(10121, msg::NilPointerOccured);
    if (writeOnly && s->OpenMode() == bomRead) {
      ++i;
      continue;
    }
    if (s->OpenMode() != bomRead && FTableData != nullptr)
      FTableData->WriteBLOBFieldToRecordBuffer(*this, s->FieldNo(), *s);
    BLOBStreams.erase(BLOBStreams.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

int64_t TQorLocalCursor::LastAutoincValue(int32_t fieldNo) {
  return RequireTable(10260)->LastAutoincValue(fieldNo, Session);
}

// A transaction already gathers its changes, so no batch starts inside one, and ending or
// cancelling a batch there does nothing either.
void TQorLocalCursor::BeginBatchUpdate() {
  if (Session == nullptr || !Session->InTransaction) FBatchUpdate = true;
}

// Applying or cancelling the batch writes and drops pages of the file other sessions and threads
// share: under the table lock, as every record operation.
void TQorLocalCursor::EndBatchUpdate() {
  if (Session != nullptr && Session->InTransaction) return;
  // Without a page manager no changes were held back, and clearing the flag is enough.
  if (FBatchUpdate && FTableData != nullptr && FTableData->PageManager != nullptr) {
    TTableScope lock(*this);
    FTableData->ApplyChanges(Session->SessionID, false);
  }
  // Not reached when applying throws, so the batch stays marked as open.
  FBatchUpdate = false;
}

void TQorLocalCursor::CancelBatchUpdate() {
  if (Session != nullptr && Session->InTransaction) return;
  if (FBatchUpdate && FTableData != nullptr && FTableData->PageManager != nullptr) {
    TTableScope lock(*this);
    FTableData->CancelChanges(Session->SessionID, false);
  }
  FBatchUpdate = false;
}

// Runs the constraint check ahead of a post. Unlike in DoPost, an exception from it reaches the
// caller and ErrorCode is not set. A table without a constraint manager passes.
bool TQorLocalCursor::CheckConstraints(bool toInsert) {
  TQorTableData* table = RequireTable(10260);
  if (table->ConstraintManager() == nullptr) return true;
  const TQorSessionID session = Session != nullptr ? Session->SessionID : TQorSessionID::System;
  return table->ConstraintManager()->CheckConstraints(session, CurrentRecordBuffer,
                                                      toInsert ? nullptr : EditRecordBuffer,
                                                      toInsert, CurrentRecordID, false, true);
}

// Makes a cursor on a table object in hand; the name argument is not used.
std::unique_ptr<TQorCursor> TQorLocalCursorMaker::CreateLocalCursor(TQorBaseSession* session,
                                                                    const std::string&,
                                                                    TQorTableAccess& tableData) {
  auto cursor = std::make_unique<TQorLocalCursor>(session);
  // The cast throws std::bad_cast for a table of another kind. If the opening throws, the
  // unique_ptr destroys the cursor, whose destructor closes whatever was opened.
  cursor->OpenTable(dynamic_cast<TQorTableData&>(tableData));
  return cursor;
}

}  // namespace qor
