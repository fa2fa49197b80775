// The engine objects behind every open cursor: the database object (one per open database; it
// owns its table objects and the one lock that serialises all work on the database), the table
// object (one per table, shared by every cursor that has the table open; it owns the table's
// field, index, constraint and record managers) and the record store contract each table engine
// implements. The in-memory, temporary and disk engines derive from these.
//
// Record ids (TQorPageItemID) belong to the record store that issued them: outside it they are
// only compared, stored and handed back. Record numbers count from 1; -1 means no position.
//
// Every operation on shared state runs under the database object's lock, which the holding
// thread may enter again; a table's Lock is that same lock. Positions saved on a cursor are
// restored and the lock left on every path, failures included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Arrays.h"
#include "engine/core/Cursor.h"
#include "engine/core/Expression.h"
#include "engine/core/Metadata.h"
#include "engine/core/Pages.h"
#include "engine/core/Streams.h"
#include "engine/core/TableInterfaces.h"

namespace qor {

class TQorBaseFieldManager;
class TQorBaseIndexManager;
class TQorBaseConstraintManager;
class TQorRecordBitmap;
class TQorDiskTableData;
class TQorTableData;

// A BLOB value in its compressed form, as the tables hand it to one another without
// recompressing: the block count, the size once uncompressed and the compressed size. Packed,
// 20 bytes, little-endian on the platforms this engine runs on.
#pragma pack(push, 1)
struct TQorPartialTemporaryBLOBDescriptor {
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t CompressedSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(TQorPartialTemporaryBLOBDescriptor) == 20);
static_assert(offsetof(TQorPartialTemporaryBLOBDescriptor, NumBlocks) == 0);
static_assert(offsetof(TQorPartialTemporaryBLOBDescriptor, UncompressedSize) == 4);
static_assert(offsetof(TQorPartialTemporaryBLOBDescriptor, CompressedSize) == 12);

// The record store of one table. TableState grows with every change in the stores that change
// in place, so that a bitmap, a temporary index or an index position cache stamped with an older
// state knows it is outdated. RecordCount counts live records; record ids compare by physical
// order.
class TQorBaseRecordManager : public TQorRecordManager {
 public:
  TQorBaseRecordManager() = default;
  TQorBaseRecordManager(const TQorBaseRecordManager&) = delete;
  TQorBaseRecordManager& operator=(const TQorBaseRecordManager&) = delete;

  virtual void Empty(TQorSessionID sessionID) = 0;
  // Stores a copy of the buffer; recordID receives the new record's id.
  virtual bool AddRecord(TQorSessionID sessionID, const uint8_t* recordBuffer,
                         TQorPageItemID& recordID) = 0;
  virtual bool UpdateRecord(TQorSessionID sessionID, const uint8_t* recordBuffer,
                            const TQorPageItemID& recordID) = 0;
  virtual bool DeleteRecord(TQorSessionID sessionID, TQorPageItemID& recordID) = 0;
  // Moves and fetches in physical order: grmCurrent reads RecordID; grmNext and grmPrior move
  // from RecordID, or from before the first (FirstPosition) or after the last (LastPosition).
  void GetRecordBuffer(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo) override = 0;
  // -1, 0 or 1 by physical order.
  virtual int32_t CompareRecordID(const TQorPageItemID& recordID1,
                                  const TQorPageItemID& recordID2) = 0;
  // An estimate of the record's position from 1 in physical order; -1 outside the stored range.
  virtual int64_t GetApproximateRecNo(TQorSessionID sessionID, const TQorPageItemID& recordID) = 0;

  int64_t RecordCount = 0;
  int32_t TableState = 0;
  int32_t RecordBufferSize = 0;
};

// A database object. Owns its table objects; the connected sessions are not owned.
class TQorDatabaseData {
 public:
  TQorDatabaseData();
  // Frees the table objects, then leaves DatabaseObjects.
  virtual ~TQorDatabaseData();
  TQorDatabaseData(const TQorDatabaseData&) = delete;
  TQorDatabaseData& operator=(const TQorDatabaseData&) = delete;

  virtual void ConnectSession(TQorBaseSession* session);
  virtual void DisconnectSession(TQorBaseSession* session);
  // Destroys this object when no session is connected; the caller must not use it afterwards
  // then. True when it did.
  virtual bool FreeIfNoSessionsConnected();
  virtual void GetTablesList(std::vector<std::string>& list);
  virtual void CreateDatabase() {}
  virtual TQorTableData* CreateTableData(TQorCursor& cursor) = 0;
  virtual TQorTableData* FindTableData(TQorCursor& cursor);
  virtual TQorTableData* FindOrCreateTableData(TQorCursor& cursor);
  virtual int32_t GetNewObjectId() = 0;
  virtual void Commit(TQorSessionID sessionID, bool doFlushBuffers);
  virtual void Rollback(TQorSessionID sessionID);
  virtual void FlushBuffers() {}

  void Lock() { FCSect.lock(); }
  void Unlock() { FCSect.unlock(); }
  // Takes the lock when no other thread holds it; true when it did (Unlock then).
  bool TryLock() { return FCSect.try_lock(); }
  bool TableExists(const std::string& tableName);

  // Takes ownership of a table object made by CreateTableData.
  TQorTableData* AddTableData(std::unique_ptr<TQorTableData> tableData);
  // Called by a table object's destructor.
  void RemoveTableData(TQorTableData* tableData);
  int32_t TableDataCount() const { return static_cast<int32_t>(FTableDataList.size()); }
  TQorTableData* TableDataAt(int32_t i) const { return FTableDataList.at(i); }

  std::vector<TQorBaseSession*> SessionList;
  std::string DatabaseName;
  std::string SessionName;
  bool ReadOnly = false;
  bool MultiUser = false;
  TQorPageManager* PageManager = nullptr;  // the engine's; null for MEMORY and TEMP
  // Makes the local cursors index builds read through; set by the engine (not owned).
  TQorLocalCursorFactory* LocalCursorFactory = nullptr;

 protected:
  // Deletes every table as a drop does (files, pages and BLOBs go with it); a table still open by
  // a cursor is freed all the same. For engines whose tables do not outlive their database.
  void DropTables();

  std::recursive_mutex FCSect;
  // Owned: freed one by one (always the first) on destruction.
  std::vector<TQorTableData*> FTableDataList;
};

// Holds a database object's lock for a scope.
class TQorDatabaseLock {
 public:
  explicit TQorDatabaseLock(TQorDatabaseData& database) : database_(database) { database_.Lock(); }
  ~TQorDatabaseLock() { database_.Unlock(); }
  TQorDatabaseLock(const TQorDatabaseLock&) = delete;
  TQorDatabaseLock& operator=(const TQorDatabaseLock&) = delete;

 private:
  TQorDatabaseData& database_;
};

// The process-wide list of open database objects, with its own lock. A database object leaves
// it when destroyed.
class TQorDatabaseObjects {
 public:
  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  void Add(TQorDatabaseData* database);
  void Remove(TQorDatabaseData* database);
  bool Contains(const TQorDatabaseData* database);
  int32_t Count();
  TQorDatabaseData* At(int32_t i);

 private:
  std::recursive_mutex FLock;
  std::vector<TQorDatabaseData*> FList;  // not owned
};
TQorDatabaseObjects& DatabaseObjects();

// Whether the dataset components run at design time (set by the component layer); a table
// without fields is then allowed.
extern bool DesignTimeComponents;

// A table object. Derives the index code's view of a table.
class TQorTableData : public TQorTableAccess {
 public:
  explicit TQorTableData(TQorDatabaseData* aDatabaseData);
  // Frees the managers (field, index, constraint, record) and leaves the database's list.
  ~TQorTableData() override;
  TQorTableData(const TQorTableData&) = delete;
  TQorTableData& operator=(const TQorTableData&) = delete;

  // ---- the index code's view ----
  TQorFieldManager* FieldManager() override;
  TQorRecordManager* RecordManager() override;

  // ---- virtual operations, in slot order ----
  virtual void CreateRecordManager() = 0;
  virtual void CreateFieldManager(TQorFieldDefs& fieldDefs);
  virtual void CreateIndexManager(TQorIndexDefs& indexDefs);
  virtual void CreateConstraintManager(TQorConstraintDefs& constraintDefs);
  virtual void InitCursorRecordLayout(TQorCursor& cursor);
  virtual void ApplyChanges(TQorSessionID sessionID, bool inTransaction);
  virtual void CancelChanges(TQorSessionID sessionID, bool inTransaction);
  virtual void CreateTable(TQorCursor* cursor, TQorFieldDefs& fieldDefs, TQorIndexDefs& indexDefs,
                           TQorConstraintDefs& constraintDefs) = 0;
  virtual void DeleteTable(TQorCursor* cursor, bool designMode);
  virtual void EmptyTable(TQorCursor* cursor);
  virtual void RenameTable(const std::string& newTableName, TQorCursor* cursor);
  virtual void OpenTable(TQorCursor& cursor);
  virtual void CloseTable(TQorCursor& cursor);
  virtual void RenameField(const std::string& fieldName, const std::string& newFieldName);
  virtual void AddIndex(TQorIndexDef& indexDef, TQorCursor* cursor);
  virtual void DeleteIndex(int32_t indexID, TQorCursor* cursor);
  virtual int64_t GetBitmapSize(TQorSessionID sessionID) = 0;
  virtual int64_t GetBitmapRecNoByRecordID(const TQorPageItemID& recordID) = 0;
  virtual TQorPageItemID GetRecordIDByBitmapRecNo(int64_t recNo) = 0;
  // A record's bitmap number is its page number, whatever its item number.
  virtual bool BitmapRecNoIsPageNo() const { return false; }
  virtual void ClearBlobsCacheInRecordBuffer(uint8_t* buffer) {}
  virtual TQorGetRecordResult GetRecordBuffer(TQorCursor& cursor, TQorGetRecordMode getRecordMode);
  virtual bool Locate(TQorCursor& cursor, TQorExpression* searchExpression);
  virtual bool FindKey(TQorCursor& cursor, TQorSearchCondition searchCondition);
  virtual void WriteBLOBFieldToRecordBuffer(TQorCursor& cursor, int32_t fieldNo,
                                            TQorStream& blobStream) = 0;
  virtual void ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) {}
  virtual void ClearBLOBFieldsInRecordBuffer(uint8_t* recordBuffer);
  virtual TQorStream* InternalCreateBlobStream(TQorCursor& cursor, bool toInsert, int32_t fieldNo,
                                               TQorBLOBOpenMode openMode) = 0;
  // Whether the record at the cursor's CurrentRecordID is still stored as its
  // CurrentRecordBuffer holds it (BLOB fields by the stored values they name). A buffer read
  // earlier may name stored values that another cursor, session or program has since deleted
  // and given to another record. True where no other cursor changes the records meanwhile.
  virtual bool IsCurrentRecordAsStored(TQorCursor& cursor) { return true; }
  // Whether the value a BLOB field of the cursor's CurrentRecordBuffer, a record being edited,
  // names can be read: the buffer holds the value itself (null, or given since the edit began),
  // or the record at CurrentRecordID still stands as the edit copy (the cursor's
  // EditRecordBuffer) holds it and the buffer names the copy's stored value. Another cursor may
  // have deleted the record meanwhile and its stored value gone to another record. True
  // without an edit copy, and where no other cursor changes the records meanwhile.
  virtual bool IsEditedBlobValueStored(TQorCursor& cursor, int32_t fieldNo) { return true; }
  virtual void GetDirectBlobData(TQorCursor& cursor, int32_t fieldNo, uint8_t* recordBuffer,
                                 TQorPartialTemporaryBLOBDescriptor& blobDescriptor,
                                 uint8_t*& pBlobData) = 0;
  virtual void SetDirectBlobData(TQorCursor& cursor, int32_t fieldNo, uint8_t* recordBuffer,
                                 const TQorPartialTemporaryBLOBDescriptor& blobDescriptor,
                                 const uint8_t* pBlobData) = 0;
  virtual void FreeDirectBlobData(TQorCursor& cursor, int32_t fieldNo, uint8_t* recordBuffer,
                                  TQorPartialTemporaryBLOBDescriptor& blobDescriptor,
                                  uint8_t*& pBlobData) = 0;
  virtual bool InsertRecord(TQorCursor& cursor) = 0;
  virtual bool DeleteRecord(TQorCursor& cursor) = 0;
  virtual bool UpdateRecord(TQorCursor& cursor) = 0;
  virtual void SetRecNo(TQorCursor& cursor, int64_t recNo);
  virtual int64_t GetRecNo(TQorCursor& cursor);
  virtual void InternalSetRecNo(TQorCursor& cursor, int64_t recNo) = 0;
  virtual int64_t InternalGetRecNo(TQorCursor& cursor) = 0;
  virtual int64_t InternalGetRecordCount(TQorCursor& cursor) = 0;
  virtual int64_t LastAutoincValue(int32_t fieldNo, TQorBaseSession* session) { return 0; }
  // The table's autoincrement counters, one per field (0 for the other fields), as last stored;
  // and the counters moved up to the given values (by field number, a copy of a table carrying
  // its source's counters), never down, stored at once.
  virtual std::vector<int64_t> AutoincCounters(TQorCursor& cursor);
  virtual void RaiseAutoincCounters(TQorCursor& cursor,
                                    const std::vector<std::pair<int32_t, int64_t>>& values);
  virtual void Rollback(TQorSessionID sessionID);

  // ---- non-virtual operations ----
  void Lock() { DatabaseData->Lock(); }
  void Unlock() { DatabaseData->Unlock(); }
  void EmptyIndex(int32_t indexID, TQorSessionID sessionID);
  void DeleteAllIndexes(TQorCursor* cursor);
  void EmptyAllIndexes(TQorSessionID sessionID);
  // The name of an index on the fields usable by the cursor's session, a temporary one made when
  // there is none (isCreated then true). Only an index that orders the fields' values serves: a
  // stored one that cuts a text column's values to their first characters does not.
  std::string FindOrCreateIndex(TQorCursor& cursor, const std::vector<std::string>& fieldNamesList,
                                const std::vector<std::string>& ascDescList,
                                const std::vector<std::string>& caseSensitivityList,
                                bool& isCreated);
  bool IndexExists(TQorCursor& cursor, const std::vector<std::string>& fieldNamesList,
                   const std::vector<std::string>& ascDescList,
                   const std::vector<std::string>& caseSensitivityList);
  bool IsUniqueConstraintFailed(TQorSessionID sessionID, int32_t indexID,
                                const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer,
                                bool toInsert, const TQorPageItemID& currentRecordID);
  int64_t GetRecordCount(TQorCursor& cursor);
  void RebuildTemporaryIndexes(TQorSessionID sessionID);
  // The memory record size of the fields; 10131 for a table without fields unless
  // DesignTimeComponents.
  int32_t GetRecordBufferSize();
  // Fetch by the record manager (physical order, or grmCurrent) or, with an index and a move,
  // by that index. 10015 without a record manager, 10380 without an index manager, 10016
  // without a record buffer.
  void InternalGetRecordBuffer(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo,
                               int32_t tableState, TQorIndexPositionCache* indexPositionCache);
  // Reads a record by its id into buffer; false when it cannot be read.
  bool ReadRecordByID(TQorSessionID sessionID, const TQorPageItemID& recordID, uint8_t* buffer);
  // IsCurrentRecordAsStored by reading the record again and comparing.
  bool CompareCurrentRecordWithStored(TQorCursor& cursor);
  // The stored-value half of IsEditedBlobValueStored: the buffer's field names what the edit
  // copy's does, and the record is read again and compared with the edit copy.
  bool CompareEditCopyWithStored(TQorCursor& cursor, int32_t fieldNo);
  // The cursor's bitmap (null when it has none); 10425 when the cursor holds a bitmap of another
  // kind.
  static TQorRecordBitmap* CursorBitmap(TQorCursor& cursor);
  // Rebuilds the cursor's bitmap when it is outdated, or builds it when the view is restricted
  // and it is not active.
  void RefreshRecordBitmap(TQorCursor& cursor);
  void BuildRecordBitmap(TQorCursor& cursor);
  // The ids of the records in the cursor's restricted view, in the order a forward walk of the
  // view meets them, taken from its record bitmap (refreshed first) without reading a record.
  // False, with nothing gathered, where the view is not restricted, is DISTINCT or keeps its
  // bitmap in index order: the caller then walks the view.
  bool GatherViewRecordIDs(TQorCursor& cursor, std::vector<TQorPageItemID>& ids);
  // Whether the record stands in the cursor's DISTINCT view, by its record bitmap (refreshed
  // first).
  bool IsRecordInDistinctView(TQorCursor& cursor, const TQorPageItemID& recordID);

  // ---- record search (the search's own file) ----
  // The next (goForward) or prior record the cursor may see that satisfies the expression and
  // the key condition, from the first or last one on restart; with buildBitmap every such
  // record goes into the bitmap instead. foundRecordID may be null.
  bool FindRecordByConditions(TQorCursor& cursor, TQorExpression* searchExpression,
                              bool buildBitmap, TQorRecordBitmap* bitmap,
                              TQorPageItemID* foundRecordID, bool goForward, bool restart,
                              const TQorScanSearchCondition* keyCondition);
  // The cursor's current record buffer against its range; then against its filters too.
  bool IsRecordInRange(TQorCursor& cursor);
  bool IsRecordAccepted(TQorCursor& cursor);
  bool GetIndexPositionByRecordID(TQorSessionID sessionID, int32_t indexID,
                                  TQorKeyPath& indexPosition, const TQorPageItemID& recordID);
  void GetRecordIDByIndexPosition(TQorSessionID sessionID, int32_t indexID,
                                  TQorPageItemID& recordID, const TQorKeyPath& indexPosition);
  int64_t GetBitmapRecNoByIndexPosition(int32_t indexID, const TQorKeyPath& indexPosition);
  void GetIndexPositionByBitmapRecNo(int32_t indexID, TQorKeyPath& indexPosition, int64_t recNo);

  // ---- fields ----
  bool IsRepairing = false;
  TQorPageManager* PageManager = nullptr;  // the engine subclass owns it
  TQorDatabaseData* DatabaseData;          // the owner
  std::string TableName;
  std::unique_ptr<TQorBaseFieldManager> FFieldManager;
  std::unique_ptr<TQorBaseConstraintManager> FConstraintManager;
  std::unique_ptr<TQorBaseIndexManager> FIndexManager;
  std::unique_ptr<TQorBaseRecordManager> FRecordManager;
  std::vector<TQorCursor*> CursorList;  // not owned
  bool FDisableTempFiles = false;

  TQorBaseFieldManager* GetFieldManager() const { return FFieldManager.get(); }
  TQorBaseIndexManager* IndexManager() const { return FIndexManager.get(); }
  TQorBaseConstraintManager* ConstraintManager() const { return FConstraintManager.get(); }
  TQorBaseRecordManager* GetRecordManager() const { return FRecordManager.get(); }
  // The table as a disk table, else null: the same answer as a dynamic_cast without the class
  // walk (memory and temporary tables ask it at every lock, post and cancel).
  TQorDiskTableData* AsDiskTable() const { return FDiskTable; }

 protected:
  // Replaces the field manager (the engine makes it).
  void SetFieldManager(std::unique_ptr<TQorBaseFieldManager> manager);
  // Set by the disk table's constructor to itself.
  TQorDiskTableData* FDiskTable = nullptr;

 private:
  TQorGetRecordResult NavigateRecord(TQorCursor& cursor, TQorGetRecordMode getRecordMode);
  std::recursive_mutex FCSect;  // the table's own section; Lock uses the database's
};

// Holds a table's lock (its database's) for a scope.
class TQorTableLock {
 public:
  explicit TQorTableLock(TQorTableData& table) : table_(table) { table_.Lock(); }
  ~TQorTableLock() { table_.Unlock(); }
  TQorTableLock(const TQorTableLock&) = delete;
  TQorTableLock& operator=(const TQorTableLock&) = delete;

 private:
  TQorTableData& table_;
};

}  // namespace qor
