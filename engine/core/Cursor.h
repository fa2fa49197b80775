// The engine's abstract cursor and session: one open view of one table, and the connection of
// one user to one database. The local cursor and session of the dataset layer implement the
// virtual operations over the table engines; this header fixes their contracts and gives the
// concrete part (field values, record buffers, positions, projection, ranges, SQL filter, the
// session's named objects).
//
// Record buffer of a cursor with n fields, laid out by InitRecordBufferLayout:
//   offset 0                 the table's memory record: null bitmap (ceil(n / 8) bytes), then
//                            the fields at their MemoryOffset
//   FieldValuesOffset        the first field (the bitmap size; 0 without fields)
//   BookmarkOffset           the end of the last field: the record's id (6 bytes: PageNo i32,
//                            PageItemNo u16), then one bookmark-flag byte (3 = inserted)
//   KeyOffset                BookmarkOffset; KeyBufferSize = BookmarkOffset + 6
//   RecordSize = RecordBufferSize = CalculatedFieldsOffset = BookmarkOffset + 7
//
// A cursor and a session are used by one thread at a time. Field numbers out of range, bad
// lists and values that do not fit raise EQorException; the record operations report through
// ErrorCode (0 success, -1 to -13) instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Arrays.h"
#include "engine/core/Cipher.h"
#include "engine/core/Compression.h"
#include "engine/core/Expression.h"
#include "engine/core/Metadata.h"
#include "engine/core/QorVariant.h"
#include "engine/core/Streams.h"
#include "engine/core/TableInterfaces.h"
#include "platform/rtl/Variant.h"

namespace qor {

// Lock kinds on a table, weakest first; stored as one byte.
enum TQorLockType : uint8_t {
  ltIS = 0,
  ltS = 1,
  ltSIRW = 2,
  ltXIRW = 3,
  ltRW = 4,
  ltU = 5,
  ltX = 6
};

enum TQorBLOBOpenMode : uint8_t { bomWrite, bomRead, bomReadWrite };

// The SQL layer's operator and function codes; their values belong to the SQL layer.
enum class TQorDataOperator : uint8_t;

class TQorAO;       // a query operator of the SQL layer
class TQorDataSet;  // the dataset component owning a cursor

// Copies field fieldNo (physical) of a record buffer into the dataset layer's buffer: a shortint
// as 16 bits with its sign, a cardinal as 64 bits, single and extended as a double, BLOB and
// memo columns nothing, every other type its MemoryDataSize bytes. False when the field is
// null. A null buffer copies nothing. 10000 for a bad number, 10003 for a null record buffer,
// 10002 for a field whose bytes lie outside the table's record: `recordSize` bytes where given
// (a cursor's layout), else the definitions' memory record.
bool ReadFieldDataFromRecordBuffer(int32_t fieldNo, const TQorFieldDefs& fieldDefs, void* buffer,
                                   const uint8_t* recordBuffer, int64_t recordSize = -1);
// The reverse, narrowing back. A null buffer, an empty 8-bit text (char, string, GUID
// columns) or an empty wide text makes the field null and writes nothing. 10004 for a bad
// number; 10003 for a null record buffer; 10002 for a field outside the table's record.
void WriteFieldDataToRecordBuffer(int32_t fieldNo, const TQorFieldDefs& fieldDefs,
                                  const void* buffer, uint8_t* recordBuffer,
                                  int64_t recordSize = -1);

// An object a session keeps by name or id.
class TQorSessionNamedObject {
 public:
  // Id -1; the name as a short text (Windows-1252, cut at 255 characters).
  explicit TQorSessionNamedObject(std::string_view name);
  explicit TQorSessionNamedObject(int32_t objectID) : ObjectID(objectID) {}
  virtual ~TQorSessionNamedObject() = default;

  int32_t ObjectID = -1;
  std::string Name;
};

// The last auto-increment value a session received for a field; ObjectID is the field
// definition's.
class TQorSessionNamedObjectSequenceValue : public TQorSessionNamedObject {
 public:
  TQorSessionNamedObjectSequenceValue(int32_t objectID, int64_t value)
      : TQorSessionNamedObject(objectID), Value(value) {}
  int64_t Value;
};

// A user's connection to one database. Slots 0 to 8 and 13 to 16 belong to the local session.
class TQorBaseSession {
 public:
  TQorBaseSession() = default;
  virtual ~TQorBaseSession() = default;
  TQorBaseSession(const TQorBaseSession&) = delete;
  TQorBaseSession& operator=(const TQorBaseSession&) = delete;

  virtual bool GetConnected() = 0;
  virtual void SetConnected(bool value) = 0;
  virtual bool GetSuppressDBHeaderErrors() = 0;
  virtual void SetSuppressDBHeaderErrors(bool value) = 0;
  virtual void CreateDatabase() = 0;
  virtual void DeleteDatabase() = 0;
  virtual void RenameDatabase(const std::string& newDatabaseFileName) = 0;
  virtual void GetTablesList(std::vector<std::string>& list) = 0;
  virtual bool TableExists(const std::string& tableName) = 0;
  // Takes ownership. An object held under the same id, or (for id -1) the same name compared
  // upper-cased, is freed first. A null value raises 10003.
  virtual void SetObject(std::unique_ptr<TQorSessionNamedObject> value);
  // The first object of that name (upper-cased) or null; the session keeps it.
  virtual TQorSessionNamedObject* GetObjectByName(std::string_view objectName);
  virtual TQorSessionNamedObject* GetObjectByID(int32_t objectID);
  // Frees the object when present.
  virtual void DeleteObject(int32_t objectID);
  virtual void StartTransaction() = 0;
  virtual void Commit(bool doFlushBuffers) = 0;
  virtual void Rollback() = 0;
  virtual void FlushBuffers() = 0;

  int32_t ObjectCount() const { return static_cast<int32_t>(FObjects.size()); }

  std::string DatabaseName;
  std::string DatabaseFileName;
  TQorSessionID SessionID = TQorSessionID::None;
  bool InTransaction = false;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool InMemory = false;
  std::string Login;
  void* SessionComponentManager = nullptr;  // the dataset layer's handle, not owned
  int32_t MaxSessionCount = 0;
  bool RepairNeeded = false;
  bool MultiUser = false;
  std::string SessionName;

 private:
  std::vector<std::unique_ptr<TQorSessionNamedObject>> FObjects;
};

// Position saved by SavePosition.
struct TQorCursorPosition {
  bool FirstPosition = false;
  bool LastPosition = false;
  TQorPageItemID CurrentRecordID{TQorPageNo::None, 0};
};

class TQorCursor {
 public:
  // ErrorCode values of the record operations.
  static constexpr int32_t ecAddFailed = -1, ecUpdateFailed = -2, ecDeleteFailed = -3,
                           ecUpdateModified = -4, ecDeleteModified = -5, ecUpdateDeleted = -6,
                           ecDeleteDeleted = -7, ecConstraint = -8, ecTemporaryUpdate = -9,
                           ecTemporaryDelete = -10, ecTemporaryCancel = -11, ecRecordLocked = -12,
                           ecTableLocked = -13;
  // Bookmark flag of a record written by an insert.
  static constexpr uint8_t BookmarkFlagInserted = 3;

  TQorCursor() = default;
  virtual ~TQorCursor() = default;
  TQorCursor(const TQorCursor&) = delete;
  TQorCursor& operator=(const TQorCursor&) = delete;

  // ---- virtual operations, in slot order ----
  virtual void CreateTable(TQorFieldDefs& fieldDefs, TQorIndexDefs& indexDefs,
                           TQorConstraintDefs& constraintDefs) = 0;
  virtual void DeleteTable() = 0;
  virtual void EmptyTable() = 0;
  virtual void RenameTable(const std::string& newTableName) = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void OpenTableByFieldDefs(TQorFieldDefs& fieldDefs, TQorIndexDefs& indexDefs,
                                    TQorConstraintDefs& constraintDefs) = 0;
  virtual void CloseTable() = 0;
  virtual void LockTableData() = 0;
  virtual void UnlockTableData() = 0;
  virtual bool LockTable(TQorLockType lockType, int32_t tryCount, int32_t delay,
                         bool allowXIRWAfterSIRW) = 0;
  virtual bool UnlockTable(TQorLockType lockType, bool ignoreIfNoLock) = 0;
  // 30345 when fieldName is not a field, 30346 when newFieldName already is one.
  virtual void RenameField(const std::string& fieldName, const std::string& newFieldName);
  virtual TQorIndexDefs& GetIndexDefs() { return IndexDefs; }
  virtual void AddIndex(const TQorIndexDef& indexDef) = 0;
  virtual void DeleteIndex(const std::string& name) = 0;
  virtual void DeleteAllIndexes() = 0;
  virtual std::string FindOrCreateIndex(const std::vector<std::string>& fieldNamesList,
                                        const std::vector<std::string>& ascDescList,
                                        const std::vector<std::string>& caseSensitivityList,
                                        bool& isCreated) = 0;
  virtual bool IndexExists(const std::vector<std::string>& fieldNamesList,
                           const std::vector<std::string>& ascDescList,
                           const std::vector<std::string>& caseSensitivityList) = 0;
  virtual void CopyFieldValue(int32_t srcFieldNo, bool directAccess, int32_t destFieldNo,
                              TQorCursor& destCursor) = 0;
  virtual void InternalInitRecord(uint8_t* recordBuffer, bool insertMode) = 0;
  // Frees a buffer of AllocateRecordBuffer or AllocateKeyRecordBuffer and nulls the pointer.
  virtual void FreeRecordBuffer(uint8_t*& buffer);
  virtual int64_t GetRecordCount() = 0;
  virtual TQorGetRecordResult GetRecordBuffer(TQorGetRecordMode getRecordMode) = 0;
  virtual void SetRecNo(int64_t value) = 0;
  virtual int64_t GetRecNo() = 0;
  virtual int32_t CompareRecordsOrder(const TQorPageItemID& recordID1,
                                      const TQorPageItemID& recordID2) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInsert() = 0;
  virtual void InternalEdit() = 0;
  virtual void InternalCancel(bool toInsert) = 0;
  virtual void InternalPost(bool toInsert) = 0;
  virtual void InternalDelete() = 0;
  virtual bool IsRecordLocked() = 0;
  virtual void ApplyDistinct(const std::vector<std::string>& fieldNamesList,
                             const std::vector<std::string>& ascDescList,
                             const std::vector<std::string>& caseSensitivityList) = 0;
  virtual void ActivateFilters(const std::string& filterText, bool caseInsensitive,
                               bool partialKey) = 0;
  virtual void DeactivateFilters() = 0;
  virtual bool Locate(const std::string& keyFields, const rtl::Variant& keyValues,
                      bool caseInsensitive, bool partialKey) = 0;
  virtual bool FindKey(TQorSearchCondition searchCondition) = 0;
  virtual bool IsAnyRecordMatchCondition(const std::string& fieldName, TQorDataOperator op,
                                         const TQorVariant& value) = 0;
  // The stream stays in BLOBStreams; null when the record can no longer be read.
  virtual TQorStream* InternalCreateBlobStream(bool toInsert, bool toEdit, int32_t fieldNo,
                                               TQorBLOBOpenMode openMode,
                                               bool canDoGetRecordBuffer) = 0;
  // Closes every stream of the field.
  virtual void InternalCloseBLOB(int32_t fieldNo) = 0;
  // Closes that one stream (a writer's bytes go into the record first); nothing when the
  // cursor no longer holds it. The field's other streams stay open.
  virtual void InternalCloseBLOBStream(TQorStream* stream);
  // Whether the stream is one of BLOBStreams still: a post, a cancel or the close of the table
  // frees them.
  bool HoldsBLOBStream(const TQorStream* stream) const {
    for (const auto& s : BLOBStreams)
      if (s.get() == stream) return stream != nullptr;
    return false;
  }
  virtual void ClearBLOBStreams(bool writeOnly) = 0;
  virtual int64_t LastAutoincValue(int32_t fieldNo) = 0;
  virtual void BeginBatchUpdate() = 0;
  virtual void EndBatchUpdate() = 0;
  virtual void CancelBatchUpdate() = 0;
  virtual bool CheckConstraints(bool toInsert) = 0;

  // ---- concrete part ----
  const std::string& IndexName() const { return FIndexName; }
  // Also sets IndexID: the ObjectID of the index of that name in IndexDefs, -1 when none.
  void SetIndexName(const std::string& value);

  // Visible field fieldNo (10005) of recordBuffer into the dataset layer's buffer; false for
  // a null field.
  bool GetFieldData(int32_t fieldNo, void* buffer, const uint8_t* recordBuffer) const;
  // The bytes of visible field fieldNo within recordBuffer, read in place with the checks of
  // GetFieldData (10005, 10000, 10003, 10002): null for a null field, its MemoryDataSize bytes
  // in size otherwise.
  const uint8_t* FieldBytes(int32_t fieldNo, const uint8_t* recordBuffer, int32_t& size) const;
  // The reverse (10006); a null buffer or an empty text makes the field null.
  void SetFieldData(int32_t fieldNo, const void* buffer, uint8_t* recordBuffer) const;
  // A physical field number with directAccess (20191), else a visible one (10317). A null
  // field makes value null, its type kept; otherwise value copies the field's bytes.
  void GetFieldValue(TQorVariant& value, int32_t fieldNo, bool directAccess) const;
  // recordBuffer null means CurrentRecordBuffer; numbers as for GetFieldValue (20192,
  // 20193). A null value sets the null bit only. Otherwise value is cast to the field's type
  // (the caller's value changes type; one that cannot be converted raises the conversion's
  // error) and copied in; longer than the field raises 20056, a number outside an integer
  // field's type 40807 (TQorVariant::CheckFitsField); an empty text makes it null.
  void SetFieldValue(TQorVariant& value, int32_t fieldNo, bool directAccess,
                     uint8_t* recordBuffer = nullptr) const;
  // Zeroes the bytes after each text's terminating zero, and a null text field whole, so that
  // equal records have equal bytes.
  void ClearStringFieldsGarbage(uint8_t* recordBuffer) const;
  // Engine memory, freed with FreeRecordBuffer: RecordBufferSize zeroed bytes; KeyBufferSize
  // bytes, not zeroed.
  uint8_t* AllocateRecordBuffer() const;
  uint8_t* AllocateKeyRecordBuffer() const;
  // Zeroes KeyBufferSize bytes, then InternalInitRecord (recordBuffer, false).
  void InternalInitKeyBuffer(uint8_t* recordBuffer);
  std::unique_ptr<TQorCursorPosition> SavePosition() const;
  // The same position as a value, for a caller that keeps it on its stack.
  TQorCursorPosition Position() const { return {FirstPosition, LastPosition, CurrentRecordID}; }
  void RestorePosition(const TQorCursorPosition& pos);
  void FreePosition(std::unique_ptr<TQorCursorPosition>& pos) { pos.reset(); }
  void DisableRecordBitmap();
  // Visible fields by name with optional aliases: 10321 for lists of different lengths, 10322
  // for no fields, 10323 for an unknown field. An alias taken already gets "_1", "_2", ...
  void ApplyProjection(const std::vector<std::string>& fieldNamesList,
                       const std::vector<std::string>& aliasList);
  bool IsIndexApplied() const { return IndexID != -1; }
  bool IsDistinctApplied() const { return DistinctFieldCount > 0; }
  bool IsFilterApplied() const {
    return FilterExpression != nullptr || FilterRecord != nullptr || SQLFilterExpression != nullptr;
  }
  // Whether a filter runs a subquery when it answers a record: reading the cursor's table then
  // opens and closes components, which takes the session lock.
  bool FiltersHoldSubquery() const {
    return (FilterExpression != nullptr && FilterExpression->HoldsSubquery()) ||
           (SQLFilterExpression != nullptr && SQLFilterExpression->HoldsSubquery());
  }
  bool IsRangeApplied() const { return RangeStartBuffer != nullptr || RangeEndBuffer != nullptr; }
  bool IsViewRestricted() const {
    return IsFilterApplied() || IsRangeApplied() || IsDistinctApplied();
  }
  // The buffers stay the caller's.
  void ApplyRange(uint8_t* startBuffer, uint8_t* endBuffer, int32_t startKeyFieldCount,
                  int32_t endKeyFieldCount, bool startExclusive, bool endExclusive);
  void ResetRange();
  // The expression stays the caller's; a non-null one is bound to this cursor.
  void SetSQLFilter(TQorExpression* filterExpr, TQorAO* parentQueryAO, TQorCursor* parentCursor);
  // The record buffer layout of the current FieldDefs (offsets recalculated).
  void InitRecordBufferLayout();

  // ---- fields ----
  bool FSettingProjection = false;
  std::string TableName;
  // The names a query's conditions qualify this cursor's columns by (its alias, its table's name
  // unless the alias hides it); empty where no query has named it.
  std::vector<std::string> QueryQualifiers;
  int32_t IndexID = -1;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool InMemory = false;
  bool Temporary = false;
  TQorBaseSession* Session = nullptr;  // not owned
  bool IsOpen = false;
  bool PhysicalOrder = false;
  std::unique_ptr<TQorKeyPath> CurrentRecordPositionInIndex;
  uint8_t* CurrentRecordBuffer = nullptr;  // these three are not owned by the class
  uint8_t* DistinctRecordBuffer = nullptr;
  uint8_t* EditRecordBuffer = nullptr;
  // The values of the record CurrentRecordID names, during a step that reads into another
  // buffer than the one holding them (a dataset reads each record into a buffer of its window);
  // nullptr when CurrentRecordBuffer holds them. A step from a record gone since takes its key
  // from them. Not owned.
  const uint8_t* StoodRecordBuffer = nullptr;
  TQorPassword Password;
  TQorConstraintDefs ConstraintDefs;
  TQorCompression BLOBCompression;
  TQorFieldDefs FieldDefs;
  TQorFieldDefs VisibleFieldDefs;
  TQorIndexDefs IndexDefs;
  std::vector<std::unique_ptr<TQorStream>> BLOBStreams;
  std::unique_ptr<TQorRecordBitmapAccess> RecordBitmap;
  std::unique_ptr<TQorIndexPositionCache> IndexPositionCache;
  bool TableLockedByCursor = false;
  bool FBatchUpdate = false;
  bool FDisableTempFiles = false;
  bool IsRepairing = false;
  // A delete through this cursor leaves it before the first record instead of finding the
  // neighbour to stand on: for callers that move by record ids (the SQL statements).
  bool NoNeighbourAfterDelete = false;
  int32_t ErrorCode = 0;
  std::string ErrorMessage;
  bool IsDesignMode = false;
  int32_t RecordBufferSize = 0;
  int32_t RecordSize = 0;
  int32_t KeyBufferSize = 0;
  int32_t KeyOffset = 0;
  int32_t KeyFieldCount = 0;
  int32_t FieldValuesOffset = 0;
  int32_t CalculatedFieldsOffset = 0;
  int32_t BookmarkOffset = 0;
  std::unique_ptr<TQorExpression> FilterExpression;
  TQorExpression* SQLFilterExpression = nullptr;  // not owned
  // What the SQL filter answers for a record alone (its RecordAnswerKey), made when it is set;
  // empty where its answers depend on more (parameters, the session, the time).
  std::string SQLFilterAnswerKey;
  uint8_t* KeyBuffer = nullptr;
  uint8_t* RangeStartBuffer = nullptr;  // not owned; null = open end
  uint8_t* RangeEndBuffer = nullptr;
  bool RangeStartExclusive = false;
  bool RangeEndExclusive = false;
  int32_t RangeStartKeyFieldCount = 0;
  int32_t RangeEndKeyFieldCount = 0;
  int32_t DistinctFieldCount = 0;
  TQorPageItemID CurrentRecordID{TQorPageNo::None, 0};
  int32_t CurrentIndexID = -1;
  bool FirstPosition = false;
  bool LastPosition = false;
  // The dataset layer's record filter: true accepts the record.
  std::function<bool(const uint8_t* recordBuffer, TQorDataSet* dataset)> FilterRecord;
  TQorDataSet* Dataset = nullptr;  // not owned

  bool InBatchUpdate() const { return FBatchUpdate; }

 private:
  // The physical number of a visible (or, with directAccess, physical) field number; code for
  // a bad number.
  int32_t PhysicalFieldNo(int32_t fieldNo, bool directAccess, TQorError code) const;
  // Whether the field's bytes lie inside the memory record of the cursor's buffers: before the
  // bookmark of the current layout (the record the buffers were made for), or inside the
  // definitions' record while no layout was made.
  bool FieldInRecord(const TQorFieldDef& f) const;
  // The record size of the current layout; -1 while no layout was made (the definitions' then).
  int64_t LayoutRecordSize() const;

  std::string FIndexName;
};

}  // namespace qor
