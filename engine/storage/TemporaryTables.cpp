/*
 * Builds the "TEMP" database and its tables, and joins the stores behind a table: numbered
 * records, index pages and one stream of BLOB values. CreateTable has to run first, since it makes
 * the managers the other methods use. An insert adds the record, then its index entries, and
 * applies the changed pages before the table lock is released. A BLOB field holds only the offset
 * of its value in the shared stream; values are appended there, and a change stores a new value
 * instead of overwriting the old. InternalCreateBlobStream opens a private copy that
 * WriteBLOBFieldToRecordBuffer later appends, while the direct methods move compressed bytes
 * without such a copy.
 */
#include "engine/storage/TemporaryTables.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/CompressedBlobStream.h"
#include "engine/core/FieldTypes.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/storage/LocalBLOBStream.h"
#include "engine/storage/Managers.h"

namespace qor {

namespace {
// Size of the head that precedes each value's compressed bytes in the BLOB stream.
constexpr int32_t kHead = int32_t(sizeof(TQorPartialTemporaryBLOBDescriptor));
// Sizes are 64-bit but one read or write takes a 32-bit count, so long values move in pieces of at
// most 1 MiB. This also bounds the copy buffer.
constexpr int32_t kChunk = 1 << 20;

// Copies size bytes from one stream's position to another's, in chunks.
void CopyBytes(TQorStream& from, TQorStream& to, int64_t size, TQorError readCode,
               TQorError writeCode) {
  // The buffer is no larger than the value needs. For 2,500,000 bytes the loop moves 1,048,576,
  // again 1,048,576, then 402,848; for 0 bytes it does not run.
  std::vector<uint8_t> chunk(size_t(std::min<int64_t>(size, kChunk)));
  for (int64_t done = 0; done < size;) {
    const int32_t n = int32_t(std::min<int64_t>(size - done, kChunk));
    ReadBufferFromStream(chunk.data(), n, from, readCode);
    WriteBufferToStream(chunk.data(), n, to, writeCode);
    done += n;
  }
}
}  // namespace

// ---- database --------------------------------------------------------------------------------

TQorTemporaryDatabaseData::TQorTemporaryDatabaseData() {
  DatabaseName = "TEMP";
}

TQorTemporaryDatabaseData::~TQorTemporaryDatabaseData() {
  DropTables();
}

// Gives every session that connects the number 0, before the base class sees it. The table
// destructor relies on this number when it cancels pending page changes.
void TQorTemporaryDatabaseData::ConnectSession(TQorBaseSession* session) {
  if (session != nullptr) session->SessionID = TQorSessionID{0};
  TQorDatabaseData::ConnectSession(session);
}

// The table belongs to the database once it is moved into AddTableData; the caller gets a plain
// pointer. It has no managers until CreateTable runs.
TQorTableData* TQorTemporaryDatabaseData::CreateTableData(TQorCursor& cursor) {
  auto table = std::make_unique<TQorTemporaryTableData>(this, 10, 1000);
  table->TableName = cursor.TableName;
  return AddTableData(std::move(table));
}

// The increment is done under the database lock, so two threads cannot be given the same number.
int32_t TQorTemporaryDatabaseData::GetNewObjectId() {
  TQorDatabaseLock lock(*this);
  return ++FLastObjectID;
}

namespace {
struct TBuiltInDatabases {
  TQorMemoryDatabaseData* Memory;
  TQorTemporaryDatabaseData* Temp;
};
// Never destroyed: tables of these databases may be released while the process ends.
const TBuiltInDatabases& BuiltInDatabases() {
  // The language runs this initialiser once, even when several threads arrive together; the others
  // wait. Giving up the unique pointers is what keeps both databases alive to the end of the
  // process.
  static const TBuiltInDatabases made = [] {
    TQorDatabaseObjects& list = DatabaseObjects();
    // One lock spans both additions, so whoever locks the list finds either both built-in
    // databases or neither.
    list.Lock();
    auto* memory = std::make_unique<TQorMemoryDatabaseData>().release();
    auto* temp = std::make_unique<TQorTemporaryDatabaseData>().release();
    list.Add(memory);
    list.Add(temp);
    list.Unlock();
    return TBuiltInDatabases{memory, temp};
  }();
  return made;
}
}  // namespace

// The first call to this function or to TemporaryDatabase makes and registers both databases.
TQorMemoryDatabaseData& MemoryDatabase() {
  return *BuiltInDatabases().Memory;
}

TQorTemporaryDatabaseData& TemporaryDatabase() {
  return *BuiltInDatabases().Temp;
}

// ---- table -----------------------------------------------------------------------------------

TQorTemporaryTableData::TQorTemporaryTableData(TQorDatabaseData* aDatabaseData,
                                               int32_t recordsPerPage, int32_t allocRecordsBy)
    : TQorTableData(aDatabaseData),
      FRecordsPerPage(recordsPerPage),
      FAllocRecordsBy(allocRecordsBy) {}

// The managers are released by hand to fix the order: the index manager works on pages, so it goes
// while the page manager still exists.
TQorTemporaryTableData::~TQorTemporaryTableData() {
  FIndexManager.reset();
  FRecordManager.reset();
  FBLOBFile.reset();
  if (FPageManager != nullptr) {
    // Pages may have been changed under session 0 or, as in EmptyTable, under System. Both sets
    // are dropped before the page manager is closed.
    FPageManager->CancelChanges(TQorSessionID{0});
    FPageManager->CancelChanges(TQorSessionID::System);
    FPageManager->Close();
  }
}

// As in the memory engine, records are stored at once and take no part in a transaction; the
// index pages that lead to them are applied with them, in a transaction too, so that no later
// cancel of the session's page changes can take them from under the records.
void TQorTemporaryTableData::ApplyPages(TQorCursor* cursor) {
  if (FPageManager != nullptr) FPageManager->ApplyChanges(CursorSessionID(cursor));
}

void TQorTemporaryTableData::ApplyChanges(TQorSessionID sessionID, bool) {
  if (FPageManager != nullptr) FPageManager->ApplyChanges(sessionID);
}

// Reaches only index pages not yet applied. A finished InsertRecord has applied its pages, so its
// record and index entries stay.
void TQorTemporaryTableData::CancelChanges(TQorSessionID sessionID, bool) {
  if (FPageManager != nullptr) FPageManager->CancelChanges(sessionID);
}

// Needs the field manager, from which the record size follows, and FDisableTempFiles already set.
// A record size of 0 raises an error in the constructor.
void TQorTemporaryTableData::CreateRecordManager() {
  FRecordManager = std::make_unique<TQorTemporaryRecordManager>(
      GetRecordBufferSize(), FRecordsPerPage, FAllocRecordsBy, FDisableTempFiles);
}

// Replaces any earlier stream, so offsets held by records written before this call no longer lead
// to their values.
void TQorTemporaryTableData::CreateBLOBStream() {
  if (FDisableTempFiles)
    FBLOBFile = std::make_unique<TQorMemoryStream>(nullptr, 1048576);
  else
    FBLOBFile = std::make_unique<TQorTemporaryStream>(false);
}

// Also serves to rebuild an existing table: the managers and the BLOB stream are replaced, and the
// order of the steps below matters. At least one field is required, checked before anything is
// changed.
void TQorTemporaryTableData::CreateTable(TQorCursor* cursor, TQorFieldDefs& fieldDefs,
                                         TQorIndexDefs& indexDefs,
                                         TQorConstraintDefs& constraintDefs) {
  TQorTableLock lock(*this);
  if (fieldDefs.Count() == 0) throw EQorException(err::TempTableNoFields, msg::NoFieldsSpecified);
  // Done first because the page manager, record manager and BLOB stream made below all read
  // FDisableTempFiles. Without a cursor the table keeps the name and setting it has.
  if (cursor != nullptr) {
    TableName = cursor->TableName;
    FDisableTempFiles = cursor->FDisableTempFiles;
  }
  // The old index manager must go before the pages it works on are closed and replaced.
  FIndexManager.reset();
  if (FPageManager != nullptr) FPageManager->Close();
  FPageManager = std::make_unique<TQorTemporaryPageManager>(FDisableTempFiles);
  // The base class's pointer does not own the page manager, so it has to be set again whenever
  // FPageManager is replaced.
  PageManager = FPageManager.get();
  // Fields come first: the indexes, the constraints and the record size build on them.
  CreateFieldManager(fieldDefs);
  CreateIndexManager(indexDefs);
  CreateConstraintManager(constraintDefs);
  CreateRecordManager();
  if (cursor != nullptr) InitCursorRecordLayout(*cursor);
  // A table without BLOB fields keeps a null stream; most BLOB methods raise an error on that.
  FBLOBFile.reset();
  if (FFieldManager->BlobFieldsPresent()) CreateBLOBStream();
  // Runs last, when the managers are in place. The pages it adds are pending until ApplyPages.
  FIndexManager->CreateIndexesByIndexDefs(cursor);
  ApplyPages(cursor);
}

// Ends in the object deleting itself, so the caller must not use the table afterwards. It survives
// only in design mode while cursors are still listed.
void TQorTemporaryTableData::DeleteTable(TQorCursor* cursor, bool designMode) {
  TQorTableData::DeleteTable(cursor, designMode);
  if (designMode && !CursorList.empty()) return;
  delete this;
}

// Records and BLOB values go together, since the offsets in the old records mean nothing in a new
// stream. The work is done as System, so the pages are applied for that session and not for the
// cursor's.
void TQorTemporaryTableData::EmptyTable(TQorCursor* cursor) {
  TQorTableLock lock(*this);
  FreeBLOBStream();
  TQorTableData::EmptyTable(cursor);
  if (FRecordManager != nullptr) FRecordManager->Empty(TQorSessionID::System);
  if (FPageManager != nullptr) FPageManager->ApplyChanges(TQorSessionID::System);
  // An emptied table takes BLOB values again.
  if (FFieldManager != nullptr && FFieldManager->BlobFieldsPresent()) CreateBLOBStream();
}

void TQorTemporaryTableData::OpenTable(TQorCursor& cursor) {
  TableName = cursor.TableName;
  TQorTableData::OpenTable(cursor);
}

void TQorTemporaryTableData::CloseTable(TQorCursor& cursor) {
  TQorTableData::CloseTable(cursor);
}

// The pages of the new index are applied before the lock is released, so a later cancel cannot
// remove them.
void TQorTemporaryTableData::AddIndex(TQorIndexDef& indexDef, TQorCursor* cursor) {
  TQorTableLock lock(*this);
  TQorTableData::AddIndex(indexDef, cursor);
  ApplyPages(cursor);
}

void TQorTemporaryTableData::DeleteIndex(int32_t indexID, TQorCursor* cursor) {
  TQorTableLock lock(*this);
  TQorTableData::DeleteIndex(indexID, cursor);
  ApplyPages(cursor);
}

// Records are numbered from 0 without gaps and are not deleted one by one, so the record count is
// also the number of bits needed.
int64_t TQorTemporaryTableData::GetBitmapSize(TQorSessionID) {
  return FRecordManager == nullptr ? 0 : FRecordManager->RecordCount;
}

// The bit number is the record number itself: PageNo 5 with PageItemNo 1 gives 4294967296 + 5 =
// 4294967301. GetRecordIDByBitmapRecNo is the exact inverse.
int64_t TQorTemporaryTableData::GetBitmapRecNoByRecordID(const TQorPageItemID& recordID) {
  return TQorTemporaryRecordManager::NumberOf(recordID);
}

TQorPageItemID TQorTemporaryTableData::GetRecordIDByBitmapRecNo(int64_t recNo) {
  return TQorTemporaryRecordManager::IdOf(recNo);
}

// Answers false, with the cursor unchanged, when the record store refuses the record.
bool TQorTemporaryTableData::InsertRecord(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr)
    throw EQorException(err::TempInsertNoRecords, msg::NilPointerOccured);
  if (cursor.CurrentRecordBuffer == nullptr)
    throw EQorException(err::TempInsertNoBuffer, msg::NilPointerOccured);
  TQorPageItemID id{TQorPageNo::None, 0};
  if (!Records().AddRecord(CursorSessionID(&cursor), cursor.CurrentRecordBuffer, id)) return false;
  // Must come before the index insert, which is given only the cursor and so has to find the new
  // id there.
  cursor.CurrentRecordID = id;
  // An active bitmap knows nothing of the new record, so its bit is set here according to whether
  // the cursor accepts the record.
  if (TQorRecordBitmap* bitmap = CursorBitmap(cursor); bitmap != nullptr && bitmap->Active) {
    if (IsRecordAccepted(cursor))
      bitmap->ShowRecord(id);
    else
      bitmap->HideRecord(id);
  }
  FIndexManager->InsertRecord(cursor);
  // The cursor now stands on the new record, so what was known about being at either end no longer
  // holds.
  cursor.FirstPosition = cursor.LastPosition = false;
  ApplyPages(&cursor);
  return true;
}

// Turns a record number counted from 1 into an id counted from 0: 8 gives record 7, while 1, 0 and
// negative numbers all give record 0.
void TQorTemporaryTableData::InternalSetRecNo(TQorCursor& cursor, int64_t recNo) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr)
    throw EQorException(err::TempSetRecNoNoRecords, msg::NilPointerOccured);
  cursor.CurrentRecordID = TQorTemporaryRecordManager::IdOf(recNo <= 1 ? 0 : recNo - 1);
}

// The reverse of InternalSetRecNo: record 7 is reported as 8.
int64_t TQorTemporaryTableData::InternalGetRecNo(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr)
    throw EQorException(err::TempGetRecNoNoRecords, msg::NilPointerOccured);
  return TQorTemporaryRecordManager::NumberOf(cursor.CurrentRecordID) + 1;
}

// Counts the stored records; the cursor and its bitmap play no part.
int64_t TQorTemporaryTableData::InternalGetRecordCount(TQorCursor&) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr)
    throw EQorException(err::TempCountNoRecords, msg::NilPointerOccured);
  return FRecordManager->RecordCount;
}

// ---- BLOBs -----------------------------------------------------------------------------------

// The field's 8 bytes sit at any offset of the record: read and written bytewise.
int64_t TQorTemporaryTableData::GetBlob(const uint8_t* recordBuffer, int32_t fieldNo) const {
  // The result is the offset of the value's head in FBLOBFile. It means something only while the
  // field's null bit is clear, which callers test first.
  int64_t at;
  std::memcpy(&at, recordBuffer + FFieldManager->FieldDefs()->GetDef(fieldNo).MemoryOffset, 8);
  return at;
}

void TQorTemporaryTableData::PutBlob(uint8_t* recordBuffer, int32_t fieldNo, int64_t at) const {
  std::memcpy(recordBuffer + FFieldManager->FieldDefs()->GetDef(fieldNo).MemoryOffset, &at, 8);
}

// Appends the head and then head.CompressedSize bytes, and returns where the head starts: with
// 1000 bytes in the stream, 1000. The bytes come from the stream's current position if one is
// given, otherwise from data, which must hold that many.
int64_t TQorTemporaryTableData::AppendBlob(const TQorPartialTemporaryBLOBDescriptor& head,
                                           const uint8_t* data, TQorStream* from, TQorError endCode,
                                           TQorError writeCode) {
  TQorStream& file = *FBLOBFile;
  const int64_t end = file.GetSize();
  // The returned offset is stored in the record, so writing must start exactly there; any other
  // position is an error.
  if (file.Seek(0, TSeekOrigin::soEnd) != end)
    throw EQorException(endCode, msg::CannotSetStreamPosition, {end, file.Position(), end});
  WriteBufferToStream(&head, kHead, file, writeCode);
  if (from != nullptr) {
    CopyBytes(*from, file, head.CompressedSize, err::TempBlobOpenRead, writeCode);
  } else {
    for (int64_t done = 0; done < head.CompressedSize;) {
      const int32_t n = int32_t(std::min<int64_t>(head.CompressedSize - done, kChunk));
      WriteBufferToStream(data + done, n, file, writeCode);
      done += n;
    }
  }
  return end;
}

// Stores the value of an open BLOB stream and points the record buffer at it. The blocks are
// copied as they are, still compressed.
void TQorTemporaryTableData::WriteBLOBFieldToRecordBuffer(TQorCursor& cursor, int32_t fieldNo,
                                                          TQorStream& blobStream) {
  TQorTableLock lock(*this);
  if (FBLOBFile == nullptr) throw EQorException(err::TempBlobWriteNoStream, msg::NilPointerOccured);
  auto* local = dynamic_cast<TQorLocalBLOBStream*>(&blobStream);
  // A stream opened for reading and left unmodified needs no new copy: the offset in the record is
  // still right.
  if (local != nullptr && local->OpenMode() == bomRead && !blobStream.Modified) return;
  uint8_t* buffer = cursor.CurrentRecordBuffer;
  // An empty value is kept as null, with nothing appended. The old offset stays in the buffer but
  // is not read while the null bit is set.
  if (blobStream.GetSize() == 0) {
    SetBitValue(true, fieldNo, buffer);
    return;
  }
  // The compressed stream may arrive wrapped in a local stream or by itself; any other kind is
  // refused below.
  auto* compressed = local != nullptr
                         ? dynamic_cast<TQorCompressedBLOBStream*>(&local->TemporaryStream())
                         : dynamic_cast<TQorCompressedBLOBStream*>(&blobStream);
  if (compressed == nullptr)
    throw EQorException(err::TempBlobWriteNoStream, msg::NilPointerOccured);
  TQorStream& data = *compressed->CompressedStream();
  TQorPartialTemporaryBLOBDescriptor head;
  head.NumBlocks = int32_t(compressed->Headers().ItemCount());
  head.UncompressedSize = compressed->GetSize();
  head.CompressedSize = data.GetSize();
  // The copy reads from the current position, so the stream is rewound first and then put back for
  // whoever still uses it.
  const int64_t saved = data.Position();
  data.SetPosition(0);
  const int64_t at =
      AppendBlob(head, nullptr, &data, err::TempBlobWriteEnd, err::TempBlobWriteShort);
  data.SetPosition(saved);
  // Changed only after the append has succeeded, so a failed write leaves the field with its
  // former value.
  PutBlob(buffer, fieldNo, at);
  SetBitValue(false, fieldNo, buffer);
}

// The stream returned works on its own copy, so writing to it does not touch the shared stream.
// The caller owns it.
TQorStream* TQorTemporaryTableData::InternalCreateBlobStream(TQorCursor& cursor, bool toInsert,
                                                             int32_t fieldNo,
                                                             TQorBLOBOpenMode openMode) {
  TQorTableLock lock(*this);
  if (FBLOBFile == nullptr) throw EQorException(err::TempBlobOpenNoStream, msg::NilPointerOccured);
  const TQorFieldDef& def = FFieldManager->FieldDefs()->GetDef(fieldNo);
  auto beneath = std::make_unique<TQorTemporaryStream>(FDisableTempFiles);
  TQorBLOBDescriptor descriptor;
  // Block size, algorithm and mode come from the field definition; the stored head supplies only
  // the block count and the sizes.
  descriptor.BlockSize = def.BLOBBlockSize;
  descriptor.CompressionAlgorithm = uint8_t(def.BLOBCompressionAlgorithm);
  descriptor.CompressionMode = def.BLOBCompressionMode;
  TQorBLOBOpenFlags flags;
  uint8_t* buffer = cursor.CurrentRecordBuffer;
  // There is nothing to load for an insert, a pure write, a missing buffer or a null field, so the
  // stream starts empty.
  if (toInsert || openMode == bomWrite || buffer == nullptr || IsBitSet(fieldNo, buffer)) {
    flags.ToCreate = true;
  } else {
    const int64_t at = GetBlob(buffer, fieldNo);
    TQorStream& file = *FBLOBFile;
    SetStreamPosition(file, err::TempBlobOpenPosition, TStreamPosition(at));
    TQorPartialTemporaryBLOBDescriptor head;
    ReadBufferFromStream(&head, kHead, file, err::TempBlobOpenRead);
    // A head that does not fit the stream is corrupt, not a size to allocate.
    if (head.CompressedSize < 0 || head.NumBlocks < 0 || head.UncompressedSize < 0 ||
        head.CompressedSize > file.GetSize() - file.Position())
      throw EQorException(err::TempBlobOpenRead, msg::CannotReadFromStream,
                          {at, file.GetSize(), head.CompressedSize, int64_t(0)});
    // Reading the head left the shared stream at the first compressed byte. The copy is then
    // rewound so that it is read from its start.
    CopyBytes(file, *beneath, head.CompressedSize, err::TempBlobOpenRead, err::TempBlobWriteShort);
    beneath->SetPosition(0);
    descriptor.NumBlocks = head.NumBlocks;
    descriptor.UncompressedSize = head.UncompressedSize;
  }
  auto compressed = std::make_unique<TQorCompressedBLOBStream>(*beneath, descriptor, flags);
  // The compressed stream refers to the one beneath it, so both are handed to the local stream.
  // Moving the pointers does not move the objects, and the reference stays valid.
  return std::make_unique<TQorLocalBLOBStream>(std::move(compressed), &cursor, openMode, fieldNo,
                                               std::move(beneath))
      .release();
}

// Hands out the value still compressed, in a buffer the caller gives back through
// FreeDirectBlobData. A null field gives a zeroed descriptor and a null pointer.
void TQorTemporaryTableData::GetDirectBlobData(TQorCursor&, int32_t fieldNo, uint8_t* recordBuffer,
                                               TQorPartialTemporaryBLOBDescriptor& blobDescriptor,
                                               uint8_t*& pBlobData) {
  TQorTableLock lock(*this);
  blobDescriptor = {};
  pBlobData = nullptr;
  if (IsBitSet(fieldNo, recordBuffer)) return;
  if (FBLOBFile == nullptr) throw EQorException(err::TempBlobOpenNoStream, msg::NilPointerOccured);
  TQorStream& file = *FBLOBFile;
  const int64_t saved = file.Position();
  SetStreamPosition(file, err::TempDirectGetPosition,
                    TStreamPosition(GetBlob(recordBuffer, fieldNo)));
  ReadBufferFromStream(&blobDescriptor, kHead, file, err::TempDirectGetRead);
  // The size is checked against the bytes left after the head before memory is requested for it.
  if (blobDescriptor.CompressedSize < 0 ||
      blobDescriptor.CompressedSize > file.GetSize() - file.Position())
    throw EQorException(
        err::TempDirectGetRead, msg::CannotReadFromStream,
        {file.Position(), file.GetSize(), blobDescriptor.CompressedSize, int64_t(0)});
  if (blobDescriptor.CompressedSize > 0) {
    pBlobData = static_cast<uint8_t*>(EngineMemoryManager().GetMem(blobDescriptor.CompressedSize));
    try {
      for (int64_t done = 0; done < blobDescriptor.CompressedSize;) {
        const int32_t n = int32_t(std::min<int64_t>(blobDescriptor.CompressedSize - done, kChunk));
        ReadBufferFromStream(pBlobData + done, n, file, err::TempDirectGetRead);
        done += n;
      }
    } catch (...) {
      // Frees the buffer when a read fails and clears the caller's pointer, so a later
      // FreeDirectBlobData finds nothing to free.
      EngineMemoryManager().FreeAndNillMem(pBlobData);
      throw;
    }
  }
  file.SetPosition(saved);
}

// Takes bytes already compressed, as GetDirectBlobData returns them; pBlobData must hold
// d.CompressedSize bytes. An uncompressed size of 0 makes the field null.
void TQorTemporaryTableData::SetDirectBlobData(TQorCursor&, int32_t fieldNo, uint8_t* recordBuffer,
                                               const TQorPartialTemporaryBLOBDescriptor& d,
                                               const uint8_t* pBlobData) {
  TQorTableLock lock(*this);
  if (FBLOBFile == nullptr) throw EQorException(err::TempDirectSetNoStream, msg::NilPointerOccured);
  if (d.UncompressedSize == 0) {
    SetBitValue(true, fieldNo, recordBuffer);
    return;
  }
  // The append is evaluated before the offset is stored, so an error there leaves the record
  // buffer as it was.
  PutBlob(recordBuffer, fieldNo,
          AppendBlob(d, pBlobData, nullptr, err::TempDirectSetEnd, err::TempDirectSetShort));
  SetBitValue(false, fieldNo, recordBuffer);
}

// A null pointer, as a null field or an empty value gives, is accepted and ignored.
void TQorTemporaryTableData::FreeDirectBlobData(TQorCursor&, int32_t, uint8_t*,
                                                TQorPartialTemporaryBLOBDescriptor&,
                                                uint8_t*& pBlobData) {
  if (pBlobData != nullptr) EngineMemoryManager().FreeAndNillMem(pBlobData);
}

}  // namespace qor
