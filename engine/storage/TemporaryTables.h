// The temporary engine's database "TEMP" and its append-only tables: records in a
// TQorTemporaryRecordManager, index pages in a TQorTemporaryPageManager, BLOB values appended to
// one BLOB stream per table (a temporary stream, or memory when temporary files are disabled).
//
// BLOB stream: values one after the other; a field's 8 bytes hold the position of its value's
// head. Each value, little-endian, packed:
//   0   4  NumBlocks         signed
//   4   8  UncompressedSize  signed
//  12   8  CompressedSize    signed
//  20   .  CompressedSize bytes: the compressed BLOB stream's data
// The 20-byte head is a TQorPartialTemporaryBLOBDescriptor. Nothing is ever removed from the
// stream; emptying the table starts a new, empty one.
//
// Thread safety: every operation runs under the database's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/MemoryTables.h"
#include "engine/storage/TableData.h"
#include "engine/storage/TemporaryStores.h"

namespace qor {

class TQorTemporaryDatabaseData : public TQorDatabaseData {
 public:
  TQorTemporaryDatabaseData();
  // Deletes every table still listed, the first each time (10379 for an empty entry).
  ~TQorTemporaryDatabaseData() override;

  void ConnectSession(TQorBaseSession* session) override;
  TQorTableData* CreateTableData(TQorCursor& cursor) override;
  int32_t GetNewObjectId() override;

 private:
  int32_t FLastObjectID = 0;
};

class TQorTemporaryTableData : public TQorTableData {
 public:
  TQorTemporaryTableData(TQorDatabaseData* aDatabaseData, int32_t recordsPerPage,
                         int32_t allocRecordsBy);
  ~TQorTemporaryTableData() override;

  void CreateRecordManager() override;
  // The table's page changes are applied, or cancelled, at once, in a transaction too.
  void ApplyChanges(TQorSessionID sessionID, bool inTransaction) override;
  void CancelChanges(TQorSessionID sessionID, bool inTransaction) override;
  // 10132 without fields.
  void CreateTable(TQorCursor* cursor, TQorFieldDefs& fieldDefs, TQorIndexDefs& indexDefs,
                   TQorConstraintDefs& constraintDefs) override;
  // Frees this object unless designMode and a cursor still has it open.
  void DeleteTable(TQorCursor* cursor, bool designMode) override;
  // Empties records, indexes and the BLOB stream; a table with BLOB fields gets a new, empty
  // BLOB stream, so it takes BLOB values again.
  void EmptyTable(TQorCursor* cursor) override;
  void OpenTable(TQorCursor& cursor) override;
  void CloseTable(TQorCursor& cursor) override;
  void AddIndex(TQorIndexDef& indexDef, TQorCursor* cursor) override;
  void DeleteIndex(int32_t indexID, TQorCursor* cursor) override;
  int64_t GetBitmapSize(TQorSessionID sessionID) override;
  int64_t GetBitmapRecNoByRecordID(const TQorPageItemID& recordID) override;
  TQorPageItemID GetRecordIDByBitmapRecNo(int64_t recNo) override;
  // 10144 without a BLOB stream.
  void WriteBLOBFieldToRecordBuffer(TQorCursor& cursor, int32_t fieldNo,
                                    TQorStream& blobStream) override;
  // The caller owns the stream returned. 10140 without a BLOB stream.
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
  // Temporary records are never changed: false, nothing done.
  bool DeleteRecord(TQorCursor&) override { return false; }
  bool UpdateRecord(TQorCursor&) override { return false; }
  void InternalSetRecNo(TQorCursor& cursor, int64_t recNo) override;
  int64_t InternalGetRecNo(TQorCursor& cursor) override;
  int64_t InternalGetRecordCount(TQorCursor& cursor) override;

  TQorTemporaryRecordManager& Records() const {
    return static_cast<TQorTemporaryRecordManager&>(*FRecordManager);
  }
  TQorTemporaryPageManager* Pages() const { return FPageManager.get(); }
  TQorStream* BLOBFile() const { return FBLOBFile.get(); }

 private:
  void CreateBLOBStream();
  void ApplyPages(TQorCursor* cursor);
  void FreeBLOBStream() { FBLOBFile.reset(); }
  int64_t GetBlob(const uint8_t* recordBuffer, int32_t fieldNo) const;
  void PutBlob(uint8_t* recordBuffer, int32_t fieldNo, int64_t at) const;
  // Appends a head and its data at the end of the BLOB stream; its position.
  int64_t AppendBlob(const TQorPartialTemporaryBLOBDescriptor& head, const uint8_t* data,
                     TQorStream* from, TQorError endCode, TQorError writeCode);

  int32_t FRecordsPerPage;
  int32_t FAllocRecordsBy;
  std::unique_ptr<TQorTemporaryPageManager> FPageManager;
  std::unique_ptr<TQorStream> FBLOBFile;
};

// The process's databases "MEMORY" and "TEMP": both made on the first use of either (MEMORY
// first) and entered in DatabaseObjects; they live until the process ends. Safe from several
// threads.
TQorMemoryDatabaseData& MemoryDatabase();
TQorTemporaryDatabaseData& TemporaryDatabase();

}  // namespace qor
