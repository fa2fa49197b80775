// A table engine for tests and benchmarks: records kept in a vector (record i has the id
// {i, 0}; a deleted slot stays empty), indexes on the page storage double, a database object
// handing out object ids, and a cursor that drives a table object the way the local cursor does
// (only what the storage tests reach; the rest refuses loudly).
//
// Faults on request: FailAddAt makes the n-th AddRecord raise (counted from 1), so that tests can
// check that a refused insert leaves the table as it was; FailReadAt does the same for a read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/BTreeRecordIndex.h"
#include "engine/core/Cursor.h"
#include "engine/storage/Managers.h"
#include "engine/storage/TableData.h"
#include "tests/support/engine/PageStorageDouble.h"

namespace enginetest {

using namespace qor;

class TVectorRecordManager : public TQorBaseRecordManager {
 public:
  void Empty(TQorSessionID) override;
  bool AddRecord(TQorSessionID, const uint8_t* recordBuffer, TQorPageItemID& recordID) override;
  bool UpdateRecord(TQorSessionID, const uint8_t* recordBuffer,
                    const TQorPageItemID& recordID) override;
  bool DeleteRecord(TQorSessionID, TQorPageItemID& recordID) override;
  void GetRecordBuffer(TQorSessionID, TQorNavigationInfo& navigationInfo) override;
  int32_t CompareRecordID(const TQorPageItemID& a, const TQorPageItemID& b) override;
  int64_t GetApproximateRecNo(TQorSessionID, const TQorPageItemID& recordID) override;

  static TQorPageItemID IdOf(int64_t slot) { return {TQorPageNo{static_cast<int32_t>(slot)}, 0}; }
  // The slot of an id, -1 when it names none.
  int64_t SlotOf(const TQorPageItemID& id) const;

  std::vector<std::optional<std::vector<uint8_t>>> Slots;
  int64_t Reads = 0;
  int64_t AddCalls = 0;
  int64_t FailAddAt = 0;
  int64_t FailReadAt = 0;  // the read that makes Reads this number raises
};

class TTestDatabaseData;

// Counts calls of the indexes' InsertRecord, DeleteRecord and UpdateRecord; the calls numbered
// FailAt and FailAlsoAt (from 1) raise before the index changes anything.
struct TIndexFaults {
  int64_t Calls = 0;
  int64_t FailAt = 0;
  int64_t FailAlsoAt = 0;
  void Step();
  // Called as a temporary index starts to rebuild.
  std::function<void()> OnRebuild;
};

// The B-tree index with the faults above.
class TFaultyIndex : public TQorBTreeRecordIndex {
 public:
  TFaultyIndex(TQorIndexManagerAccess* manager, TIndexFaults* faults)
      : TQorBTreeRecordIndex(manager), FFaults(faults) {}
  void InsertRecord(TQorCursor& cursor) override {
    FFaults->Step();
    TQorBTreeRecordIndex::InsertRecord(cursor);
  }
  void DeleteRecord(TQorCursor& cursor) override {
    FFaults->Step();
    TQorBTreeRecordIndex::DeleteRecord(cursor);
  }
  void UpdateRecord(TQorCursor& cursor, bool before) override {
    FFaults->Step();
    TQorBTreeRecordIndex::UpdateRecord(cursor, before);
  }
  void RebuildTemporaryIndex(TQorCursor* cursor) override {
    if (FFaults->OnRebuild) FFaults->OnRebuild();
    TQorBTreeRecordIndex::RebuildTemporaryIndex(cursor);
  }

 private:
  TIndexFaults* FFaults;
};

class TTestIndexManager : public TQorBaseIndexManager {
 public:
  TTestIndexManager(TQorTableData* table, TIndexFaults* faults)
      : TQorBaseIndexManager(table, nullptr), FFaults(faults) {}

 protected:
  std::unique_ptr<TQorIndex> NewIndexObject() override {
    return std::make_unique<TFaultyIndex>(this, FFaults);
  }

 private:
  TIndexFaults* FFaults;
};

class TTestTableData : public TQorTableData {
 public:
  TTestTableData(TTestDatabaseData* database, const std::string& tableName);
  ~TTestTableData() override;

  void CreateRecordManager() override;
  void CreateIndexManager(TQorIndexDefs& indexDefs) override;
  void CreateTable(TQorCursor* cursor, TQorFieldDefs& fieldDefs, TQorIndexDefs& indexDefs,
                   TQorConstraintDefs& constraintDefs) override;
  void EmptyTable(TQorCursor* cursor) override;
  int64_t GetBitmapSize(TQorSessionID) override;
  int64_t GetBitmapRecNoByRecordID(const TQorPageItemID& recordID) override;
  TQorPageItemID GetRecordIDByBitmapRecNo(int64_t recNo) override;
  void WriteBLOBFieldToRecordBuffer(TQorCursor&, int32_t, TQorStream&) override { No(); }
  TQorStream* InternalCreateBlobStream(TQorCursor&, bool, int32_t, TQorBLOBOpenMode) override {
    No();
  }
  void GetDirectBlobData(TQorCursor&, int32_t, uint8_t*, TQorPartialTemporaryBLOBDescriptor&,
                         uint8_t*&) override {
    No();
  }
  void SetDirectBlobData(TQorCursor&, int32_t, uint8_t*, const TQorPartialTemporaryBLOBDescriptor&,
                         const uint8_t*) override {
    No();
  }
  void FreeDirectBlobData(TQorCursor&, int32_t, uint8_t*, TQorPartialTemporaryBLOBDescriptor&,
                          uint8_t*&) override {
    No();
  }
  // Checks the constraints, applies the autoincrement values, stores the record and passes it
  // to every index; a failure anywhere takes the record and the index pages back.
  bool InsertRecord(TQorCursor& cursor) override;
  bool DeleteRecord(TQorCursor& cursor) override;
  // The new values in the cursor's current buffer, the old ones in its edit buffer.
  bool UpdateRecord(TQorCursor& cursor) override;
  void InternalSetRecNo(TQorCursor& cursor, int64_t recNo) override;
  int64_t InternalGetRecNo(TQorCursor& cursor) override;
  int64_t InternalGetRecordCount(TQorCursor&) override { return Records().RecordCount; }
  int64_t LastAutoincValue(int32_t fieldNo, TQorBaseSession* session) override;

  TVectorRecordManager& Records() { return static_cast<TVectorRecordManager&>(*FRecordManager); }
  pagetest::TMemoryStorage& Storage() { return *FStorage; }
  TIndexFaults IndexFaults;

 private:
  [[noreturn]] static void No() { throw std::logic_error("not in the test engine"); }
  std::unique_ptr<pagetest::TMemoryStorage> FStorage;
};

class TTestCursor;

// Makes the cursors index builds read through.
class TTestCursorFactory : public TQorLocalCursorFactory {
 public:
  std::unique_ptr<TQorCursor> CreateLocalCursor(TQorBaseSession* session,
                                                const std::string& tableName,
                                                TQorTableAccess& tableData) override;
};

class TTestDatabaseData : public TQorDatabaseData {
 public:
  TTestDatabaseData();
  TQorTableData* CreateTableData(TQorCursor& cursor) override;
  int32_t GetNewObjectId() override { return ++FLastObjectId; }

 private:
  int32_t FLastObjectId = 0;
  TTestCursorFactory FFactory;
};

class TTestSession : public TQorBaseSession {
 public:
  explicit TTestSession(int32_t id = 0) { SessionID = TQorSessionID{id}; }
  bool GetConnected() override { return true; }
  void SetConnected(bool) override {}
  bool GetSuppressDBHeaderErrors() override { return false; }
  void SetSuppressDBHeaderErrors(bool) override {}
  void CreateDatabase() override {}
  void DeleteDatabase() override {}
  void RenameDatabase(const std::string&) override {}
  void GetTablesList(std::vector<std::string>&) override {}
  bool TableExists(const std::string&) override { return false; }
  void StartTransaction() override { InTransaction = true; }
  void Commit(bool) override { InTransaction = false; }
  void Rollback() override { InTransaction = false; }
  void FlushBuffers() override {}
};

// A cursor on a table object, as the local cursor drives it.
class TTestCursor : public TQorCursor {
 public:
  TTestCursor(TQorTableData& table, TQorBaseSession* session);
  ~TTestCursor() override;
  [[noreturn]] static void No() { throw std::logic_error("not in the test cursor"); }

  // Field definitions, record layout, buffers; placed before the first record.
  void Open();
  void Close();
  // Index definitions from the table (after an index was added or dropped).
  void RefreshIndexDefs();

  void CreateTable(TQorFieldDefs&, TQorIndexDefs&, TQorConstraintDefs&) override { No(); }
  void DeleteTable() override { No(); }
  void EmptyTable() override { No(); }
  void RenameTable(const std::string&) override { No(); }
  void InternalInitFieldDefs() override;
  void OpenTableByFieldDefs(TQorFieldDefs&, TQorIndexDefs&, TQorConstraintDefs&) override { No(); }
  void CloseTable() override { Close(); }
  void LockTableData() override { Table.Lock(); }
  void UnlockTableData() override { Table.Unlock(); }
  bool LockTable(TQorLockType, int32_t, int32_t, bool) override { return true; }
  bool UnlockTable(TQorLockType, bool) override { return true; }
  void AddIndex(const TQorIndexDef&) override { No(); }
  void DeleteIndex(const std::string&) override { No(); }
  void DeleteAllIndexes() override { No(); }
  std::string FindOrCreateIndex(const std::vector<std::string>& fields,
                                const std::vector<std::string>& ascDesc,
                                const std::vector<std::string>& cases, bool& isCreated) override;
  bool IndexExists(const std::vector<std::string>& fields, const std::vector<std::string>& ascDesc,
                   const std::vector<std::string>& cases) override;
  void CopyFieldValue(int32_t, bool, int32_t, TQorCursor&) override { No(); }
  // Every field null; on insert the defaults applied.
  void InternalInitRecord(uint8_t* recordBuffer, bool insertMode) override;
  int64_t GetRecordCount() override { return Table.GetRecordCount(*this); }
  // At the end the cursor stands after the last (or before the first) record, as the local
  // cursor does.
  TQorGetRecordResult GetRecordBuffer(TQorGetRecordMode mode) override {
    const TQorGetRecordResult r = Table.GetRecordBuffer(*this, mode);
    if (r == grrEOF && mode != grmCurrent) InternalLast();
    if (r == grrBOF) InternalFirst();
    return r;
  }
  void SetRecNo(int64_t value) override { Table.SetRecNo(*this, value); }
  int64_t GetRecNo() override { return Table.GetRecNo(*this); }
  int32_t CompareRecordsOrder(const TQorPageItemID&, const TQorPageItemID&) override { No(); }
  void InternalFirst() override {
    FirstPosition = true;
    LastPosition = false;
  }
  void InternalLast() override {
    FirstPosition = false;
    LastPosition = true;
  }
  void InternalInsert() override {}
  void InternalEdit() override {}
  void InternalCancel(bool) override {}
  void InternalPost(bool) override { No(); }
  void InternalDelete() override { No(); }
  bool IsRecordLocked() override { return false; }
  void ApplyDistinct(const std::vector<std::string>&, const std::vector<std::string>&,
                     const std::vector<std::string>&) override {
    No();
  }
  void ActivateFilters(const std::string&, bool, bool) override { No(); }
  void DeactivateFilters() override { No(); }
  bool Locate(const std::string&, const rtl::Variant&, bool, bool) override { No(); }
  bool FindKey(TQorSearchCondition condition) override { return Table.FindKey(*this, condition); }
  bool IsAnyRecordMatchCondition(const std::string&, TQorDataOperator,
                                 const TQorVariant&) override {
    No();
  }
  TQorStream* InternalCreateBlobStream(bool, bool, int32_t, TQorBLOBOpenMode, bool) override {
    No();
  }
  void InternalCloseBLOB(int32_t) override { No(); }
  void ClearBLOBStreams(bool) override { BLOBStreams.clear(); }
  int64_t LastAutoincValue(int32_t fieldNo) override {
    return Table.LastAutoincValue(fieldNo, Session);
  }
  void BeginBatchUpdate() override { No(); }
  void EndBatchUpdate() override { No(); }
  void CancelBatchUpdate() override { No(); }
  bool CheckConstraints(bool) override { No(); }

  // ---- helpers for tests ----
  // A fresh insert buffer (every field null, defaults applied).
  void StartInsert();
  // Field f of the current buffer: a value of the field's own width, or null.
  void SetField(int32_t f, const void* value);
  void SetInt(int32_t f, int64_t value);
  void SetText(int32_t f, const std::string& value);
  bool IsNull(int32_t f) const;
  int64_t GetInt(int32_t f) const;
  std::string GetText(int32_t f) const;
  // Inserts the current buffer; the table's answer.
  bool Post();
  // Starts editing the current record: the edit buffer holds its old values.
  void StartEdit();
  bool PostEdit();

  TQorTableData& Table;
  bool Opened = false;

 private:
  uint8_t* FOwnCurrent = nullptr;
  uint8_t* FOwnEdit = nullptr;
  uint8_t* FOwnKey = nullptr;
};

// One database, one table made from (name, type, size) field triples and index definitions.
struct TTestTable {
  using TFields = std::vector<std::tuple<std::string, TQorAdvancedFieldType, int32_t>>;
  // setup may change the definitions (autoincrement settings, defaults, indexes, constraints)
  // before the table is created.
  using TSetup = std::function<void(TQorFieldDefs&, TQorIndexDefs&, TQorConstraintDefs&)>;
  TTestTable(const std::string& name, const TFields& fields, const TSetup& setup = nullptr);
  ~TTestTable();
  // Adds an index over the fields ("DESC" / "NO_CASE" per column); unique or primary when asked.
  int32_t AddIndex(const std::string& name, const std::vector<std::string>& fields,
                   const std::vector<std::string>& ascDesc = {},
                   const std::vector<std::string>& cases = {}, bool unique = false,
                   bool primary = false);

  TTestSession Session;
  TTestDatabaseData* Database;  // owned; freed by the destructor
  TTestTableData* Table = nullptr;
  std::unique_ptr<TTestCursor> Cursor;
};

}  // namespace enginetest
