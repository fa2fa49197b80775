/*
 * Implements the parts of a table engine that do not depend on how records are stored: a
 * process-wide list of databases, each database's tables and sessions, and a table's structure
 * changes, navigation, record numbers and searches. A table hands the real work to its field,
 * index, constraint and record managers, and adds locking, the choice of session and the restoring
 * of the cursor's position. A cursor with a restricted view moves by searching through
 * FindRecordByConditions, while an unrestricted one asks the index or record manager directly. The
 * record bitmap that serves counts and record numbers of restricted views belongs to the cursor
 * and is built on demand, then rebuilt once outdated.
 */
#include "engine/storage/TableData.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "engine/storage/Managers.h"
#include "engine/storage/MemoryStores.h"
#include "platform/rtl/Text.h"

namespace qor {

// While this is set, a table without fields reports a record size of 0 instead of throwing (see
// GetRecordBufferSize).
bool DesignTimeComponents = false;

// ---- DatabaseObjects -----------------------------------------------------------------------

void TQorDatabaseObjects::Add(TQorDatabaseData* database) {
  // The lock covers the search and the insertion together, so two threads adding the same database
  // still leave one entry.
  std::lock_guard guard(FLock);
  if (std::find(FList.begin(), FList.end(), database) == FList.end()) FList.push_back(database);
}

// A database that was never added changes nothing, which lets the destructor of TQorDatabaseData
// call this without asking first.
void TQorDatabaseObjects::Remove(TQorDatabaseData* database) {
  std::lock_guard guard(FLock);
  FList.erase(std::remove(FList.begin(), FList.end(), database), FList.end());
}

bool TQorDatabaseObjects::Contains(const TQorDatabaseData* database) {
  std::lock_guard guard(FLock);
  return std::find(FList.begin(), FList.end(), database) != FList.end();
}

int32_t TQorDatabaseObjects::Count() {
  std::lock_guard guard(FLock);
  return static_cast<int32_t>(FList.size());
}

// An index outside the list throws std::out_of_range; a negative one becomes a huge size_t and
// ends the same way. The lock covers this call alone, so an index taken from an earlier Count
// holds only while nobody removes a database in between.
TQorDatabaseData* TQorDatabaseObjects::At(int32_t i) {
  std::lock_guard guard(FLock);
  return FList.at(static_cast<size_t>(i));
}

TQorDatabaseObjects& DatabaseObjects() {
  // Built on the first call, so code that runs during static initialization elsewhere can already
  // use it.
  static TQorDatabaseObjects list;
  return list;
}

// ---- TQorDatabaseData ----------------------------------------------------------------------

TQorDatabaseData::TQorDatabaseData() = default;

// The tables are deleted in the body because their destructors call back into RemoveTableData,
// which needs the list and the lock of this object still alive. The loop reads the front anew each
// time, as the list shrinks under it.
TQorDatabaseData::~TQorDatabaseData() {
  // Each table's destructor takes it out of the list.
  while (!FTableDataList.empty()) {
    TQorTableData* first = FTableDataList.front();
    delete first;
    // Deleting a null entry does nothing and leaves it in front; erasing it here keeps the loop
    // from running forever. Only the pointer's value is compared, the table itself is already
    // gone.
    if (!FTableDataList.empty() && FTableDataList.front() == first)
      FTableDataList.erase(FTableDataList.begin());
  }
  DatabaseObjects().Remove(this);
}

// Tries the regular deletion of each table first and falls back to destroying the object when that
// is refused. Exceptions other than EQorException pass through and leave the remaining tables in
// the list.
void TQorDatabaseData::DropTables() {
  while (!FTableDataList.empty()) {
    TQorTableData* first = FTableDataList.front();
    if (first == nullptr) {
      FTableDataList.erase(FTableDataList.begin());
      continue;
    }
    try {
      first->DeleteTable(nullptr, false);
    } catch (const EQorException&) {
      // Still open by a cursor: the database goes all the same, and its tables with it.
      delete first;
    }
    // The destructor takes a table out of the list, but the base DeleteTable does not; this check
    // covers both cases, so every pass shortens the list.
    if (!FTableDataList.empty() && FTableDataList.front() == first)
      FTableDataList.erase(FTableDataList.begin());
  }
}

// Each session gets the number 0 here. The list is not searched for the session first, but
// DisconnectSession removes all its entries at once.
void TQorDatabaseData::ConnectSession(TQorBaseSession* session) {
  TQorDatabaseLock lock(*this);
  SessionList.push_back(session);
  session->SessionID = TQorSessionID{0};
}

void TQorDatabaseData::DisconnectSession(TQorBaseSession* session) {
  TQorDatabaseLock lock(*this);
  SessionList.erase(std::remove(SessionList.begin(), SessionList.end(), session),
                    SessionList.end());
}

// On true the object has destroyed itself, and its tables with it: the caller must not touch the
// pointer again. It follows that the database has to be allocated with new.
bool TQorDatabaseData::FreeIfNoSessionsConnected() {
  if (!SessionList.empty()) return false;
  delete this;
  return true;
}

void TQorDatabaseData::GetTablesList(std::vector<std::string>& list) {
  TQorDatabaseLock lock(*this);
  // Names are appended; whatever the caller's list already held stays in front of them.
  for (TQorTableData* t : FTableDataList) list.push_back(t->TableName);
}

// Works on a copy of the names and compares them as FindTableData does, so both agree on what
// counts as the same name. GetTablesList takes the database lock again while it is held here,
// which relies on that lock being re-entrant.
bool TQorDatabaseData::TableExists(const std::string& tableName) {
  TQorDatabaseLock lock(*this);
  std::vector<std::string> list;
  GetTablesList(list);
  for (const std::string& name : list)
    if (rtl::AnsiSameText(name, tableName)) return true;
  return false;
}

TQorTableData* TQorDatabaseData::FindTableData(TQorCursor& cursor) {
  TQorDatabaseLock lock(*this);
  for (TQorTableData* t : FTableDataList)
    if (rtl::AnsiSameText(t->TableName, cursor.TableName)) return t;
  return nullptr;
}

// The lock is held over both the search and the creation; otherwise two threads could each miss
// the table and create it twice. FindTableData locks again inside.
TQorTableData* TQorDatabaseData::FindOrCreateTableData(TQorCursor& cursor) {
  TQorDatabaseLock lock(*this);
  TQorTableData* found = FindTableData(cursor);
  return found != nullptr ? found : CreateTableData(cursor);
}

// The second parameter has no effect here. Without a page manager there are no pages to write and
// the call does nothing.
void TQorDatabaseData::Commit(TQorSessionID sessionID, bool) {
  TQorDatabaseLock lock(*this);
  if (PageManager != nullptr) PageManager->ApplyChanges(sessionID);
}

void TQorDatabaseData::Rollback(TQorSessionID sessionID) {
  TQorDatabaseLock lock(*this);
  // The pages go back first, so that the tables bring their temporary indexes in line with the
  // restored data and not with the changes being undone.
  if (PageManager != nullptr) PageManager->CancelChanges(sessionID);
  for (size_t i = 0; i < FTableDataList.size(); ++i) FTableDataList[i]->Rollback(sessionID);
}

// Takes ownership: the returned pointer is for use only, and the database's destructor deletes the
// table.
TQorTableData* TQorDatabaseData::AddTableData(std::unique_ptr<TQorTableData> tableData) {
  if (tableData == nullptr) throw EQorException(err::DatabaseTableNil, msg::NilPointerOccured);
  TQorDatabaseLock lock(*this);
  // The list grows while the unique_ptr still owns the table, so a failed allocation frees it;
  // ownership is given up only once the entry is in place.
  FTableDataList.push_back(tableData.get());
  return tableData.release();
}

// Takes the table out of the list without deleting it; the table's own destructor calls this, so a
// delete here would destroy it twice.
void TQorDatabaseData::RemoveTableData(TQorTableData* tableData) {
  TQorDatabaseLock lock(*this);
  FTableDataList.erase(std::remove(FTableDataList.begin(), FTableDataList.end(), tableData),
                       FTableDataList.end());
}

// ---- TQorTableData: life and managers ------------------------------------------------------

TQorTableData::TQorTableData(TQorDatabaseData* aDatabaseData) : DatabaseData(aDatabaseData) {
  // When a constructor throws, the object's destructor does not run, so ~TQorTableData can use
  // DatabaseData without a null check.
  if (aDatabaseData == nullptr) throw EQorException(err::DatabaseTableNil, msg::NilPointerOccured);
}

TQorTableData::~TQorTableData() {
  // The managers were created with a pointer to this table, so they are released by hand while it
  // is still whole, and before the database forgets it.
  FFieldManager.reset();
  FIndexManager.reset();
  FConstraintManager.reset();
  FRecordManager.reset();
  DatabaseData->RemoveTableData(this);
}

// The table keeps ownership; the result is null until a manager is created or set, and goes stale
// when another one replaces it.
TQorFieldManager* TQorTableData::FieldManager() {
  return FFieldManager.get();
}

TQorRecordManager* TQorTableData::RecordManager() {
  return FRecordManager.get();
}

void TQorTableData::SetFieldManager(std::unique_ptr<TQorBaseFieldManager> manager) {
  FFieldManager = std::move(manager);
}

// Prepares the new manager completely before putting it in place, so an exception on the way
// leaves the former one in use.
void TQorTableData::CreateFieldManager(TQorFieldDefs& fieldDefs) {
  auto manager = std::make_unique<TQorBaseFieldManager>(this);
  // The object IDs are written into the caller's definitions before Assign, so that the caller's
  // set and the manager's carry the same numbers. The offsets can be worked out only after the
  // fields are there.
  for (int32_t i = 0; i < fieldDefs.Count(); ++i)
    fieldDefs.GetDef(i).ObjectID = DatabaseData->GetNewObjectId();
  manager->FieldDefs()->Assign(fieldDefs);
  manager->RecalcFieldOffsets();
  manager->InitLastAutoIncValues();
  FFieldManager = std::move(manager);
}

// Follows the same order as CreateFieldManager: numbers into the caller's definitions, then the
// copy, and the finished manager in place last.
void TQorTableData::CreateIndexManager(TQorIndexDefs& indexDefs) {
  auto manager = std::make_unique<TQorBaseIndexManager>(this, nullptr);
  for (int32_t i = 0; i < indexDefs.Count(); ++i)
    indexDefs.GetDef(i).ObjectID = DatabaseData->GetNewObjectId();
  manager->CreateIndexDefs(indexDefs);
  FIndexManager = std::move(manager);
}

void TQorTableData::CreateConstraintManager(TQorConstraintDefs& constraintDefs) {
  // All types are checked before anything is changed: with a supported constraint first and an
  // unsupported one second, the exception leaves even the first without a new object ID.
  for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
    TQorConstraintDef& def = constraintDefs.GetDef(i);
    if (def.ConstraintType != ctPK && def.ConstraintType != ctUnique &&
        def.ConstraintType != ctNotNull && def.ConstraintType != ctCheck)
      throw EQorException(err::TableConstraintNotImplemented, msg::NotImplementedYet);
  }
  auto manager = std::make_unique<TQorBaseConstraintManager>(this);
  for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
    TQorConstraintDef& def = constraintDefs.GetDef(i);
    def.ObjectID = DatabaseData->GetNewObjectId();
    // A table made under a passing name (a restructure's) keeps the name its maker gave.
    if (auto* named = dynamic_cast<TQorConstraintDefNotNull*>(&def)) {
      if (named->TableName.empty()) named->TableName = TableName;
    } else if (auto* unique = dynamic_cast<TQorConstraintDefUnique*>(&def)) {
      if (unique->TableName.empty()) unique->TableName = TableName;
    }
  }
  // Copied only now, so that the manager's definitions carry the IDs and table names filled in
  // above.
  manager->ConstraintDefs.Assign(constraintDefs);
  FConstraintManager = std::move(manager);
  FConstraintManager->LinkObjectIds();
  FConstraintManager->FillConstraintAutoNames();
}

void TQorTableData::InitCursorRecordLayout(TQorCursor& cursor) {
  const TQorFieldDefs* defs = FFieldManager != nullptr ? FFieldManager->FieldDefs() : nullptr;
  // The field values begin where the first field lies in the buffer; with no fields the offset is
  // 0. The size call below throws for a table without fields unless DesignTimeComponents is set.
  cursor.FieldValuesOffset =
      defs != nullptr && defs->Count() > 0 ? defs->GetDef(0).MemoryOffset : 0;
  cursor.RecordSize = GetRecordBufferSize();
}

int32_t TQorTableData::GetRecordBufferSize() {
  const TQorFieldDefs* defs = FFieldManager != nullptr ? FFieldManager->FieldDefs() : nullptr;
  if ((defs == nullptr || defs->Count() == 0) && !DesignTimeComponents)
    throw EQorException(err::TableNoFields, msg::NoFieldsSpecified);
  return defs != nullptr ? defs->GetMemoryRecordBufferSize() : 0;
}

// Inside a transaction nothing is written here: the pages wait for the database's Commit or
// Rollback. CancelChanges follows the same rule.
void TQorTableData::ApplyChanges(TQorSessionID sessionID, bool inTransaction) {
  if (!inTransaction && PageManager != nullptr) PageManager->ApplyChanges(sessionID);
}

void TQorTableData::CancelChanges(TQorSessionID sessionID, bool inTransaction) {
  if (!inTransaction && PageManager != nullptr) PageManager->CancelChanges(sessionID);
}

// ---- structure -------------------------------------------------------------------------------

void TQorTableData::DeleteTable(TQorCursor*, bool designMode) {
  // An open cursor blocks the deletion unless designMode is set. DropTables counts on this being
  // an EQorException, which it catches to delete the table object itself.
  if (!designMode && !CursorList.empty())
    throw EQorException(err::DeleteOpenTable, msg::CannotDeleteOpenTable, {TableName});
}

std::vector<int64_t> TQorTableData::AutoincCounters(TQorCursor&) {
  TQorTableLock lock(*this);
  if (FFieldManager == nullptr) return {};
  return FFieldManager->LastAutoIncValues();
}

void TQorTableData::RaiseAutoincCounters(TQorCursor&,
                                         const std::vector<std::pair<int32_t, int64_t>>& values) {
  TQorTableLock lock(*this);
  if (FFieldManager == nullptr) return;
  for (const auto& [fieldNo, value] : values) FFieldManager->RaiseLastAutoinc(fieldNo, value);
}

void TQorTableData::EmptyTable(TQorCursor* cursor) {
  // The counters start afresh along with the emptied indexes; without a cursor or a session the
  // work runs under the System session.
  if (FFieldManager != nullptr) FFieldManager->InitLastAutoIncValues();
  const TQorSessionID sessionID = cursor != nullptr && cursor->Session != nullptr
                                      ? cursor->Session->SessionID
                                      : TQorSessionID::System;
  EmptyAllIndexes(sessionID);
}

void TQorTableData::RenameTable(const std::string& newTableName, TQorCursor*) {
  if (!CursorList.empty())
    throw EQorException(err::RenameOpenTable, msg::CannotRenameOpenTable, {TableName});
  TableName = newTableName;
}

// Only the address is kept, so the cursor must go through CloseTable before it is destroyed. A
// cursor in this list blocks DeleteTable and RenameTable, and Rollback reaches temporary indexes
// through it.
void TQorTableData::OpenTable(TQorCursor& cursor) {
  CursorList.push_back(&cursor);
}

void TQorTableData::CloseTable(TQorCursor& cursor) {
  CursorList.erase(std::remove(CursorList.begin(), CursorList.end(), &cursor), CursorList.end());
}

// Both names are checked before anything changes, so a refused rename leaves the table as it was.
// Renaming a field to its own present name is refused too, since the second lookup finds the field
// itself.
void TQorTableData::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  if (FFieldManager == nullptr)
    throw EQorException(err::TableNoFieldManager, msg::NilPointerOccured);
  TQorFieldDefs& defs = *FFieldManager->FieldDefs();
  TQorFieldDef* field = defs.GetFieldDefByName(fieldName);
  if (field == nullptr)
    throw EQorException(err::TableRenameFieldNotFound, msg::FieldNotFound, {fieldName});
  if (defs.GetFieldDefByName(newFieldName) != nullptr)
    throw EQorException(err::TableRenameFieldExists, msg::FieldAlreadyExists,
                        {fieldName, newFieldName});
  field->Name = newFieldName;
  // The indexes are told the old and the new name because they find the column by name; the
  // constraints below find it by the field's object ID.
  if (FIndexManager != nullptr) FIndexManager->RenameField(fieldName, newFieldName);
  // The constraints name their columns too: a table made again from them (a rebuild) finds
  // each column by that name.
  if (FConstraintManager != nullptr)
    FConstraintManager->RenameColumn(field->ObjectID, newFieldName);
}

// Creates the index and, for a lasting one, derives the matching constraint from it. The cursor
// may be null; then no position is saved or restored.
void TQorTableData::AddIndex(TQorIndexDef& indexDef, TQorCursor* cursor) {
  std::unique_ptr<TQorCursorPosition> saved;
  if (cursor != nullptr) saved = cursor->SavePosition();
  // Restores the position when the method is left by an exception as well. It is declared after
  // the saved position and therefore destroyed before it, while that position still exists.
  struct TRestore {
    TQorCursor* c;
    std::unique_ptr<TQorCursorPosition>& p;
    ~TRestore() {
      if (c != nullptr && p != nullptr) c->RestorePosition(*p);
    }
  } restore{cursor, saved};
  const int32_t id = FIndexManager->CreateIndex(cursor, indexDef);
  const bool cursorTemporary = cursor != nullptr && cursor->Temporary;
  // A temporary index, or any index made through a temporary cursor, leaves the constraints alone.
  if (!indexDef.Temporary && !cursorTemporary && FConstraintManager != nullptr) {
    // The constraint is built from the definition the manager stored, looked up by the new ID, and
    // not from the caller's.
    const TQorIndexDef* made = FIndexManager->IndexDefs.GetDefByObjectId(id);
    if (made != nullptr) FConstraintManager->AddConstraintFromIndex(*made);
  }
}

// Without a cursor only the index is dropped, under the System session, and its constraint is not
// looked at.
void TQorTableData::DeleteIndex(int32_t indexID, TQorCursor* cursor) {
  if (cursor == nullptr) {
    FIndexManager->DropIndex(TQorSessionID::System, indexID);
    return;
  }
  // Read before the drop, because afterwards the definition can no longer be asked whether the
  // index was temporary. The constraint, which is found through the index ID, goes before the
  // index.
  const TQorIndexDef* def = FIndexManager->IndexDefs.GetDefByObjectId(indexID);
  const bool indexTemporary = def != nullptr && def->Temporary;
  if (!indexTemporary && !cursor->Temporary && FConstraintManager != nullptr)
    FConstraintManager->DeleteConstraintForIndexID(indexID);
  FIndexManager->DropIndex(
      cursor->Session != nullptr ? cursor->Session->SessionID : TQorSessionID::System, indexID);
}

void TQorTableData::EmptyIndex(int32_t indexID, TQorSessionID sessionID) {
  TQorTableLock lock(*this);
  FIndexManager->EmptyIndex(sessionID, indexID);
}

void TQorTableData::DeleteAllIndexes(TQorCursor* cursor) {
  // The first definition is taken each time, because a deletion moves the others up. The loop ends
  // only because each DeleteIndex removes a definition.
  while (FIndexManager != nullptr && FIndexManager->IndexDefs.Count() > 0)
    DeleteIndex(FIndexManager->IndexDefs.GetIndexDef(0).ObjectID, cursor);
}

void TQorTableData::EmptyAllIndexes(TQorSessionID sessionID) {
  if (FIndexManager != nullptr) FIndexManager->EmptyAllIndexes(sessionID);
}

// Returns the name of an index on the given columns, making one where none fits. Outside a
// transaction the page changes are applied on success and cancelled on failure; inside one they
// are left to the transaction's end. The cursor returns to its position either way.
std::string TQorTableData::FindOrCreateIndex(TQorCursor& cursor,
                                             const std::vector<std::string>& fieldNamesList,
                                             const std::vector<std::string>& ascDescList,
                                             const std::vector<std::string>& caseSensitivityList,
                                             bool& isCreated) {
  // Declared first and so released last: the position is restored while the table is still locked.
  TQorTableLock lock(*this);
  std::unique_ptr<TQorCursorPosition> saved = cursor.SavePosition();
  struct TRestore {
    TQorCursor& c;
    std::unique_ptr<TQorCursorPosition>& p;
    ~TRestore() { c.RestorePosition(*p); }
  } restore{cursor, saved};
  const TQorSessionID sessionID =
      cursor.Session != nullptr ? cursor.Session->SessionID : TQorSessionID::System;
  const bool inTransaction = cursor.Session != nullptr && cursor.Session->InTransaction;
  try {
    int32_t id = -1;
    // Null for a table with another kind of record manager, which then takes the ordinary path
    // below. The partial path also needs the SQL filter to be the only restriction: a second
    // filter, a range or DISTINCT would not be reflected in the index. It is skipped when a
    // fitting index already exists.
    auto* records = dynamic_cast<TQorMemoryRecordManager*>(FRecordManager.get());
    // An ordered view of a filter that answers for the record alone over a table in memory:
    // the new index holds only the records the filter accepts, answered in the load's own pass
    // over the table; the answers are kept for the walk (see TQorMemoryRecordManager).
    if (records != nullptr && cursor.SQLFilterExpression != nullptr &&
        !cursor.SQLFilterAnswerKey.empty() && cursor.FilterExpression == nullptr &&
        !cursor.FilterRecord && !cursor.IsRangeApplied() && !cursor.IsDistinctApplied() &&
        FIndexManager->FindIndex(fieldNamesList, ascDescList, caseSensitivityList, sessionID,
                                 cursor.FieldDefs) == -1) {
      TQorExpression& filter = *cursor.SQLFilterExpression;
      // The records are read where the store keeps them (under the table's lock, held here),
      // the filter answered on their stored bytes; only the accepted ones reach the load.
      class TAccepted : public TQorRecordFeed {
       public:
        // Prepares a walk over the slots from the first to the last record ID. An empty table
        // keeps the starting values 0 and -1, so Next ends at its first call.
        TAccepted(TQorTableData& table, const TQorMemoryRecordManager& records,
                  TQorExpression& filter, const TQorCursor& cursor)
            : table_(table),
              records_(records),
              filter_(filter),
              test_(filter.StoredRecordTest(cursor)) {
          if (records.RecordCount > 0) {
            slot_ = records.FirstRecordID();
            last_ = records.LastRecordID();
          }
          // Rounds up to whole 64-bit words for the numbers 0 to the last ID: a last ID of 63
          // gives 127 / 64 = 1 word, and 64 gives 128 / 64 = 2.
          bits.assign(size_t((int64_t(records.LastRecordID()) + 64) / 64), 0);
        }
        // Gives the index build one accepted record per call and goes on from where the last call
        // stopped; false means the walk is over. The record pointer leads into the store and not
        // to a copy, so it may be used only while the table's lock is held.
        bool Next(TQorPageItemID& recordID, const uint8_t*& record) override {
          while (slot_ <= last_) {
            // The counter has 64 bits, so stepping past the largest 32-bit slot, 2147483647, does
            // not overflow and the loop still ends.
            const int32_t slot = int32_t(slot_++);
            const uint8_t* stored = records_.RecordAt(slot);  // null for a deleted slot
            if (stored == nullptr) continue;
            // The filter's test made ready once answers on the stored bytes; the filter
            // itself is bound to the record only where the test cannot tell.
            const int answer = test_ != nullptr ? test_->Test(stored) : -1;
            // The test answers 0 for a rejected record, a positive number for an accepted one and
            // a negative one when it cannot tell. With no test at all the answer is -1, and every
            // record goes through the filter itself.
            if (answer == 0) continue;
            if (answer < 0) {
              // Leaves the filter bound to the stored record; TRebind below binds it back to the
              // cursor's buffer.
              filter_.AssignCursorBuffer(stored, false);
              if (!filter_.GetResult()) continue;
            }
            recordID = {static_cast<TQorPageNo>(slot), 0};
            record = stored;
            // A negative number means the record has no place in the bitmap: it still goes into
            // the index, but no answer is noted for it.
            const int64_t bitNo = table_.GetBitmapRecNoByRecordID(recordID);
            if (bitNo >= 0) {
              // Bitmap numbers may lie beyond the size guessed from the last ID. With 2 words, 128
              // bits, number 130 needs 130 / 64 + 1 = 3 words; it is then bit 130 & 63 = 2 of word
              // 130 >> 6 = 2.
              if (uint64_t(bitNo) >= uint64_t(bits.size()) * 64)
                bits.resize(size_t(bitNo / 64 + 1), 0);
              bits[size_t(bitNo >> 6)] |= uint64_t(1) << (bitNo & 63);
            }
            return true;
          }
          return false;
        }
        std::vector<uint64_t> bits;  // the answers by bitmap number, for the walk

       private:
        TQorTableData& table_;
        const TQorMemoryRecordManager& records_;
        TQorExpression& filter_;
        // May be null when the filter offers no such test; Next then evaluates the filter for each
        // record.
        const std::unique_ptr<TQorStoredLikeTest> test_;
        int64_t slot_ = 0, last_ = -1;
      } accepted(*this, *records, filter, cursor);
      // Without this the filter would go on pointing into the record store after the lock is
      // released. It also runs when the index build throws.
      struct TRebind {
        TQorExpression& e;
        TQorCursor& c;
        ~TRebind() { e.AssignCursorBuffer(c.CurrentRecordBuffer, false); }
      } rebind{filter, cursor};
      // Noted before the build: if the table's state differs afterwards, the answers gathered
      // belong to an older content and are not kept.
      const int32_t state = records->TableState;
      id = FIndexManager->CreatePartialTemporaryIndex(cursor, fieldNamesList, ascDescList,
                                                      caseSensitivityList, accepted);
      isCreated = true;
      if (FIndexManager->IsPartialIndex(id) && records->TableState == state) {
        TQorMemoryRecordManager::TKeptFilterAnswers& kept = records->KeptFilterAnswers;
        // Valid is cleared first and set last, so an exception while the key is copied cannot
        // leave a half-replaced set of answers marked as usable.
        kept.Valid = false;
        kept.Bits = std::move(accepted.bits);
        kept.Keys[0].clear();
        kept.Keys[1] = cursor.SQLFilterAnswerKey;
        kept.TableState = state;
        kept.SessionID = sessionID;
        kept.Valid = true;
      }
    } else {
      id = FIndexManager->FindOrCreateIndex(cursor, fieldNamesList, ascDescList,
                                            caseSensitivityList, isCreated);
    }
    const TQorIndexDef* def = FIndexManager->IndexDefs.GetDefByObjectId(id);
    if (def == nullptr)
      throw EQorException(err::FindOrCreateIndexNoDef, msg::CannotFindIndexByID, {id});
    // The name is copied before the changes are applied, so the result does not depend on the
    // definition staying where it is.
    std::string name = def->Name;
    ApplyChanges(sessionID, inTransaction);
    return name;
  } catch (...) {
    // Also reached when ApplyChanges itself fails. The error goes on to the caller unchanged.
    CancelChanges(sessionID, inTransaction);
    throw;
  }
}

bool TQorTableData::IndexExists(TQorCursor& cursor, const std::vector<std::string>& fieldNamesList,
                                const std::vector<std::string>& ascDescList,
                                const std::vector<std::string>& caseSensitivityList) {
  TQorTableLock lock(*this);
  return FIndexManager->IsIndexExists(
      fieldNamesList, ascDescList, caseSensitivityList,
      cursor.Session != nullptr ? cursor.Session->SessionID : TQorSessionID::System,
      *FFieldManager->FieldDefs());
}

// True means the record would break uniqueness, the reverse of what the index's Can... calls
// return. An update passes the old record along with the new one. An empty table has nothing to
// collide with and gives false.
bool TQorTableData::IsUniqueConstraintFailed(TQorSessionID sessionID, int32_t indexID,
                                             const uint8_t* newRecordBuffer,
                                             const uint8_t* oldRecordBuffer, bool toInsert,
                                             const TQorPageItemID&) {
  if (FRecordManager == nullptr || FRecordManager->RecordCount <= 0) return false;
  TQorIndex* index = FIndexManager->OpenIndex(indexID);
  if (toInsert) return !index->CanInsertRecord(sessionID, newRecordBuffer);
  return !index->CanUpdateRecord(sessionID, oldRecordBuffer, newRecordBuffer);
}

void TQorTableData::ClearBLOBFieldsInRecordBuffer(uint8_t* recordBuffer) {
  // Spares the walk over the fields for tables without BLOB columns, and for a table with no field
  // manager.
  if (FFieldManager == nullptr || !FFieldManager->BlobFieldsPresent()) return;
  const TQorFieldDefs& defs = *FFieldManager->FieldDefs();
  for (int32_t i = 0; i < defs.Count(); ++i)
    if (IsBLOBBaseFieldType(defs.GetDef(i).BaseFieldType))
      ClearBLOBFieldInRecordBuffer(recordBuffer, i);
}

void TQorTableData::Rollback(TQorSessionID sessionID) {
  RebuildTemporaryIndexes(sessionID);
}

// Brings the temporary indexes in line through the open cursors of this session alone; cursors
// without a session are passed over. Whether anything changed is not reported.
void TQorTableData::RebuildTemporaryIndexes(TQorSessionID sessionID) {
  if (FIndexManager == nullptr) return;
  for (size_t i = 0; i < CursorList.size(); ++i) {
    TQorCursor* c = CursorList[i];
    if (c->Session != nullptr && c->Session->SessionID == sessionID) {
      bool changed = false;
      FIndexManager->SynchronizeTemporaryIndexes(*c, changed);
    }
  }
}

// ---- record count and record numbers ---------------------------------------------------------

TQorRecordBitmap* TQorTableData::CursorBitmap(TQorCursor& cursor) {
  // Null means that no bitmap has been made for the cursor yet; callers that have not refreshed it
  // first must check for that.
  if (cursor.RecordBitmap == nullptr) return nullptr;
  // The class itself, as every bitmap a table makes is, is told by its type alone.
  TQorRecordBitmapAccess* held = cursor.RecordBitmap.get();
  if (typeid(*held) == typeid(TQorRecordBitmap)) return static_cast<TQorRecordBitmap*>(held);
  // A class derived from TQorRecordBitmap still passes here, by the slower cast; any other kind
  // ends in the exception.
  auto* bitmap = dynamic_cast<TQorRecordBitmap*>(held);
  if (bitmap == nullptr) throw EQorException(err::CursorBitmapKind, msg::BitmapOfOtherKind);
  return bitmap;
}

// For a restricted view the count comes from the bitmap, so the first call, or one after a change,
// can cost a pass over the table. SetRecNo and GetRecNo rely on the refresh done here.
int64_t TQorTableData::GetRecordCount(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  TQorBaseIndexManager::TGrant grant(FIndexManager.get(), cursor);
  if (cursor.IsViewRestricted()) {
    RefreshRecordBitmap(cursor);
    TQorRecordBitmap* bitmap = CursorBitmap(cursor);
    return bitmap != nullptr ? bitmap->GetRecordCount() : 0;
  }
  return InternalGetRecordCount(cursor);
}

// Makes sure a restricted view has a current bitmap and does nothing for an unrestricted cursor
// that has none. A bitmap that is active but outdated is rebuilt even if the view is no longer
// restricted.
void TQorTableData::RefreshRecordBitmap(TQorCursor& cursor) {
  if (cursor.RecordBitmap == nullptr) {
    if (!cursor.IsViewRestricted()) return;
    cursor.RecordBitmap = std::make_unique<TQorRecordBitmap>(this);
  }
  TQorRecordBitmap* bitmap = CursorBitmap(cursor);
  if (bitmap->Active) {
    if (bitmap->Outdated()) BuildRecordBitmap(cursor);
  } else if (cursor.IsViewRestricted()) {
    BuildRecordBitmap(cursor);
  }
}

// Appends the IDs of the view's records in the order of their bitmap numbers, not in index order.
// False means the bitmap cannot answer for this cursor and the caller needs another way; true with
// nothing appended means an empty result.
bool TQorTableData::GatherViewRecordIDs(TQorCursor& cursor, std::vector<TQorPageItemID>& ids) {
  TQorTableLock lock(*this);
  TQorBaseIndexManager::TGrant grant(FIndexManager.get(), cursor);
  if (!cursor.IsViewRestricted() || cursor.IsDistinctApplied()) return false;
  if (FRecordManager == nullptr || FRecordManager->RecordCount <= 0) return true;
  RefreshRecordBitmap(cursor);
  const TQorRecordBitmap* bitmap = CursorBitmap(cursor);
  if (bitmap == nullptr || !bitmap->Active || bitmap->IndexBased) return false;
  // Serves as both starting point and result, so each round goes on after the bit just found: with
  // bits 3 and 70 set, the rounds give 3, then 70, then the end.
  int32_t bit = 0;
  for (TQorFindStart start = TQorFindStart::Restart;
       bitmap->FindBit(start, TQorFindDirection::Forward, bit, bit); start = TQorFindStart::After)
    ids.push_back(GetRecordIDByBitmapRecNo(bit));
  return true;
}

// Fills the bitmap in one pass over the cursor's view, from its start. The cursor is used for the
// walk and put back afterwards, also when the pass throws.
void TQorTableData::BuildRecordBitmap(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  TQorBaseIndexManager::TGrant grant(FIndexManager.get(), cursor);
  if (cursor.RecordBitmap == nullptr)
    cursor.RecordBitmap = std::make_unique<TQorRecordBitmap>(this);
  TQorRecordBitmap* bitmap = CursorBitmap(cursor);
  const TQorSessionID sessionID =
      cursor.Session != nullptr ? cursor.Session->SessionID : TQorSessionID::System;
  // Cleared and sized before the check for an empty table, so that old answers do not survive when
  // the records are gone.
  bitmap->Clear();
  bitmap->SetSize(GetBitmapSize(sessionID));
  if (FRecordManager == nullptr || FRecordManager->RecordCount <= 0) return;
  std::unique_ptr<TQorCursorPosition> saved = cursor.SavePosition();
  uint8_t* savedBuffer = cursor.CurrentRecordBuffer;
  struct TRestore {
    TQorCursor& c;
    std::unique_ptr<TQorCursorPosition>& p;
    uint8_t* b;
    ~TRestore() {
      // The buffer pointer goes back first, so the position is restored on a cursor that has its
      // buffer again.
      c.CurrentRecordBuffer = b;
      c.RestorePosition(*p);
    }
  } restore{cursor, saved, savedBuffer};
  cursor.FirstPosition = true;
  cursor.LastPosition = false;
  // With no buffer set, the walk cannot write over the record the caller is looking at.
  cursor.CurrentRecordBuffer = nullptr;
  // No search expression, no key and no place for a found record are given: the pass is made for
  // the bitmap alone.
  FindRecordByConditions(cursor, nullptr, true, bitmap, nullptr, true, true, nullptr);
}

// Moves the cursor to the record with this number in its view, counted from 1. In a view of 20
// records, 50 goes to record 20, while 0 leaves the cursor where it is. The record itself is not
// read here.
void TQorTableData::SetRecNo(TQorCursor& cursor, int64_t recNo) {
  TQorTableLock lock(*this);
  TQorBaseIndexManager::TGrant grant(FIndexManager.get(), cursor);
  // This call must stay ahead of the branches below: for a restricted view it also builds or
  // refreshes the bitmap they use without a null check.
  const int64_t count = GetRecordCount(cursor);
  // Below the first record there is nothing to go to: the position stays.
  if (count <= 0 || recNo < 1) return;
  if (recNo > count) recNo = count;
  const TQorSessionID sessionID =
      cursor.Session != nullptr ? cursor.Session->SessionID : TQorSessionID::System;
  TQorPageItemID id = cursor.CurrentRecordID;
  if (cursor.IsIndexApplied()) {
    // The bitmap turns the number into a position in the index, and the index turns that into a
    // record ID.
    if (cursor.IsViewRestricted()) {
      TQorRecordBitmap* bitmap = CursorBitmap(cursor);
      TQorKeyPath pos;
      bitmap->GetIndexPosByRecNo(cursor.IndexID, recNo, pos);
      GetRecordIDByIndexPosition(sessionID, cursor.IndexID, id, pos);
    } else {
      id = FIndexManager->OpenIndex(cursor.IndexID)->GetRecordIDByRecNo(sessionID, recNo);
    }
  } else if (cursor.IsViewRestricted()) {
    id = CursorBitmap(cursor)->GetRecordIDByRecNo(recNo);
  } else {
    // In storage order InternalSetRecNo moves the cursor itself, so there is no ID to set
    // afterwards.
    cursor.FirstPosition = cursor.LastPosition = false;
    InternalSetRecNo(cursor, recNo);
    return;
  }
  cursor.FirstPosition = cursor.LastPosition = false;
  cursor.CurrentRecordID = id;
}

// The reverse of SetRecNo. It gives -1 when the cursor stands before the first or after the last
// record, when the view is empty, or when the current record can no longer be read or found in the
// index.
int64_t TQorTableData::GetRecNo(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  TQorBaseIndexManager::TGrant grant(FIndexManager.get(), cursor);
  if (cursor.FirstPosition || cursor.LastPosition) return -1;
  if (GetRecordCount(cursor) <= 0) return -1;
  RefreshRecordBitmap(cursor);
  const TQorSessionID sessionID =
      cursor.Session != nullptr ? cursor.Session->SessionID : TQorSessionID::System;
  if (cursor.IsIndexApplied()) {
    // The index needs the record's bytes to find its entry; a buffer of its own keeps the cursor's
    // copy, which may differ from the stored record, out of the lookup.
    std::vector<uint8_t> scratch(static_cast<size_t>(FRecordManager->RecordBufferSize), 0);
    if (!ReadRecordByID(sessionID, cursor.CurrentRecordID, scratch.data())) return -1;
    if (cursor.IsViewRestricted()) {
      TQorKeyPath pos;
      if (!GetIndexPositionByRecordID(sessionID, cursor.IndexID, pos, cursor.CurrentRecordID))
        return -1;
      return CursorBitmap(cursor)->GetRecNoByIndexPos(cursor.IndexID, pos);
    }
    return FIndexManager->OpenIndex(cursor.IndexID)
        ->GetRecNoByRecordID(sessionID, cursor.CurrentRecordID, scratch.data());
  }
  if (cursor.IsViewRestricted())
    return CursorBitmap(cursor)->GetRecNoByRecordID(cursor.CurrentRecordID);
  return InternalGetRecNo(cursor);
}

// ---- fetching --------------------------------------------------------------------------------

bool TQorTableData::CompareCurrentRecordWithStored(TQorCursor& cursor) {
  // False covers a missing manager or buffer and a record that can no longer be read, so it means
  // that the copy is not confirmed, not necessarily that the record was changed.
  if (FRecordManager == nullptr || FFieldManager == nullptr ||
      cursor.CurrentRecordBuffer == nullptr)
    return false;
  const TQorSessionID sessionID =
      cursor.Session != nullptr ? cursor.Session->SessionID : TQorSessionID::System;
  std::vector<uint8_t> stored(static_cast<size_t>(FRecordManager->RecordBufferSize), 0);
  if (!ReadRecordByID(sessionID, cursor.CurrentRecordID, stored.data())) return false;
  // A record read again holds no cached BLOB value; nothing to let go of but the buffer.
  return FFieldManager->CompareRecordBuffers(stored.data(), cursor.CurrentRecordBuffer);
}

// True only when the field is the same in the edit copy as in the current buffer and the stored
// record compares equal to the whole edit copy. The first check needs no read, so it comes first.
bool TQorTableData::CompareEditCopyWithStored(TQorCursor& cursor, int32_t fieldNo) {
  const uint8_t* buffer = cursor.CurrentRecordBuffer;
  const uint8_t* edit = cursor.EditRecordBuffer;
  if (FRecordManager == nullptr || FFieldManager == nullptr || buffer == nullptr ||
      edit == nullptr || fieldNo < 0 || fieldNo >= FFieldManager->Defs().Count())
    return false;
  const TQorFieldDef& def = FFieldManager->Defs().GetDef(fieldNo);
  // Ends with false when the field's bit is set in the edit copy or its value bytes differ. For a
  // field at offset 8 with 4 bytes, bytes 8 to 11 are compared.
  if (IsBitSet(fieldNo, edit) || std::memcmp(buffer + def.MemoryOffset, edit + def.MemoryOffset,
                                             static_cast<size_t>(def.DiskDataSize)) != 0)
    return false;
  const TQorSessionID sessionID =
      cursor.Session != nullptr ? cursor.Session->SessionID : TQorSessionID::System;
  std::vector<uint8_t> stored(static_cast<size_t>(FRecordManager->RecordBufferSize), 0);
  if (!ReadRecordByID(sessionID, cursor.CurrentRecordID, stored.data())) return false;
  return FFieldManager->CompareRecordBuffers(stored.data(), edit);
}

// Reads by ID alone, without index or filter, and does not move any cursor. The buffer needs room
// for RecordBufferSize bytes; false stands for every result but grrOK.
bool TQorTableData::ReadRecordByID(TQorSessionID sessionID, const TQorPageItemID& recordID,
                                   uint8_t* buffer) {
  if (FRecordManager == nullptr)
    throw EQorException(err::TableNoRecordManager, msg::NilPointerOccured);
  TQorNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = recordID;
  info.RecordBuffer = buffer;
  FRecordManager->GetRecordBuffer(sessionID, info);
  return info.GetRecordResult == grrOK;
}

void TQorTableData::InternalGetRecordBuffer(TQorSessionID sessionID,
                                            TQorNavigationInfo& navigationInfo, int32_t tableState,
                                            TQorIndexPositionCache* indexPositionCache) {
  if (FRecordManager == nullptr)
    throw EQorException(err::TableNoRecordManager, msg::NilPointerOccured);
  if (FIndexManager == nullptr)
    throw EQorException(err::TableNoIndexManager, msg::NilPointerOccured);
  if (navigationInfo.RecordBuffer == nullptr)
    throw EQorException(err::TableNoRecordBuffer, msg::NilPointerOccured);
  // An index matters only for moving to a neighbour. Reading the current record goes by its ID, so
  // the record manager does it even when an index is chosen.
  if (navigationInfo.IndexID != -1 && navigationInfo.GetRecordMode != grmCurrent)
    FIndexManager->GetRecordBuffer(sessionID, navigationInfo, indexPositionCache, tableState);
  else
    FRecordManager->GetRecordBuffer(sessionID, navigationInfo);
}

// Reads the current record or moves to a neighbour. An empty table gives grrEOF for every mode,
// also when moving backwards.
TQorGetRecordResult TQorTableData::GetRecordBuffer(TQorCursor& cursor,
                                                   TQorGetRecordMode getRecordMode) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr || FRecordManager->RecordCount <= 0) return grrEOF;
  // DISTINCT needs a record to differ from; before the first or after the last record there is
  // none, so an ordinary move is enough.
  const bool distinct = cursor.IsDistinctApplied() && getRecordMode != grmCurrent &&
                        !cursor.FirstPosition && !cursor.LastPosition;
  if (!distinct) return NavigateRecord(cursor, getRecordMode);
  const TQorSessionID sessionID =
      cursor.Session != nullptr ? cursor.Session->SessionID : TQorSessionID::System;
  uint8_t* distinctBuffer = cursor.AllocateRecordBuffer();
  struct TRelease {
    TQorCursor& c;
    uint8_t*& b;
    ~TRelease() {
      // The cursor's pointer is cleared before the buffer is freed, so it does not keep pointing
      // at released memory, whichever way the method is left.
      c.DistinctRecordBuffer = nullptr;
      c.FreeRecordBuffer(b);
    }
  } release{cursor, distinctBuffer};
  // The record being left is loaded afresh and handed to the cursor, as the one the next record
  // has to differ from.
  if (!ReadRecordByID(sessionID, cursor.CurrentRecordID, distinctBuffer)) return grrError;
  cursor.DistinctRecordBuffer = distinctBuffer;
  return NavigateRecord(cursor, getRecordMode);
}

// A restricted view searches for the next fitting record and then reads it by ID; all other moves,
// and reading the current record, go through InternalGetRecordBuffer.
TQorGetRecordResult TQorTableData::NavigateRecord(TQorCursor& cursor,
                                                  TQorGetRecordMode getRecordMode) {
  TQorBaseIndexManager::TGrant grant(FIndexManager.get(), cursor);
  const TQorSessionID sessionID =
      cursor.Session != nullptr ? cursor.Session->SessionID : TQorSessionID::System;
  if (getRecordMode != grmCurrent && cursor.IsViewRestricted()) {
    TQorPageItemID found{TQorPageNo::None, 0};
    const bool forward = getRecordMode == grmNext;
    // Standing outside the records, the search starts from the end of the view that suits the
    // direction; otherwise it goes on from the current record.
    const bool restart = cursor.FirstPosition || cursor.LastPosition;
    if (cursor.RecordBitmap == nullptr)
      cursor.RecordBitmap = std::make_unique<TQorRecordBitmap>(this);
    if (!FindRecordByConditions(cursor, nullptr, false, CursorBitmap(cursor), &found, forward,
                                restart, nullptr))
      return forward ? grrEOF : grrBOF;
    if (cursor.CurrentRecordBuffer == nullptr)
      throw EQorException(err::TableNoRecordBuffer, msg::NilPointerOccured);
    // The search gives only an ID. The cursor's ID and flags are set after the read has succeeded,
    // so a failed read does not make it claim the new record.
    if (!ReadRecordByID(sessionID, found, cursor.CurrentRecordBuffer)) return grrError;
    cursor.CurrentRecordID = found;
    cursor.FirstPosition = cursor.LastPosition = false;
    return grrOK;
  }
  // The move works on a copy of the cursor's position, and the cursor takes the result over only
  // on success. The record buffer is shared, however, and may be written before that.
  TQorNavigationInfo info;
  info.GetRecordMode = getRecordMode;
  info.IndexID = cursor.IndexID;
  info.RecordID = cursor.CurrentRecordID;
  info.RecordBuffer = cursor.CurrentRecordBuffer;
  info.StoodRecordBuffer = cursor.StoodRecordBuffer;
  info.FirstPosition = cursor.FirstPosition;
  info.LastPosition = cursor.LastPosition;
  InternalGetRecordBuffer(sessionID, info, FRecordManager->TableState,
                          cursor.IndexPositionCache.get());
  if (info.GetRecordResult != grrOK) return info.GetRecordResult;
  // Restricted views get here only when reading the current record: one that no longer passes the
  // view's conditions gives grrError, though its bytes are already in the buffer.
  if (cursor.IsViewRestricted() && !IsRecordAccepted(cursor)) return grrError;
  cursor.CurrentRecordID = info.RecordID;
  cursor.FirstPosition = info.FirstPosition;
  cursor.LastPosition = info.LastPosition;
  return grrOK;
}

// Finds the first record that fits the expression, searching from the start of the view, and reads
// it into the cursor. When nothing fits or something throws, the cursor goes back to where it
// stood.
bool TQorTableData::Locate(TQorCursor& cursor, TQorExpression* searchExpression) {
  if (searchExpression == nullptr)
    throw EQorException(err::LocateNoExpression, msg::NilPointerOccured);
  TQorTableLock lock(*this);
  const TQorCursorPosition saved = cursor.Position();
  TQorPageItemID found{TQorPageNo::None, 0};
  bool ok = false;
  try {
    ok = FindRecordByConditions(cursor, searchExpression, false, nullptr, &found, true, true,
                                nullptr);
    // A DISTINCT view shows the first record of each group only: a match it hides is passed
    // over for the next one in the view's order. The search goes on from the hidden match, so
    // the table is walked once however many of them come first.
    while (ok && cursor.IsDistinctApplied() && cursor.IndexID != -1 &&
           !IsRecordInDistinctView(cursor, found)) {
      // The search goes on from the cursor's position, so the cursor must stand on the hidden
      // match first; the restart argument is false this time.
      cursor.FirstPosition = cursor.LastPosition = false;
      cursor.CurrentRecordID = found;
      ok = FindRecordByConditions(cursor, searchExpression, false, nullptr, &found, true, false,
                                  nullptr);
    }
  } catch (...) {
    cursor.RestorePosition(saved);
    throw;
  }
  if (!ok) {
    cursor.RestorePosition(saved);
    return false;
  }
  // Set before the read below, because grmCurrent reads the record that CurrentRecordID names.
  cursor.FirstPosition = cursor.LastPosition = false;
  cursor.CurrentRecordID = found;
  try {
    GetRecordBuffer(cursor, grmCurrent);
  } catch (...) {
    cursor.RestorePosition(saved);
    throw;
  }
  return true;
}

// Without an active bitmap nothing is known to be hidden, so every record counts as shown. An
// index-based bitmap is asked by index position, and a record missing from the index counts as
// hidden.
bool TQorTableData::IsRecordInDistinctView(TQorCursor& cursor, const TQorPageItemID& recordID) {
  RefreshRecordBitmap(cursor);
  TQorRecordBitmap* bitmap = CursorBitmap(cursor);
  if (bitmap == nullptr || !bitmap->Active) return true;
  if (!bitmap->IndexBased) return bitmap->IsRecordVisible(recordID);
  const TQorSessionID sessionID =
      cursor.Session != nullptr ? cursor.Session->SessionID : TQorSessionID::System;
  TQorKeyPath position;
  if (!GetIndexPositionByRecordID(sessionID, cursor.IndexID, position, recordID)) return false;
  return bitmap->IsRecordVisible(cursor.IndexID, position);
}

// Searches from the start of the view for a record that meets the condition against the cursor's
// key buffer. Unlike Locate it only moves the cursor, so the caller has to read the record
// afterwards.
bool TQorTableData::FindKey(TQorCursor& cursor, TQorSearchCondition searchCondition) {
  TQorTableLock lock(*this);
  const TQorCursorPosition saved = cursor.Position();
  // The key buffer stays the cursor's; External marks it as owned elsewhere, so the condition must
  // not outlive it.
  TQorScanSearchCondition key(TQorKeyBufferOwner::External);
  key.Condition = searchCondition;
  key.KeyRecordBuffer = cursor.KeyBuffer;
  key.KeyRecordBufferSize = cursor.KeyBufferSize;
  key.KeyFieldCount = cursor.KeyFieldCount;
  key.IndexID = cursor.IndexID;
  TQorPageItemID found{TQorPageNo::None, 0};
  bool ok = false;
  try {
    ok = FindRecordByConditions(cursor, nullptr, false, nullptr, &found, true, true, &key);
  } catch (...) {
    cursor.RestorePosition(saved);
    throw;
  }
  if (!ok) {
    cursor.RestorePosition(saved);
    return false;
  }
  cursor.FirstPosition = cursor.LastPosition = false;
  cursor.CurrentRecordID = found;
  return true;
}

}  // namespace qor
