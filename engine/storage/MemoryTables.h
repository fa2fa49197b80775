// The in-memory engine's database "MEMORY" and its tables: records in a TQorMemoryRecordManager,
// index pages in a TQorMemoryPageManager of the table's own, BLOB values as compressed blocks in
// engine memory.
//
// BLOB block of a record (the field's 8 bytes hold its address; null with the null flag set
// when there is no value), little-endian, packed:
//   0   4  NumBlocks         signed: blocks of the compressed BLOB stream
//   4   8  UncompressedSize  signed
//  12   .  the compressed BLOB stream's data (block headers and compressed blocks)
//
// Who owns a block: a stored record owns the blocks its fields point at; a block made for a
// cursor's buffer (a BLOB written, a direct copy) belongs to the table's pending set until an
// insert or update stores the buffer. So a block is freed only when no stored record points at
// it: an update frees the old record's blocks it replaced, a delete frees the record's blocks
// once the record is gone, a failed or cancelled post leaves the stored record's blocks alone
// (ClearBLOBFieldInRecordBuffer frees pending blocks only), and a stored block found in a buffer
// that is inserted as another record is copied, never shared.
//
// Thread safety: every operation runs under the database's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "engine/storage/MemoryStores.h"
#include "engine/storage/TableData.h"

namespace qor {

// The session a cursor works for: its session's id, else the engine's own (-2).
TQorSessionID CursorSessionID(const TQorCursor* cursor);
bool CursorInTransaction(const TQorCursor* cursor);

class TQorMemoryDatabaseData : public TQorDatabaseData {
 public:
  TQorMemoryDatabaseData();
  // Deletes every table still listed, the first each time (10258 for an empty entry).
  ~TQorMemoryDatabaseData() override;

  // SessionID 0 for every session.
  void ConnectSession(TQorBaseSession* session) override;
  TQorTableData* CreateTableData(TQorCursor& cursor) override;
  int32_t GetNewObjectId() override;

 private:
  int32_t FLastObjectID = 0;
};

class TQorMemoryTableData : public TQorTableData {
 public:
  TQorMemoryTableData(TQorDatabaseData* aDatabaseData, int32_t allocRecordsBy);
  // Frees the indexes, every BLOB block (stored and pending), the records and the pages.
  ~TQorMemoryTableData() override;

  void CreateRecordManager() override;
  // The table's page changes are applied, or cancelled, at once, in a transaction too: the
  // records they index are never held back.
  void ApplyChanges(TQorSessionID sessionID, bool inTransaction) override;
  void CancelChanges(TQorSessionID sessionID, bool inTransaction) override;
  void CreateConstraintManager(TQorConstraintDefs& constraintDefs) override;
  // 10025 without fields (unless DesignTimeComponents).
  void CreateTable(TQorCursor* cursor, TQorFieldDefs& fieldDefs, TQorIndexDefs& indexDefs,
                   TQorConstraintDefs& constraintDefs) override;
  // Frees this object (unless designMode and a cursor still has it open): the caller must not
  // use it afterwards.
  void DeleteTable(TQorCursor* cursor, bool designMode) override;
  void EmptyTable(TQorCursor* cursor) override;
  void OpenTable(TQorCursor& cursor) override;
  void CloseTable(TQorCursor& cursor) override;
  void AddIndex(TQorIndexDef& indexDef, TQorCursor* cursor) override;
  void DeleteIndex(int32_t indexID, TQorCursor* cursor) override;
  int64_t GetBitmapSize(TQorSessionID sessionID) override;
  int64_t GetBitmapRecNoByRecordID(const TQorPageItemID& recordID) override;
  TQorPageItemID GetRecordIDByBitmapRecNo(int64_t recNo) override;
  bool BitmapRecNoIsPageNo() const override { return true; }
  void WriteBLOBFieldToRecordBuffer(TQorCursor& cursor, int32_t fieldNo,
                                    TQorStream& blobStream) override;
  void ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) override;
  bool IsCurrentRecordAsStored(TQorCursor& cursor) override {
    TQorTableLock lock(*this);
    return CompareCurrentRecordWithStored(cursor);
  }
  bool IsEditedBlobValueStored(TQorCursor& cursor, int32_t fieldNo) override;
  // The caller owns the stream returned.
  TQorStream* InternalCreateBlobStream(TQorCursor& cursor, bool toInsert, int32_t fieldNo,
                                       TQorBLOBOpenMode openMode) override;
  void GetDirectBlobData(TQorCursor& cursor, int32_t fieldNo, uint8_t* recordBuffer,
                         TQorPartialTemporaryBLOBDescriptor& blobDescriptor,
                         uint8_t*& pBlobData) override;
  void SetDirectBlobData(TQorCursor& cursor, int32_t fieldNo, uint8_t* recordBuffer,
                         const TQorPartialTemporaryBLOBDescriptor& blobDescriptor,
                         const uint8_t* pBlobData) override;
  void FreeDirectBlobData(TQorCursor& cursor, int32_t fieldNo, uint8_t* recordBuffer,
                          TQorPartialTemporaryBLOBDescriptor& blobDescriptor,
                          uint8_t*& pBlobData) override;
  bool InsertRecord(TQorCursor& cursor) override;
  bool DeleteRecord(TQorCursor& cursor) override;
  bool UpdateRecord(TQorCursor& cursor) override;
  void InternalSetRecNo(TQorCursor& cursor, int64_t recNo) override;
  int64_t InternalGetRecNo(TQorCursor& cursor) override;
  int64_t InternalGetRecordCount(TQorCursor& cursor) override;
  int64_t LastAutoincValue(int32_t fieldNo, TQorBaseSession* session) override;

  TQorMemoryRecordManager& Records() const {
    return static_cast<TQorMemoryRecordManager&>(*FRecordManager);
  }
  TQorMemoryPageManager& Pages() const { return *FPageManager; }
  // BLOB blocks made for buffers and not yet stored.
  size_t PendingBlobCount() const { return FPendingBlobs.size(); }

 private:
  uint8_t* GetBlob(const uint8_t* recordBuffer, int32_t fieldNo) const;
  void PutBlob(uint8_t* recordBuffer, int32_t fieldNo, uint8_t* block) const;
  bool HasBlobFields() const;
  // Frees the blocks a stored record's fields point at.
  void ReleaseStoredBlobs(const uint8_t* storedRecord);
  // Puts a new block into the buffer's field: a pending block there is freed; a stored
  // record's block is left to its record.
  void ReplaceBlob(uint8_t* recordBuffer, int32_t fieldNo, uint8_t* block);
  // Makes the blocks of a buffer about to be stored its own: pending ones leave the pending
  // set, those of another stored record (other than keep) are copied.
  void AdoptBlobs(uint8_t* recordBuffer, const uint8_t* keep);
  uint8_t* NewBlock(int64_t compressedSize, int32_t numBlocks, int64_t uncompressedSize,
                    const uint8_t* data);
  // Applies the session's page changes, in a transaction too.
  void ApplyPages(TQorCursor* cursor);
  void UpdateBitmapAfterChange(TQorCursor& cursor);

  int32_t FAllocRecordsBy;
  std::unique_ptr<TQorMemoryPageManager> FPageManager;
  std::unordered_set<uint8_t*> FPendingBlobs;
};

}  // namespace qor
