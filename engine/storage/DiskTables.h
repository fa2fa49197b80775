// The disk engine's database and table objects.
//
// TQorDiskDatabaseData owns the open database file for every session of this process that uses
// it: it opens (first session) or creates the file, connects and disconnects sessions through
// the active-sessions file, keeps the table list, hands out object identifiers and wraps commit
// and rollback in the table locks. TQorDiskTableData owns one table of the file for every cursor
// on it: creating, opening, emptying, renaming and deleting the table, its three internal files
// and every record operation.
//
// A table's files (page types 7, 8, 9), all named by their start pages in the table list entry:
//   locks file        direct access, 12 x MaxSessionCount bytes (engine/storage/TableLocks.h)
//   metadata file     transacted, ZLIB level 1: the field, index and constraint definitions,
//                     then the Int32 root page of the record page index, then the Int32 root page
//                     of the BLOB page index
//   most-updated file transacted, uncompressed: Int32 field count and one Int64 last
//                     autoincrement value per field, then TableState (Int32) and RecordCount
//                     (Int32); at most (field count x 8 + 8) x 4 bytes
//
// Sharing the file. Between programs (and between two database objects of one program on one
// file, whose handles lock as two programs do) the tables byte serialises creating, opening,
// renaming and deleting tables, and the table list is read again from the file, with that byte
// held, before every lookup, listing and change, so that no program works from an old copy.
// Record operations in multi-user mode run under table locks: a read under a shared lock for
// its duration, a change outside a transaction under a read-write lock up to its commit, a
// change inside a transaction under an intent lock until the transaction ends; each starts from
// the table's record count, table state and autoincrement values as last committed (or as the
// session's own transaction left them).
//
// A record change that fails part way outside a transaction cancels the session's uncommitted
// pages, so that no later commit stores half of it; inside a transaction the failure is the
// caller's to roll back.
//
// Thread safety: every call runs under the database object's lock (the table's Lock is the same
// lock). Errors: EQorException with the engine's native codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/BlobPages.h"
#include "engine/storage/DiskDatabaseData.h"
#include "engine/storage/DiskPageManager.h"
#include "engine/storage/InternalFiles.h"
#include "engine/storage/RecordPages.h"
#include "engine/storage/TableData.h"
#include "engine/storage/TableLocks.h"
#include "engine/storage/TemporaryStores.h"
#include "platform/files/FileSeam.h"

namespace qor {

class TQorDiskTableData;

// One entry of the table list as the table object needs it.
struct TQorDiskTableListEntry {
  int32_t TableID = -1;
  int32_t MetadataFilePageNo = -1;
  int32_t MostUpdatedFilePageNo = -1;
  int32_t LocksFilePageNo = -1;
};

class TQorDiskDatabaseData : public TQorDiskDatabaseAccess {
 public:
  // The file system is not owned and must outlive the object.
  explicit TQorDiskDatabaseData(files::IFileSystem& fileSystem = files::SystemFileSystem());
  // Closes the file when a session is still connected (sessions normally disconnect first).
  ~TQorDiskDatabaseData() override;

  // ---- TQorDatabaseData ----
  // Opens the file for the first session (any failure closes everything again); 20235 for a
  // session whose multi-user choice differs from the open database's. The session gets its
  // number, RepairNeeded and the (possibly cleared) MultiUser. A single-user session that finds
  // other programs connected gets the file read-only; one that finds it held single-user by
  // another program (or another database object) is refused with 20094. The sessions of a
  // single-user object that does not hold the file (read-only by choice or by that fallback)
  // each hold a session byte, numbered by it, and read as multi-user sessions do (see
  // CheckedReads).
  void ConnectSession(TQorBaseSession* session) override;
  // With the last session gone, rolls back a transaction it left open and closes the file.
  void DisconnectSession(TQorBaseSession* session) override;
  // The table names of the file's list, read again under the tables byte.
  void GetTablesList(std::vector<std::string>& list) override;
  // Makes a new file (replacing one of that name); the file is closed again afterwards.
  void CreateDatabase() override;
  TQorTableData* CreateTableData(TQorCursor& cursor) override;
  // The table object of this process, else a new one for a table another database object or
  // program listed in the file since.
  TQorTableData* FindTableData(TQorCursor& cursor) override;
  int32_t GetNewObjectId() override;
  // 20233 when the locks a multi-user commit needs cannot be had.
  void Commit(TQorSessionID sessionID, bool doFlushBuffers) override;
  void Rollback(TQorSessionID sessionID) override;
  void FlushBuffers() override;

  // ---- TQorDiskDatabaseAccess ----
  bool Encrypted() const override;
  bool GetSuppressDBHeaderErrors() const override;
  void SetSuppressDBHeaderErrors(bool value) override;
  void TruncateDatabase() override;
  int32_t GetDBFileConnectionsCount() override;
  bool HeldBySoleSession() override;
  bool WritesFailed() const override;

  // ---- for the table objects ----
  // The tables byte, waited for 200 x 20 ms (20210); nests within this object. Programs that
  // wait take turns through the byte's waiting mark (DiskPageManager.h): one that has waited
  // goes before one that only just let the byte go.
  void LockTables();
  void UnlockTables();  // 20211 when the byte cannot be released
  // Table list operations: each reads the list again first (the caller holds the tables byte)
  // and the changing ones save it in the system session, which the caller commits or cancels.
  // 20129 / 20130 / 20131 when the list is not open.
  void AddTableToList(const std::string& tableName, const TQorDiskTableListEntry& entry);
  // 30396 when the table is not listed.
  TQorDiskTableListEntry LookupTable(const std::string& tableName);
  void RemoveTableFromList(const std::string& tableName);
  void RenameTableInList(const std::string& tableName, const std::string& newTableName);

  bool IsOpen() const { return FDiskPageManager != nullptr; }
  // Whether reads take the multi-user checks (shared table locks, page states, counters loaded
  // again): in multi-user mode, and for a single-user object that does not hold the file, as
  // other programs may write it meanwhile. Only the holder trusts its own pages and counters.
  bool CheckedReads() const { return FCheckedReads; }
  // The table lock manager; null for a single-user holder (and while closed).
  TQorDatabaseTableLockManager* TableLockManager() const { return FTableLockManager.get(); }
  bool RepairNeeded() const { return FRepairNeeded; }
  TQorDiskPageManager& DiskPageManager() const;
  files::IFileSystem& FileSystem() const { return fs_; }

 private:
  void OpenDatabase(TQorBaseSession& session);
  // Frees what the open made, in reverse order; never raises.
  void CloseDatabase();
  TQorTableListFile& TableList(TQorError notOpenCode);

  files::IFileSystem& fs_;
  std::unique_ptr<TQorDiskPageManager> FDiskPageManager;
  std::unique_ptr<TQorSystemDirectory> FSystemDir;
  std::unique_ptr<TQorActiveSessionsFile> FActiveSessionsFile;
  std::unique_ptr<TQorTableListFile> FTableListFile;
  std::unique_ptr<TQorDatabaseTableLockManager> FTableLockManager;
  bool FSingleUserConnected = false;
  bool FCheckedReads = false;
  bool FRepairNeeded = false;
  int32_t FTablesLockCount = 0;
};

// Makes an unopened disk database object on the system's files (the sessions' default maker).
std::unique_ptr<TQorDiskDatabaseAccess> MakeDiskDatabaseData();

class TQorDiskTableData : public TQorTableData {
 public:
  explicit TQorDiskTableData(TQorDiskDatabaseData* aDatabaseData);
  // Frees the managers and files (cursors normally close first).
  ~TQorDiskTableData() override;

  // ---- TQorTableData, in slot order ----
  void CreateRecordManager() override;
  void CreateFieldManager(TQorFieldDefs& fieldDefs) override;
  void CreateIndexManager(TQorIndexDefs& indexDefs) override;
  // 30040 for a constraint other than PRIMARY KEY, UNIQUE, NOT NULL and CHECK.
  void CreateConstraintManager(TQorConstraintDefs& constraintDefs) override;
  void ApplyChanges(TQorSessionID sessionID, bool inTransaction) override;
  void CancelChanges(TQorSessionID sessionID, bool inTransaction) override;
  // 20128 without fields. The table list and the table's files change together: every page of
  // the creation is committed at once or cancelled.
  void CreateTable(TQorCursor* cursor, TQorFieldDefs& fieldDefs, TQorIndexDefs& indexDefs,
                   TQorConstraintDefs& constraintDefs) override;
  // Opens the table exclusively, drops its indexes, BLOBs and records and its files, and
  // unlists it, all in one commit of the system session. When the table cannot be had
  // exclusively (20208: another program has it open) or anything fails before its storage is
  // gone, the system session is cancelled and the list stays as it was.
  void DeleteTable(TQorCursor* cursor, bool designMode) override;
  void EmptyTable(TQorCursor* cursor) override;
  void RenameTable(const std::string& newTableName, TQorCursor* cursor) override;
  // 30396 when the table is not listed; 20242 for an exclusive open while other cursors of
  // this program have it open; 20208 / 20209 when the table lock cannot be had.
  void OpenTable(TQorCursor& cursor) override;
  void CloseTable(TQorCursor& cursor) override;
  void RenameField(const std::string& fieldName, const std::string& newFieldName) override;
  void AddIndex(TQorIndexDef& indexDef, TQorCursor* cursor) override;
  void DeleteIndex(int32_t indexID, TQorCursor* cursor) override;
  int64_t GetBitmapSize(TQorSessionID sessionID) override;
  int64_t GetBitmapRecNoByRecordID(const TQorPageItemID& recordID) override;
  TQorPageItemID GetRecordIDByBitmapRecNo(int64_t recNo) override;
  void ClearBlobsCacheInRecordBuffer(uint8_t* buffer) override;
  TQorGetRecordResult GetRecordBuffer(TQorCursor& cursor, TQorGetRecordMode mode) override;
  bool Locate(TQorCursor& cursor, TQorExpression* searchExpression) override;
  bool FindKey(TQorCursor& cursor, TQorSearchCondition searchCondition) override;
  void WriteBLOBFieldToRecordBuffer(TQorCursor& cursor, int32_t fieldNo,
                                    TQorStream& blobStream) override;
  void ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) override;
  // The caller owns the stream returned.
  TQorStream* InternalCreateBlobStream(TQorCursor& cursor, bool toInsert, int32_t fieldNo,
                                       TQorBLOBOpenMode openMode) override;
  // Read under the table's read lock; false when it stays locked.
  bool IsCurrentRecordAsStored(TQorCursor& cursor) override;
  // Read under the table's read lock; 20214 when it stays locked.
  bool IsEditedBlobValueStored(TQorCursor& cursor, int32_t fieldNo) override;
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
  void SetRecNo(TQorCursor& cursor, int64_t recNo) override;
  int64_t GetRecNo(TQorCursor& cursor) override;
  void InternalSetRecNo(TQorCursor& cursor, int64_t recNo) override;
  int64_t InternalGetRecNo(TQorCursor& cursor) override;
  int64_t InternalGetRecordCount(TQorCursor& cursor) override;
  int64_t LastAutoincValue(int32_t fieldNo, TQorBaseSession* session) override;
  std::vector<int64_t> AutoincCounters(TQorCursor& cursor) override;
  void RaiseAutoincCounters(TQorCursor& cursor,
                            const std::vector<std::pair<int32_t, int64_t>>& values) override;
  void Rollback(TQorSessionID sessionID) override;

  // ---- table and record locks (granted at once in single-user mode) ----
  bool LockTable(TQorSessionID sessionID, TQorLockType lockType, int32_t tryCount, int32_t delay,
                 bool allowXIRWAfterSIRW = false);
  bool UnlockTable(TQorSessionID sessionID, TQorLockType lockType, bool ignoreIfNoLock = false);
  bool LockRecord(TQorSessionID sessionID, const TQorPageItemID& recordID, int32_t tryCount,
                  int32_t delay);
  bool UnlockRecord(TQorSessionID sessionID, const TQorPageItemID& recordID);
  bool IsRecordLocked(TQorSessionID sessionID, const TQorPageItemID& recordID);

  // ---- further ----
  // Reads the most-updated file when this session's copy may be outdated (always when force).
  // The copy is trusted while the session holds a shared or read-write lock reported to the
  // table-state cache, or a write lock (ltXIRW, ltRW) it already held when it loaded.
  void LoadMostUpdated(TQorSessionID sessionID, bool force = false);
  void SaveMostUpdated(TQorSessionID sessionID);
  void ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* recordBuffer);
  // Frees this object when no cursor has the table open; true when it did.
  bool FreeIfNoCursorsConnected();

  int32_t TableID() const { return FTableID; }
  bool IsTableOpen() const { return FTableMetadataFile != nullptr; }
  int32_t LocksFilePageNo() const;
  TQorDiskRecordManager& DiskRecords() const;
  TQorDiskBlobManager* BlobManager() const { return FBlobManager.get(); }
  TQorDiskDatabaseData& DiskDatabase() const;

 private:
  friend class TQorDiskTableLoader;  // the bulk copy stores the metadata of the indexes it builds
  TQorDiskPageManager& Pages() const;
  bool MultiUserMode() const;
  void SaveMetadata(TQorSessionID sessionID);
  void LoadMetadata();
  // Opens the files and managers of a listed table for its first cursor.
  void OpenStorage(TQorCursor& cursor);
  // Frees the managers, the temporary page manager and the file objects.
  void FreeStorage();
  void RepairCheck(TQorCursor& cursor);
  bool HasBlobFields() const;
  // Takes the cursor's shared read lock and the table's latest state; false when locked out.
  bool BeginRead(TQorCursor& cursor);
  void EndRead(TQorCursor& cursor);
  // Takes what a change needs in multi-user mode; false when the table stays locked.
  bool BeginChange(TQorCursor& cursor);
  void EndChange(TQorCursor& cursor);
  // Outside a transaction: the change's pages committed, or all of the session's cancelled.
  void FinishChange(TQorCursor& cursor, bool ok);
  // Gives a buffer about to be stored as a new record its own copies of BLOB values that are
  // another record's stored values.
  void AdoptStoredBlobs(TQorSessionID sessionID, uint8_t* recordBuffer);
  void SyncTemporaryIndexes(TQorCursor& cursor);
  // After the change counter was reloaded: the cursors' index positions and bitmaps, the place
  // remembered for new records and (when asked) the temporary indexes count as outdated.
  void ForgetStampedStates(bool temporaryIndexes);
  void ReleaseBatchLock(TQorSessionID sessionID);
  bool HoldsWriteLock(TQorSessionID sessionID) const;
  // The BLOB fields of a buffer about to be stored (their stored ids and the changed values
  // cached for them), so that a store that fails leaves the buffer able to try again.
  struct TBlobFieldState {
    int32_t FieldNo = 0;
    uint8_t StoredID[6] = {};
    bool Null = false;
    bool Changed = false;
  };
  // The values written meanwhile, handed back by the BLOB manager (KeepWritten).
  using TWrittenBlobs = TQorWrittenBlobs;
  std::vector<TBlobFieldState> SaveBlobFields(const uint8_t* recordBuffer) const;
  // A changed value not written yet is still cached; one written is taken from written.
  void RestoreBlobFields(uint8_t* recordBuffer, const std::vector<TBlobFieldState>& saved,
                         TWrittenBlobs& written);
  // Deletes the stored BLOB values of every record the walk reaches, counting them in rows;
  // false when a value was too damaged to follow.
  bool DeleteBlobsOfEveryRow(TQorSessionID sessionID, int64_t& rows);
  // Deletes the stored BLOB values of every record.
  void DeleteAllBlobs(TQorSessionID sessionID);
  // The BLOB values and pages of a table being dropped, damaged ones too.
  void DropAllBlobs(TQorSessionID sessionID);

  int32_t FTableID = -1;
  std::unique_ptr<TQorTableLocksFile> FTableLocksFile;
  std::unique_ptr<TQorInternalDBTransactedAccessFile> FTableMetadataFile;
  std::unique_ptr<TQorInternalDBTransactedAccessFile> FTableMostUpdatedFile;
  std::unique_ptr<TQorDiskBlobManager> FBlobManager;
  std::unique_ptr<TQorTemporaryPageManager> FTemporaryPageManager;
  bool FExclusive = false;
  bool FIsChangingTableList = false;
  // Holds the tables byte and makes the cursor exclusive while the table list is changed.
  class TListChange;
  int32_t FLastUsedTableState = -1;
  // The session whose view the managers' counters hold (-1: none loaded).
  TQorSessionID FLoadedSession = TQorSessionID::None;
  // The session of a batch update outside a transaction whose changed counters are not yet in
  // its pages of the most-updated file (-1: none): written once, when the batch is applied or
  // before the counters are read again, instead of after every record.
  TQorSessionID FMostUpdatedPending = TQorSessionID::None;
  TQorDiskTableListEntry FEntry;
  // Sessions holding ltRW for changes of a batch update, released when the batch is applied or
  // cancelled.
  std::vector<TQorSessionID> FBatchSessions;
};

}  // namespace qor
