// The engine's cursor over one table of the database its local session is connected to.
// Record operations do not raise on the usual failures: they set ErrorCode (0 success, -1 to
// -13) and, for -8, ErrorMessage. Structural failures raise EQorException.
//
// Table-level operations run under the database object's lock, record operations under the
// table's (the same lock). Only multi-user sessions on disk tables take table and record locks;
// the in-memory and temporary tables take none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Cursor.h"
#include "engine/storage/TableData.h"

namespace qor {

class TQorDiskTableData;

class TQorLocalCursor : public TQorCursor {
 public:
  // A cursor of the session on no table yet (IndexID -1, before the first record).
  explicit TQorLocalCursor(TQorBaseSession* session);
  // Closes the table first.
  ~TQorLocalCursor() override;

  void CreateTable(TQorFieldDefs& fieldDefs, TQorIndexDefs& indexDefs,
                   TQorConstraintDefs& constraintDefs) override;
  void DeleteTable() override;
  void EmptyTable() override;
  // Empties the table this cursor has open and keeps it open, standing before the first record;
  // false, nothing done, while another cursor has the table open or none is open.
  bool EmptyOwnTable();
  void RenameTable(const std::string& newTableName) override;
  void InternalInitFieldDefs() override;
  void OpenTableByFieldDefs(TQorFieldDefs& fieldDefs, TQorIndexDefs& indexDefs,
                            TQorConstraintDefs& constraintDefs) override;
  void CloseTable() override;
  void LockTableData() override;
  void UnlockTableData() override;
  bool LockTable(TQorLockType lockType, int32_t tryCount, int32_t delay,
                 bool allowXIRWAfterSIRW) override;
  bool UnlockTable(TQorLockType lockType, bool ignoreIfNoLock) override;
  void RenameField(const std::string& fieldName, const std::string& newFieldName) override;
  TQorIndexDefs& GetIndexDefs() override;
  void AddIndex(const TQorIndexDef& indexDef) override;
  void DeleteIndex(const std::string& name) override;
  void DeleteAllIndexes() override;
  std::string FindOrCreateIndex(const std::vector<std::string>& fieldNamesList,
                                const std::vector<std::string>& ascDescList,
                                const std::vector<std::string>& caseSensitivityList,
                                bool& isCreated) override;
  bool IndexExists(const std::vector<std::string>& fieldNamesList,
                   const std::vector<std::string>& ascDescList,
                   const std::vector<std::string>& caseSensitivityList) override;
  void CopyFieldValue(int32_t srcFieldNo, bool directAccess, int32_t destFieldNo,
                      TQorCursor& destCursor) override;
  void InternalInitRecord(uint8_t* recordBuffer, bool insertMode) override;
  void FreeRecordBuffer(uint8_t*& buffer) override;
  int64_t GetRecordCount() override;
  TQorGetRecordResult GetRecordBuffer(TQorGetRecordMode getRecordMode) override;
  void SetRecNo(int64_t value) override;
  int64_t GetRecNo() override;
  int32_t CompareRecordsOrder(const TQorPageItemID& recordID1,
                              const TQorPageItemID& recordID2) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInsert() override {}
  void InternalEdit() override;
  void InternalCancel(bool toInsert) override;
  void InternalPost(bool toInsert) override;
  void InternalDelete() override;
  bool IsRecordLocked() override;
  void ApplyDistinct(const std::vector<std::string>& fieldNamesList,
                     const std::vector<std::string>& ascDescList,
                     const std::vector<std::string>& caseSensitivityList) override;
  void ActivateFilters(const std::string& filterText, bool caseInsensitive,
                       bool partialKey) override;
  void DeactivateFilters() override;
  bool Locate(const std::string& keyFields, const rtl::Variant& keyValues, bool caseInsensitive,
              bool partialKey) override;
  bool FindKey(TQorSearchCondition searchCondition) override;
  bool IsAnyRecordMatchCondition(const std::string& fieldName, TQorDataOperator op,
                                 const TQorVariant& value) override;
  // The cursor keeps the stream in BLOBStreams; InternalCloseBLOB or ClearBLOBStreams free it.
  TQorStream* InternalCreateBlobStream(bool toInsert, bool toEdit, int32_t fieldNo,
                                       TQorBLOBOpenMode openMode,
                                       bool canDoGetRecordBuffer) override;
  void InternalCloseBLOB(int32_t fieldNo) override;
  void InternalCloseBLOBStream(TQorStream* stream) override;
  void ClearBLOBStreams(bool writeOnly) override;
  int64_t LastAutoincValue(int32_t fieldNo) override;
  void BeginBatchUpdate() override;
  void EndBatchUpdate() override;
  void CancelBatchUpdate() override;
  bool CheckConstraints(bool toInsert) override;

  // Opens the cursor on a table object the caller found.
  void OpenTable(TQorTableData& tableData);

  // For a statement about to change `records` one after the other inside a transaction of a
  // multi-user file, where a change once made is undone only with the whole transaction: takes
  // the intent lock an edit in a transaction takes (kept to the transaction's end; it keeps
  // other sessions from starting edits of the table) and waits, as an edit waits for its
  // record, for every one of `records` that another session holds in an edit to be let go.
  // Answers 0, or before anything is changed -13 (the table lock refused) or -12 (a record
  // still held), its own intent lock then given back. 0 at once elsewhere.
  int32_t AwaitRecordsForChange(const std::vector<TQorPageItemID>& records);

  TQorTableData* TableData() const { return FTableData; }
  TQorDatabaseData* DatabaseData() const { return FDatabaseData; }

  // Set by a caller that reads each record it changes while holding, up to the post, what keeps
  // every other writer away from it (the table data, and the record lock of a multi-user file
  // that the edit takes and reads under): a post then changes the record from the edit's read
  // without reading and comparing it again, and leaves the record buffer as the change left it.
  bool EditReadIsCurrent = false;

 private:
  // The session's database object, taken again for every table-level operation.
  TQorDatabaseData& TakeDatabaseData();
  TQorTableData* RequireTable(int32_t code) const;
  bool TableExistsInDatabase(const std::string& name);
  void RefreshDefs();
  void AfterOpen();
  void TranslateFieldNames(std::vector<std::string>& names) const;
  TQorPageItemID BookmarkOf(const uint8_t* buffer) const;
  void SetBookmark(uint8_t* buffer, const TQorPageItemID& id) const;
  // Re-reads the record CurrentRecordID into CurrentRecordBuffer; false when it is gone.
  bool RereadCurrent();
  // The disk table object when the session is multi-user (its records then take locks), else
  // null.
  TQorDiskTableData* SharedDiskTable() const;
  // The table lock a post or delete needs, in rounds of one try.
  bool LockForChange(TQorDiskTableData& disk, TQorLockType lockType, int32_t rounds,
                     int32_t delayMS);
  void DoPost(bool toInsert);
  void DoDelete();

  TQorTableData* FTableData = nullptr;        // not owned
  TQorDatabaseData* FDatabaseData = nullptr;  // not owned
  // For each LockTableData not yet undone, last on top: whether it took the session lock too.
  std::vector<bool> FSessionLocks;
};

// Makes local cursors for index builds that read a table through one.
class TQorLocalCursorMaker : public TQorLocalCursorFactory {
 public:
  std::unique_ptr<TQorCursor> CreateLocalCursor(TQorBaseSession* session,
                                                const std::string& tableName,
                                                TQorTableAccess& tableData) override;
};

}  // namespace qor
