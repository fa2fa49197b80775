/*
 * Implements the in-memory database and its tables on top of a page manager for indexes and a
 * slot-based record manager. A record operation takes the table lock, settles who owns the BLOB
 * blocks named by the cursor's record buffer, changes the records and the indexes, brings the
 * cursor's bitmap into line and finally applies the index pages. Stored records hold plain
 * pointers to BLOB blocks; a block made for a record buffer is listed in FPendingBlobs until a
 * stored record takes it over. BLOB streams work on a copy of a block, and writing one back puts a
 * new block into the buffer.
 */
#include "engine/storage/MemoryTables.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/core/CompressedBlobStream.h"
#include "engine/core/FieldTypes.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/storage/LocalBLOBStream.h"
#include "engine/storage/Managers.h"

namespace qor {

namespace {
// A BLOB block starts with a 12-byte head: the number of compression blocks (4 bytes) and the
// uncompressed size (8 bytes). The compressed bytes follow, and their length is not in the head:
// it is the memory manager's buffer size less 12, so a buffer of 112 bytes carries 100.
constexpr int64_t kBlobHead = 12;

int32_t HeadBlocks(const uint8_t* block) {
  int32_t n;
  std::memcpy(&n, block, 4);
  return n;
}
// The 8-byte size sits at offset 4, which need not be aligned for an int64_t, hence memcpy and not
// a cast.
int64_t HeadSize(const uint8_t* block) {
  int64_t n;
  std::memcpy(&n, block + 4, 8);
  return n;
}
}  // namespace

// Work done without a cursor or session is booked under the System id, so page changes made that
// way must be applied or cancelled under that same id.
TQorSessionID CursorSessionID(const TQorCursor* cursor) {
  return cursor != nullptr && cursor->Session != nullptr ? cursor->Session->SessionID
                                                         : TQorSessionID::System;
}

bool CursorInTransaction(const TQorCursor* cursor) {
  return cursor != nullptr && cursor->Session != nullptr && cursor->Session->InTransaction;
}

// ---- database --------------------------------------------------------------------------------

TQorMemoryDatabaseData::TQorMemoryDatabaseData() {
  DatabaseName = "MEMORY";
}

TQorMemoryDatabaseData::~TQorMemoryDatabaseData() {
  DropTables();
}

// Sessions connecting here all get id 0 and so share one set of uncommitted index pages. The
// table's destructor relies on this when it cancels for id 0 and System alone.
void TQorMemoryDatabaseData::ConnectSession(TQorBaseSession* session) {
  if (session != nullptr) session->SessionID = TQorSessionID{0};
  TQorDatabaseData::ConnectSession(session);
}

// The 1000 is the allocation step handed to the record manager. AddTableData takes the table over,
// so the pointer returned is not the caller's to delete.
TQorTableData* TQorMemoryDatabaseData::CreateTableData(TQorCursor& cursor) {
  auto table = std::make_unique<TQorMemoryTableData>(this, 1000);
  table->TableName = cursor.TableName;
  return AddTableData(std::move(table));
}

// The increment runs under the database lock, so two callers cannot get the same id.
int32_t TQorMemoryDatabaseData::GetNewObjectId() {
  TQorDatabaseLock lock(*this);
  return ++FLastObjectID;
}

// ---- table -----------------------------------------------------------------------------------

TQorMemoryTableData::TQorMemoryTableData(TQorDatabaseData* aDatabaseData, int32_t allocRecordsBy)
    : TQorTableData(aDatabaseData),
      FAllocRecordsBy(allocRecordsBy),
      FPageManager(std::make_unique<TQorMemoryPageManager>()) {
  // PageManager is a plain pointer to the object FPageManager owns; the two must be changed
  // together.
  PageManager = FPageManager.get();
  FDisableTempFiles = true;
}

TQorMemoryTableData::~TQorMemoryTableData() {
  // The indexes read pages: they go before the pages do.
  FIndexManager.reset();
  // BLOB blocks are known only through the pointers inside the records, so they have to be freed
  // while the record manager still exists. RecordAt gives null for a deleted slot, which the loop
  // skips.
  if (FRecordManager != nullptr && HasBlobFields()) {
    TQorMemoryRecordManager& records = Records();
    if (records.RecordCount > 0)
      for (int32_t s = records.FirstRecordID(); s <= records.LastRecordID(); ++s)
        if (const uint8_t* r = records.RecordAt(s)) ReleaseStoredBlobs(r);
  }
  // Blocks still listed here belong to record buffers that were not stored, so the loop above did
  // not reach them and nothing is freed twice.
  for (uint8_t* p : FPendingBlobs) EngineMemoryManager().FreeMem(p);
  FPendingBlobs.clear();
  FRecordManager.reset();
  // Pages still uncommitted under the two ids in use here are dropped before the manager closes.
  FPageManager->CancelChanges(TQorSessionID{0});
  FPageManager->CancelChanges(TQorSessionID::System);
  FPageManager->Close();
}

// Needs the field manager, since the record size follows from the field layout. A record manager
// that is already there is destroyed by the assignment, without its BLOB blocks being freed.
void TQorMemoryTableData::CreateRecordManager() {
  FRecordManager =
      std::make_unique<TQorMemoryRecordManager>(GetRecordBufferSize(), FAllocRecordsBy);
}

// Goes through the whole list before the base class builds anything: primary key, unique, not-null
// and check constraints pass, and another type raises MemConstraintNotImplemented.
void TQorMemoryTableData::CreateConstraintManager(TQorConstraintDefs& constraintDefs) {
  for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
    const TQorConstraintType t = constraintDefs.GetDef(i).ConstraintType;
    if (t != ctPK && t != ctUnique && t != ctNotNull && t != ctCheck)
      throw EQorException(err::MemConstraintNotImplemented, msg::NotImplementedYet);
  }
  TQorTableData::CreateConstraintManager(constraintDefs);
}

void TQorMemoryTableData::CreateTable(TQorCursor* cursor, TQorFieldDefs& fieldDefs,
                                      TQorIndexDefs& indexDefs,
                                      TQorConstraintDefs& constraintDefs) {
  TQorTableLock lock(*this);
  if (fieldDefs.Count() == 0 && !DesignTimeComponents)
    throw EQorException(err::MemTableNoFields, msg::NoFieldsSpecified);
  if (cursor != nullptr) TableName = cursor->TableName;
  // The order matters: the record manager takes its record size from the fields, and the indexes
  // are created last, when fields, constraints and the record store are all in place.
  CreateFieldManager(fieldDefs);
  CreateIndexManager(indexDefs);
  CreateConstraintManager(constraintDefs);
  CreateRecordManager();
  if (cursor != nullptr) InitCursorRecordLayout(*cursor);
  FIndexManager->CreateIndexesByIndexDefs(cursor);
  ApplyPages(cursor);
}

// The object deletes itself here, so a caller must not touch the table afterwards. The exception
// is design mode with cursors still in CursorList: these still point at the table, and it lives
// on.
void TQorMemoryTableData::DeleteTable(TQorCursor* cursor, bool designMode) {
  TQorTableData::DeleteTable(cursor, designMode);
  if (designMode && !CursorList.empty()) return;
  delete this;
}

void TQorMemoryTableData::EmptyTable(TQorCursor* cursor) {
  TQorTableLock lock(*this);
  TQorTableData::EmptyTable(cursor);
  if (FRecordManager == nullptr) return;
  TQorMemoryRecordManager& records = Records();
  // The blocks are freed before Empty, which gives up the records holding the only pointers to
  // them.
  if (HasBlobFields() && records.RecordCount > 0)
    for (int32_t s = records.FirstRecordID(); s <= records.LastRecordID(); ++s)
      if (const uint8_t* r = records.RecordAt(s)) ReleaseStoredBlobs(r);
  records.Empty(TQorSessionID::System);
  FPageManager->ApplyChanges(TQorSessionID::System);
}

void TQorMemoryTableData::OpenTable(TQorCursor& cursor) {
  TableName = cursor.TableName;
  TQorTableData::OpenTable(cursor);
}

void TQorMemoryTableData::CloseTable(TQorCursor& cursor) {
  TQorTableData::CloseTable(cursor);
}

void TQorMemoryTableData::AddIndex(TQorIndexDef& indexDef, TQorCursor* cursor) {
  TQorTableLock lock(*this);
  TQorTableData::AddIndex(indexDef, cursor);
  ApplyPages(cursor);
}

void TQorMemoryTableData::DeleteIndex(int32_t indexID, TQorCursor* cursor) {
  TQorTableLock lock(*this);
  TQorTableData::DeleteIndex(indexID, cursor);
  ApplyPages(cursor);
}

// The records of a memory table take no part in a transaction: a change is stored at once and
// stays whatever the transaction's end. Its index pages go with it at once too. Left waiting for
// a commit that never applies them (the database's commit and rollback do not reach a table's
// own pages), they would be dropped by the next cancel of the session's page changes, a
// cancelled batch say, while the records stay.
void TQorMemoryTableData::ApplyPages(TQorCursor* cursor) {
  FPageManager->ApplyChanges(CursorSessionID(cursor));
}

// Acts on index pages alone. Record changes are already final when they are made, so there is
// nothing of them to commit.
void TQorMemoryTableData::ApplyChanges(TQorSessionID sessionID, bool) {
  FPageManager->ApplyChanges(sessionID);
}

// Drops the session's uncommitted index pages; records stay as they are. This does no harm to the
// indexes because each record operation here applies its pages before it returns successfully.
void TQorMemoryTableData::CancelChanges(TQorSessionID sessionID, bool) {
  FPageManager->CancelChanges(sessionID);
}

// A bitmap has one bit per allocated slot, deleted ones included, so this is the slot count and
// not the record count. With 1000 slots allocated and 3 live records it answers 1000.
int64_t TQorMemoryTableData::GetBitmapSize(TQorSessionID) {
  return FRecordManager == nullptr ? 0 : Records().AllocatedRecordCount();
}

// The bit number is the slot number itself, which is the page part of the record id;
// GetRecordIDByBitmapRecNo is the exact inverse, with item 0.
int64_t TQorMemoryTableData::GetBitmapRecNoByRecordID(const TQorPageItemID& recordID) {
  return ToInt(recordID.PageNo);
}

TQorPageItemID TQorMemoryTableData::GetRecordIDByBitmapRecNo(int64_t recNo) {
  return {static_cast<TQorPageNo>(int32_t(recNo)), 0};
}

// ---- records ---------------------------------------------------------------------------------

void TQorMemoryTableData::UpdateBitmapAfterChange(TQorCursor& cursor) {
  TQorRecordBitmap* bitmap = CursorBitmap(cursor);
  if (bitmap == nullptr || !bitmap->Active) return;
  if (IsRecordAccepted(cursor))
    bitmap->ShowRecord(cursor.CurrentRecordID);
  else
    bitmap->HideRecord(cursor.CurrentRecordID);
}

bool TQorMemoryTableData::InsertRecord(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr)
    throw EQorException(err::MemInsertNoRecords, msg::NilPointerOccured);
  // A partial temporary index is made whole before the change reaches the indexes.
  FIndexManager->CompletePartialIndexes();
  if (cursor.CurrentRecordBuffer == nullptr)
    throw EQorException(err::MemInsertNoBuffer, msg::NilPointerOccured);
  TQorMemoryRecordManager& records = Records();
  const TQorSessionID session = CursorSessionID(&cursor);
  // A buffer holding another record's blocks gets copies first, so that no block has two owners.
  AdoptBlobs(cursor.CurrentRecordBuffer, nullptr);
  TQorPageItemID id{TQorPageNo::None, 0};
  // On false nothing has been stored. Copies made by AdoptBlobs stay in the buffer and in
  // FPendingBlobs, so they still have an owner.
  if (!records.AddRecord(session, cursor.CurrentRecordBuffer, id)) return false;
  const TQorPageItemID before = cursor.CurrentRecordID;
  // The cursor moves to the new record first, because the bitmap update and the index insert both
  // work from the cursor's current record.
  cursor.CurrentRecordID = id;
  TQorRecordBitmap* bitmap = CursorBitmap(cursor);
  // Remembers whether the slot's bit was set before, so that the failure path hides the record
  // only if this insert made it visible.
  const bool wasVisible = bitmap != nullptr && bitmap->Active && bitmap->IsRecordVisible(id);
  // Starts as true because a failure in the bitmap update comes before any index has an entry, and
  // the record can then be removed.
  bool givenBack = true;
  try {
    UpdateBitmapAfterChange(cursor);
    FIndexManager->InsertRecord(cursor, &givenBack);
  } catch (...) {
    // The indexes gave their entries back. The record goes too, unless an index could not let
    // go of it: a free slot is handed out again, and an entry left behind would name the next
    // record stored there.
    if (bitmap != nullptr && bitmap->Active && !wasVisible) bitmap->HideRecord(id);
    if (givenBack) {
      // DeleteRecord takes the id by reference and may change it, so it gets a copy.
      TQorPageItemID gone = id;
      records.DeleteRecord(session, gone);
      cursor.CurrentRecordID = before;
    }
    // Pages touched by the insert and its undoing are still applied. An error from that is
    // swallowed so that the caller sees the one that caused the failure.
    try {
      ApplyPages(&cursor);
    } catch (...) {
    }
    throw;
  }
  // The stored record now owns its blocks.
  if (HasBlobFields()) {
    // Taking a block off FPendingBlobs is the whole handover: from here
    // ClearBLOBFieldInRecordBuffer and ReplaceBlob leave it alone, and it is freed with the stored
    // record. A null pointer is not in the set, so erasing it does nothing.
    const TQorFieldDefs& defs = *FFieldManager->FieldDefs();
    for (int32_t f = 0; f < defs.Count(); ++f)
      if (IsBLOBBaseFieldType(defs.GetDef(f).BaseFieldType))
        FPendingBlobs.erase(GetBlob(cursor.CurrentRecordBuffer, f));
  }
  cursor.FirstPosition = cursor.LastPosition = false;
  ApplyPages(&cursor);
  return true;
}

bool TQorMemoryTableData::UpdateRecord(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr)
    throw EQorException(err::MemUpdateNoRecords, msg::NilPointerOccured);
  // A partial temporary index is made whole before the change reaches the indexes.
  FIndexManager->CompletePartialIndexes();
  if (cursor.CurrentRecordBuffer == nullptr)
    throw EQorException(err::MemUpdateNoBuffer, msg::NilPointerOccured);
  TQorMemoryRecordManager& records = Records();
  const TQorSessionID session = CursorSessionID(&cursor);
  const uint8_t* stored = records.RecordAt(ToInt(cursor.CurrentRecordID.PageNo));
  if (stored == nullptr) return false;
  // The old record's BLOB blocks, for a table that has any.
  std::vector<uint8_t> old;
  // A copy is needed because records.UpdateRecord overwrites the stored bytes, and with them the
  // pointers to the old blocks.
  if (HasBlobFields()) old.assign(stored, stored + records.RecordBufferSize);
  // Passing the old record lets an unchanged BLOB keep its block. Without it, an edit of some
  // other field would copy the BLOB each time.
  AdoptBlobs(cursor.CurrentRecordBuffer, old.empty() ? nullptr : old.data());
  // The indexes are called twice around the store: with true while the old record is still stored,
  // and with false once the new one is.
  FIndexManager->UpdateRecord(cursor, true);
  if (!records.UpdateRecord(session, cursor.CurrentRecordBuffer, cursor.CurrentRecordID))
    return false;
  FIndexManager->UpdateRecord(cursor, false);
  if (HasBlobFields()) {
    // Blocks of the old record that the new one no longer points at have no owner left.
    const TQorFieldDefs& defs = *FFieldManager->FieldDefs();
    for (int32_t f = 0; f < defs.Count(); ++f) {
      if (!IsBLOBBaseFieldType(defs.GetDef(f).BaseFieldType)) continue;
      uint8_t* now = GetBlob(cursor.CurrentRecordBuffer, f);
      uint8_t* was = GetBlob(old.data(), f);
      FPendingBlobs.erase(now);
      // If a field named block A and now names B, B leaves the pending set and A is freed. If it
      // still names A, the pointers are equal and A stays. This waits until the new record is
      // stored, so a refused update does not lose the old value.
      if (was != nullptr && was != now) EngineMemoryManager().FreeMem(was);
    }
  }
  UpdateBitmapAfterChange(cursor);
  ApplyPages(&cursor);
  return true;
}

bool TQorMemoryTableData::DeleteRecord(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr)
    throw EQorException(err::MemDeleteNoRecords, msg::NilPointerOccured);
  // A partial temporary index is made whole before the change reaches the indexes.
  FIndexManager->CompletePartialIndexes();
  TQorMemoryRecordManager& records = Records();
  const TQorSessionID session = CursorSessionID(&cursor);
  const int32_t slot = ToInt(cursor.CurrentRecordID.PageNo);
  const uint8_t* stored = records.RecordAt(slot);
  if (stored == nullptr) return false;
  std::vector<uint8_t> old;
  // Copied now because the BLOB pointers are needed after the slot has been given up.
  if (HasBlobFields()) old.assign(stored, stored + records.RecordBufferSize);
  // The neighbour to stand on afterwards: the next record of the cursor's view, else the prior.
  std::optional<TQorPageItemID> neighbour;
  // The search has to run before the delete, since it steps from the record that is about to go.
  // Each step moves the cursor and overwrites its buffer, so both are put back after each try. A
  // caller that does not need the neighbour saves two navigations by setting
  // NoNeighbourAfterDelete.
  if (!cursor.NoNeighbourAfterDelete) {
    const std::unique_ptr<TQorCursorPosition> saved = cursor.SavePosition();
    const std::vector<uint8_t> buffer(cursor.CurrentRecordBuffer,
                                      cursor.CurrentRecordBuffer + records.RecordBufferSize);
    if (GetRecordBuffer(cursor, grmNext) == grrOK) neighbour = cursor.CurrentRecordID;
    cursor.RestorePosition(*saved);
    std::memcpy(cursor.CurrentRecordBuffer, buffer.data(), buffer.size());
    if (!neighbour && GetRecordBuffer(cursor, grmPrior) == grrOK)
      neighbour = cursor.CurrentRecordID;
    cursor.RestorePosition(*saved);
    std::memcpy(cursor.CurrentRecordBuffer, buffer.data(), buffer.size());
  }
  TQorRecordBitmap* bitmap = CursorBitmap(cursor);
  // Must be asked before the delete, which changes the store's state and would make a bitmap that
  // was current look outdated.
  const bool bitmapCurrent = bitmap != nullptr && bitmap->Active && !bitmap->Outdated();
  // The index entries go first, while the record they were built from is still stored.
  FIndexManager->DeleteRecord(cursor);
  TQorPageItemID id = cursor.CurrentRecordID;
  if (!records.DeleteRecord(session, id)) return false;
  // The record is gone: its blocks have no owner left.
  if (HasBlobFields()) ReleaseStoredBlobs(old.data());
  if (bitmap != nullptr && bitmap->Active) {
    bitmap->HideRecord({static_cast<TQorPageNo>(slot), 0});
    // Hiding one bit is all a current bitmap needs after a delete, so it takes over the new state
    // and is not rebuilt. A bitmap that was already outdated keeps its old state. So does one with
    // distinct applied, where removing the shown record may mean that an equal, hidden one has to
    // appear.
    if (bitmapCurrent && !cursor.IsDistinctApplied()) bitmap->TableState = records.TableState;
  }
  if (neighbour) {
    cursor.CurrentRecordID = *neighbour;
    cursor.FirstPosition = cursor.LastPosition = false;
    // Loads the neighbour into the cursor's buffer, which still holds the deleted record.
    GetRecordBuffer(cursor, grmCurrent);
  } else {
    cursor.InternalFirst();
  }
  ApplyPages(&cursor);
  return true;
}

void TQorMemoryTableData::InternalSetRecNo(TQorCursor& cursor, int64_t recNo) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr)
    throw EQorException(err::MemSetRecNoNoRecords, msg::NilPointerOccured);
  // Record numbers count from 1 and store positions from 0: recNo 1 asks for position 0, the first
  // live record. A number outside the live records gives -1, and the cursor stays where it is.
  const int32_t slot = Records().GetRecordIDByRecNo(recNo - 1);
  if (slot >= 0) cursor.CurrentRecordID = {static_cast<TQorPageNo>(slot), 0};
}

int64_t TQorMemoryTableData::InternalGetRecNo(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr)
    throw EQorException(err::MemGetRecNoNoRecords, msg::NilPointerOccured);
  // The position counts the live records of the store in slot order; the cursor's filter and index
  // order play no part in it.
  return Records().GetRecNoByRecordID(cursor.CurrentRecordID);
}

int64_t TQorMemoryTableData::InternalGetRecordCount(TQorCursor&) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr)
    throw EQorException(err::MemCountNoRecords, msg::NilPointerOccured);
  return FRecordManager->RecordCount;
}

int64_t TQorMemoryTableData::LastAutoincValue(int32_t fieldNo, TQorBaseSession* session) {
  TQorTableLock lock(*this);
  return FFieldManager->GetLastAutoinc(session, fieldNo);
}

// ---- BLOBs -----------------------------------------------------------------------------------

bool TQorMemoryTableData::HasBlobFields() const {
  return FFieldManager != nullptr && FFieldManager->BlobFieldsPresent();
}

// The field's 8 bytes sit at any offset of the record: read and written bytewise.
uint8_t* TQorMemoryTableData::GetBlob(const uint8_t* recordBuffer, int32_t fieldNo) const {
  uint8_t* p;
  std::memcpy(&p, recordBuffer + FFieldManager->FieldDefs()->GetDef(fieldNo).MemoryOffset,
              sizeof p);
  return p;
}

void TQorMemoryTableData::PutBlob(uint8_t* recordBuffer, int32_t fieldNo, uint8_t* block) const {
  std::memcpy(recordBuffer + FFieldManager->FieldDefs()->GetDef(fieldNo).MemoryOffset, &block,
              sizeof block);
}

// Frees the blocks but leaves the pointers in the record bytes, so the caller must discard the
// record or its copy afterwards. Fields that are null hold a null pointer, because AdoptBlobs
// clears it before a record is stored.
void TQorMemoryTableData::ReleaseStoredBlobs(const uint8_t* storedRecord) {
  const TQorFieldDefs& defs = *FFieldManager->FieldDefs();
  for (int32_t f = 0; f < defs.Count(); ++f) {
    if (!IsBLOBBaseFieldType(defs.GetDef(f).BaseFieldType)) continue;
    uint8_t* p = GetBlob(storedRecord, f);
    if (p != nullptr) EngineMemoryManager().FreeMem(p);
  }
}

// With data null the bytes after the head stay unset and the caller fills them, as
// WriteBLOBFieldToRecordBuffer does. For 100 compressed bytes it allocates 112.
uint8_t* TQorMemoryTableData::NewBlock(int64_t compressedSize, int32_t numBlocks,
                                       int64_t uncompressedSize, const uint8_t* data) {
  auto* block = static_cast<uint8_t*>(EngineMemoryManager().GetMem(compressedSize + kBlobHead));
  std::memcpy(block, &numBlocks, 4);
  std::memcpy(block + 4, &uncompressedSize, 8);
  if (data != nullptr) std::memcpy(block + kBlobHead, data, size_t(compressedSize));
  return block;
}

// Takes over the block, which becomes pending, and sets the field's null bit to match; a null
// block makes the field null. The previous block is freed only if it was pending, as otherwise a
// stored record still points at it.
void TQorMemoryTableData::ReplaceBlob(uint8_t* recordBuffer, int32_t fieldNo, uint8_t* block) {
  uint8_t* slot = GetBlob(recordBuffer, fieldNo);
  if (slot != nullptr && FPendingBlobs.erase(slot) > 0) EngineMemoryManager().FreeMem(slot);
  PutBlob(recordBuffer, fieldNo, block);
  if (block != nullptr) FPendingBlobs.insert(block);
  SetBitValue(block == nullptr, fieldNo, recordBuffer);
}

// Makes the buffer ready to be stored: afterwards each BLOB pointer in it is null, pending, or the
// same as in keep. The last case is an update leaving the field alone. Whatever else it names
// belongs to another stored record, as after copying a record, and is duplicated.
void TQorMemoryTableData::AdoptBlobs(uint8_t* recordBuffer, const uint8_t* keep) {
  if (!HasBlobFields()) return;
  const TQorFieldDefs& defs = *FFieldManager->FieldDefs();
  for (int32_t f = 0; f < defs.Count(); ++f) {
    if (!IsBLOBBaseFieldType(defs.GetDef(f).BaseFieldType)) continue;
    uint8_t* slot = GetBlob(recordBuffer, f);
    // The null bit wins over a leftover pointer, which is cleared so that ReleaseStoredBlobs
    // cannot later free a block this record does not own.
    if (slot == nullptr || IsBitSet(f, recordBuffer)) {
      PutBlob(recordBuffer, f, nullptr);
      continue;
    }
    if (FPendingBlobs.count(slot) > 0) continue;
    if (keep != nullptr && GetBlob(keep, f) == slot) continue;
    // Another stored record's block: this record gets a copy of its own.
    const int64_t size = EngineMemoryManager().GetMemoryBufferSize(slot);
    auto* copy = static_cast<uint8_t*>(EngineMemoryManager().GetMem(size));
    std::memcpy(copy, slot, size_t(size));
    PutBlob(recordBuffer, f, copy);
    FPendingBlobs.insert(copy);
  }
}

void TQorMemoryTableData::WriteBLOBFieldToRecordBuffer(TQorCursor& cursor, int32_t fieldNo,
                                                       TQorStream& blobStream) {
  TQorTableLock lock(*this);
  auto* local = dynamic_cast<TQorLocalBLOBStream*>(&blobStream);
  // A stream opened for reading and not modified has nothing to write back, and the field keeps
  // its block.
  if (local != nullptr && local->OpenMode() == bomRead && !blobStream.Modified) return;
  // An empty value is stored as null, without a block.
  if (blobStream.GetSize() == 0) {
    ReplaceBlob(cursor.CurrentRecordBuffer, fieldNo, nullptr);
    return;
  }
  auto* compressed = local != nullptr
                         ? dynamic_cast<TQorCompressedBLOBStream*>(&local->TemporaryStream())
                         : dynamic_cast<TQorCompressedBLOBStream*>(&blobStream);
  if (compressed == nullptr) throw EQorException(err::MemBlobOpenNil, msg::NilPointerOccured);
  // The bytes are taken as they are compressed, without unpacking them. The head's two values come
  // from the compressing stream, whose GetSize is the uncompressed size.
  TQorStream& data = *compressed->CompressedStream();
  const int64_t size = data.GetSize();
  uint8_t* block =
      NewBlock(size, int32_t(compressed->Headers().ItemCount()), compressed->GetSize(), nullptr);
  const int64_t saved = data.Position();
  int64_t done = 0;
  data.SetPosition(0);
  while (done < size) {
    // Read takes a 32-bit count, so larger data goes in steps of at most 1 GiB: 2.5 GiB takes
    // three reads, of 1, 1 and 0.5 GiB.
    const int32_t chunk = int32_t(std::min<int64_t>(size - done, 1 << 30));
    const int32_t got = data.Read(block + kBlobHead + done, chunk);
    // The new block is freed and the stream position put back before the error is raised. The
    // record buffer has not been touched yet, so the field keeps its earlier value.
    if (got != chunk) {
      EngineMemoryManager().FreeMem(block);
      data.SetPosition(saved);
      throw EQorException(err::MemBlobReadShort, msg::CannotReadFromStream,
                          {int64_t(0), size, size, done + got});
    }
    done += got;
  }
  data.SetPosition(saved);
  ReplaceBlob(cursor.CurrentRecordBuffer, fieldNo, block);
}

void TQorMemoryTableData::ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) {
  if (!HasBlobFields() || IsBitSet(fieldNo, recordBuffer)) return;
  uint8_t* slot = GetBlob(recordBuffer, fieldNo);
  if (slot == nullptr) throw EQorException(err::MemBlobClearNil, msg::NilPointerOccured);
  // Only a block the buffer owns goes; a stored record's block stays with its record.
  if (FPendingBlobs.erase(slot) > 0) EngineMemoryManager().FreeMem(slot);
  PutBlob(recordBuffer, fieldNo, nullptr);
  SetBitValue(true, fieldNo, recordBuffer);
}

// True means the buffer's BLOB value can be relied on: there is no edit, the field is null, or the
// block is pending and thus the buffer's own. Otherwise the edit copy has to be compared with the
// stored record, because an update or delete of that record may have freed the block.
bool TQorMemoryTableData::IsEditedBlobValueStored(TQorCursor& cursor, int32_t fieldNo) {
  TQorTableLock lock(*this);
  const uint8_t* buffer = cursor.CurrentRecordBuffer;
  if (cursor.EditRecordBuffer == nullptr || buffer == nullptr || !HasBlobFields() ||
      IsBitSet(fieldNo, buffer) || FPendingBlobs.count(GetBlob(buffer, fieldNo)) > 0)
    return true;
  // The block named is a stored record's, freed with it.
  return CompareEditCopyWithStored(cursor, fieldNo);
}

TQorStream* TQorMemoryTableData::InternalCreateBlobStream(TQorCursor& cursor, bool toInsert,
                                                          int32_t fieldNo,
                                                          TQorBLOBOpenMode openMode) {
  TQorTableLock lock(*this);
  const TQorFieldDef& def = FFieldManager->FieldDefs()->GetDef(fieldNo);
  if (def.BLOBBlockSize == 0)
    throw EQorException(err::MemBlobBlockSizeZero, msg::StreamBlockSizeZero);
  auto beneath = std::make_unique<TQorTemporaryStream>(true);
  TQorBLOBDescriptor descriptor;
  descriptor.BlockSize = def.BLOBBlockSize;
  descriptor.CompressionAlgorithm = uint8_t(def.BLOBCompressionAlgorithm);
  descriptor.CompressionMode = def.BLOBCompressionMode;
  TQorBLOBOpenFlags flags;
  uint8_t* buffer = cursor.CurrentRecordBuffer;
  // Opening for write starts an empty stream even if the field has a value; the old block stays
  // until the stream is written back.
  if (openMode == bomWrite || buffer == nullptr || IsBitSet(fieldNo, buffer)) {
    flags.ToCreate = true;
  } else {
    const uint8_t* block = GetBlob(buffer, fieldNo);
    if (block == nullptr) throw EQorException(err::MemBlobOpenNil, msg::NilPointerOccured);
    const int64_t size = EngineMemoryManager().GetMemoryBufferSize(block) - kBlobHead;
    // The stream gets its own copy of the compressed bytes, so changes to it do not reach the
    // block, and the block may be freed while the stream is open.
    for (int64_t done = 0; done < size;) {
      const int32_t chunk = int32_t(std::min<int64_t>(size - done, 1 << 30));
      beneath->Write(block + kBlobHead + done, chunk);
      done += chunk;
    }
    // The copying left the position at the end; the compressed stream is built over the data from
    // its start.
    beneath->SetPosition(0);
    descriptor.NumBlocks = HeadBlocks(block);
    descriptor.UncompressedSize = HeadSize(block);
  }
  (void)toInsert;
  // The compressed stream refers to beneath, so the returned stream is given both and keeps them
  // together. The caller owns the result and has to delete it.
  auto compressed = std::make_unique<TQorCompressedBLOBStream>(*beneath, descriptor, flags);
  return std::make_unique<TQorLocalBLOBStream>(std::move(compressed), &cursor, openMode, fieldNo,
                                               std::move(beneath))
      .release();
}

// Hands out the compressed bytes as a copy, which the caller gives back through
// FreeDirectBlobData. A null field yields a zeroed descriptor and a null pointer.
void TQorMemoryTableData::GetDirectBlobData(TQorCursor&, int32_t fieldNo, uint8_t* recordBuffer,
                                            TQorPartialTemporaryBLOBDescriptor& blobDescriptor,
                                            uint8_t*& pBlobData) {
  TQorTableLock lock(*this);
  blobDescriptor = {};
  pBlobData = nullptr;
  if (IsBitSet(fieldNo, recordBuffer)) return;
  const uint8_t* block = GetBlob(recordBuffer, fieldNo);
  if (block == nullptr) throw EQorException(err::MemDirectBlobNil, msg::NilPointerOccured);
  blobDescriptor.NumBlocks = HeadBlocks(block);
  blobDescriptor.UncompressedSize = HeadSize(block);
  blobDescriptor.CompressedSize = EngineMemoryManager().GetMemoryBufferSize(block) - kBlobHead;
  if (blobDescriptor.CompressedSize > 0) {
    pBlobData = static_cast<uint8_t*>(EngineMemoryManager().GetMem(blobDescriptor.CompressedSize));
    std::memcpy(pBlobData, block + kBlobHead, size_t(blobDescriptor.CompressedSize));
  }
}

// The counterpart of GetDirectBlobData: the bytes are copied into a new pending block, so
// pBlobData remains the caller's to free. A compressed size of 0 or less makes the field null.
void TQorMemoryTableData::SetDirectBlobData(TQorCursor&, int32_t fieldNo, uint8_t* recordBuffer,
                                            const TQorPartialTemporaryBLOBDescriptor& d,
                                            const uint8_t* pBlobData) {
  TQorTableLock lock(*this);
  if (d.CompressedSize <= 0) {
    ReplaceBlob(recordBuffer, fieldNo, nullptr);
    return;
  }
  ReplaceBlob(recordBuffer, fieldNo,
              NewBlock(d.CompressedSize, d.NumBlocks, d.UncompressedSize, pBlobData));
}

void TQorMemoryTableData::FreeDirectBlobData(TQorCursor&, int32_t, uint8_t*,
                                             TQorPartialTemporaryBLOBDescriptor&,
                                             uint8_t*& pBlobData) {
  // The caller's pointer is set to null as well, so a second call does nothing.
  if (pBlobData != nullptr) EngineMemoryManager().FreeAndNillMem(pBlobData);
}

}  // namespace qor
