// The base of the engine's dataset components: the dataset layer's record-buffer protocol
// turned into calls on an engine cursor (TQorCursor), which owns the position, the record
// buffers, filters, ranges, indexes and BLOB streams.
//
// Record buffer: one block of the cursor's RecordBufferSize (zeroed), laid out as
//   0                         the engine record (null bitmap, field values in memory layout)
//   BookmarkOffset            the record id (page number i32, item number u16), then the
//                             bookmark flag byte (0 current, 1 BOF, 2 EOF, 3 inserted)
//   CalculatedFieldsOffset    the calculated and lookup fields, each a not-null byte and the
//                             value in native form at the field's offset; a wide-text field
//                             holds its text there too, so nothing outlives the buffer
// A bookmark's data is the 6 bytes of the record id.
//
// Values between the dataset layer's native form and the engine's: 8-bit text is UTF-8 on this
// side and Windows-1252 in the record, wide text UTF-16 there (cut at the column's width);
// ftDateTime is a double of milliseconds since 0001-01-01 here and TQorDateTime there; dates,
// times and time stamps have the same form on both sides. A memo field's text is UTF-8 here and
// its column's stored form in the BLOB stream (MemoText.h): the stream carries stored bytes.
//
// The dataset holds its database open for a set of reasons (DBFlags); the first set reason
// attaches the database and the last cleared releases it, through AttachDatabase and
// ReleaseDatabase, which the session layer supplies. Record operations the cursor refuses raise
// EQorEngineError ("Qor Engine Error # <code> <text>", a database error of the dataset layer).
// One thread uses a dataset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Cursor.h"
#include "engine/dataset/FieldIndexDefs.h"
#include "platform/dataset/DataSet.h"

namespace qor {

class TQorDatabase;
class TQorSession;

// Why a dataset holds its database open.
enum TQorDBFlag : uint8_t {
  dbfOpened,
  dbfPrepared,
  dbfExecuting,
  dbfTable,
  dbfFieldList,
  dbfIndexList,
  dbfProvider,
  dbfRepair
};

class TQorDataSet : public db::TDataSet, public TQorIndexDefsOwner {
 public:
  static constexpr int BookmarkDataSize = 6;

  explicit TQorDataSet(db::TComponent* owner = nullptr);
  ~TQorDataSet() override;

  // Changing it needs the dataset closed and no database attached; "MEMORY" (any case) sets
  // InMemory.
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& value);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& value);
  bool InMemory() const { return inMemory_; }
  void SetInMemory(bool value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  std::string CurrentVersion() const { return "7.80 "; }

  // Streamed with a form besides the inherited ones: DatabaseName, SessionName and ReadOnly
  // when they differ from the ancestor's or the defaults, InMemory when the name does not tell
  // it; CurrentVersion is read and ignored, never written (it is always the same).
  void DefinePublished(db::TFiler& filer) override;

  // The cursor, null while closed.
  TQorCursor* Handle() const { return handle_; }
  TQorAdvFieldDefs& AdvFieldDefs() {
    TakeRestructureFieldDefs();  // the copy first, before the caller changes these
    return advFieldDefs_;
  }
  TQorAdvIndexDefs& AdvIndexDefs() { return advIndexDefs_; }
  TQorFieldDefs& EngineFieldDefs() { return engineFieldDefs_; }
  TQorIndexDefs& EngineIndexDefs() { return engineIndexDefs_; }
  TQorConstraintDefs& EngineConstraintDefs() { return engineConstraintDefs_; }
  // The table's definitions as last read, for a restructure to start from.
  TQorAdvFieldDefs& RestructureFieldDefs() {
    TakeRestructureFieldDefs();
    return restructureFieldDefs_;
  }
  TQorAdvIndexDefs& RestructureIndexDefs() { return restructureIndexDefs_; }
  int32_t KeySize() const { return keySize_; }
  int32_t IndexFieldCount() const { return static_cast<int32_t>(indexFieldMap_.size()); }
  // 1-based dataset field numbers of the current index's columns.
  const std::vector<uint16_t>& IndexFieldMap() const { return indexFieldMap_; }

  bool DBFlag(TQorDBFlag flag) const { return (dbFlags_ & (1u << flag)) != 0; }
  uint16_t DBFlags() const { return dbFlags_; }
  virtual void SetDBFlag(TQorDBFlag flag, bool value);
  virtual void Disconnect() { Close(); }
  // A query dataset: the database component disconnects these before the others.
  virtual bool IsQuery() const { return false; }

  // The attached database component, null when none.
  TQorDatabase* Database() const { return database_; }
  // The attached database's session, else the session named by SessionName, else the default
  // session.
  TQorSession* DBSession() const;
  // The session of SessionName (20002 when there is none) opens DatabaseName for the
  // dataset's owner; CloseDatabase hands a database back to its session.
  TQorDatabase* OpenDatabase();
  void CloseDatabase(TQorDatabase* database);
  // The names of DBSession's databases.
  void GetDatabaseNameList(std::vector<std::string>& list) const;
  // A parsed SQL condition restricting the cursor's records (the expression stays the
  // caller's; null lifts it); 10058 without a cursor.
  void SetSQLFilter(TQorExpression* filterExpr, TQorAO* parentQueryAO, TQorCursor* parentCursor);
  // Restricts the open dataset to the listed fields under the aliases (an empty alias keeps the
  // name) and opens it again on the same cursor; when that fails, the dataset is opened again
  // without the projection and the error passes on. 10057 without a cursor; the cursor's
  // errors for bad lists.
  void ApplyProjection(const std::vector<std::string>& fieldNamesList,
                       const std::vector<std::string>& aliasList);
  bool IsDistinctApplied() const { return handle_ && handle_->IsDistinctApplied(); }

  // Filters, searches and BLOBs.
  bool Locate(std::string_view keyFields, const rtl::Variant& keyValues, unsigned options) override;
  // Null when no record has the keys; the current record stays.
  rtl::Variant Lookup(std::string_view keyFields, const rtl::Variant& keyValues,
                      std::string_view resultFields) override;
  // A TQorBLOBStream; 10107 for a writing mode on a ReadOnly dataset.
  std::unique_ptr<rtl::TStream> CreateBlobStream(db::TField* field,
                                                 db::TBlobStreamMode mode) override;
  void CloseBlob(db::TField* field) override;
  // Closes one stream of the field in the active record, leaving the field's other streams
  // open; nothing when the cursor no longer holds it.
  void CloseBlobStream(db::TField& field, TQorStream* stream);
  // Memo text to and from the stored form of the field's column (Windows-1252 for MEMO and
  // FORMATTEDMEMO, UTF-16 for WIDEMEMO; see MemoText.h); the field's type decides while the
  // dataset has no cursor.
  std::string MemoTextToBlob(const db::TField& field, std::string_view text) const override;
  std::string MemoTextFromBlob(const db::TField& field, std::string blob) const override;
  // The storage type whose form the field's BLOB stream carries (bftBlob for a field that is
  // no BLOB of this dataset's).
  TQorBaseFieldType BlobStorageType(const db::TField& field) const;
  // The cursor's stream of the field in the active record (10111 for a writing mode outside
  // edit and insert); null when the record can no longer be read.
  TQorStream* OpenBlobStream(db::TField& field, db::TBlobStreamMode mode);
  // One field of the active record as an engine value (directAccess: the table's physical
  // field list).
  void GetFieldValue(TQorVariant& value, int32_t fieldNo, bool directAccess);
  void SetFieldValue(TQorVariant& value, int32_t fieldNo, bool directAccess);

  // db::TDataSet
  // Closing while a record is edited or inserted drops the change through the cursor first
  // (the BLOB values written for it go with it).
  void SetActive(bool value) override;
  db::TRecordBuffer GetActiveRecordBuffer() const final;
  bool GetFieldData(db::TField* field, void* buffer) override;
  // An 8-bit text field straight from the active record; NotGiven for every other field.
  TTextRead ReadFieldText(db::TField* field, std::string_view& text,
                          std::string& converted) override;
  void SetFieldData(db::TField* field, const void* buffer) override;
  bool GetCurrentRecord(db::TRecordBuffer buffer) override;
  bool GetIsIndexField(db::TField* field) override;
  bool BookmarkValid(const db::TBookmark& bookmark) override;
  int CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) override;

  // TQorIndexDefsOwner
  void UpdateIndexDefs() override {}

  // The record id a buffer carries.
  TQorPageItemID RecordIDOf(db::TRecordBuffer buffer) const;

 protected:
  // The cursor to open; the dataset owns it. The base gives none.
  virtual std::unique_ptr<TQorCursor> CreateHandle() { return nullptr; }
  // Set by a CreateHandle whose cursor read its columns from its table as it was made, so that
  // the opening it is made for need not read them again; cleared once used and with the handle.
  TQorCursor* columnsJustRead_ = nullptr;
  // Frees the cursor unless it is an external one.
  virtual void DestroyHandle();
  virtual void AfterOpenCursor() {}
  // Attach the database of DatabaseName through the session of SessionName (20002 for an
  // unknown session), and hand it back. A database component that was made before the session
  // its SessionName names, and so was left with the default session, moves to that session
  // first.
  virtual void AttachDatabase();
  virtual void ReleaseDatabase();
  // A cursor handed in from outside (a query's result); closing does not free it.
  void SetExternalHandle(TQorCursor* cursor) { externalHandle_ = cursor; }
  // The six key buffers: lookup key, range start, range end, current range start, current
  // range end, saved key (null while closed). Each is made and cleared for the open cursor on
  // its first use: most opens never touch a key.
  enum TQorKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };
  uint8_t* KeyBufferAt(TQorKeyIndex index) const;
  // Raises EQorEngineError when the cursor's last record operation failed.
  void CheckCursorError();
  // Rebuilds the index field map of the cursor's current index (10325 when it is unknown).
  void UpdateIndexFieldMap();

  db::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(db::TRecordBuffer& buffer) override;
  db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override;
  int GetRecordSize() const override;
  void InternalInitRecord(db::TRecordBuffer buffer) override;
  void InitRecord(db::TRecordBuffer buffer) override;
  void GetBookmarkData(db::TRecordBuffer buffer, void* data) const override;
  void SetBookmarkData(db::TRecordBuffer buffer, const void* data) override;
  db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer buffer) const override;
  void SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const void* data) override;
  void InternalSetToRecord(db::TRecordBuffer buffer) override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  // The column definitions of an open cursor into the engine, dataset-layer and advanced
  // forms (FieldDefs is not cleared first).
  void InitFieldDefsFrom(TQorCursor& cursor);
  bool IsCursorOpen() const override { return handle_ != nullptr; }
  void InternalPost() override;
  void InternalDelete() override;
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalAddRecord(db::TRecordBuffer buffer, bool append) override;
  bool GetCanModify() const override { return !readOnly_; }
  int GetRecordCount() const override;
  int GetRecNo() const override;
  void SetRecNoValue(int value) override;
  void OpenCursor() override;
  void CloseCursor() override;
  char* CalcFieldsArea(db::TRecordBuffer buffer) const override;
  void SetFiltered(bool value) override;
  void SetFilterText(const std::string& text) override;
  void SetFilterOptions(unsigned options) override;
  void SetOnFilterRecord(db::TFilterRecordEvent handler) override;
  bool FindRecord(bool restart, bool goForward) override;
  void InternalRefresh() override;
  // Hands the Filter text and the OnFilterRecord callback to the cursor.
  void ActivateFilters();
  void DeactivateFilters();
  // Positions the cursor on the first record with the keys; false when none.
  bool LocateRecord(std::string_view keyFields, const rtl::Variant& keyValues, unsigned options);

 private:
  TQorCursor& Cursor(TQorError code) const;
  void EnsureDatabaseSession();
  void FreeEditCopy();
  void FreeKeyBuffers();
  // Engine value of a data field into the native buffer and back.
  bool ReadDataField(db::TField& field, void* buffer, const uint8_t* record);
  void WriteDataField(db::TField& field, const void* buffer, uint8_t* record);
  void SetFilterData(const std::string& text, unsigned options);
  bool InternalFilterRecord(db::TRecordBuffer buffer);
  bool isRefreshing_ = false;

  TQorDatabase* database_ = nullptr;
  std::string databaseName_;
  std::string sessionName_;
  bool inMemory_ = false;
  bool readOnly_ = false;
  uint16_t dbFlags_ = 0;
  TQorCursor* handle_ = nullptr;  // owned_ or external
  std::unique_ptr<TQorCursor> owned_;
  TQorCursor* externalHandle_ = nullptr;
  uint8_t* editRecordBuffer_ = nullptr;
  static constexpr int KeyBufferCount = 6;
  mutable uint8_t* keyBuffers_[KeyBufferCount] = {};
  std::vector<uint16_t> indexFieldMap_;
  int32_t keySize_ = 0;
  TQorAdvFieldDefs advFieldDefs_;
  TQorAdvIndexDefs advIndexDefs_{this};
  TQorFieldDefs engineFieldDefs_;
  TQorIndexDefs engineIndexDefs_;
  TQorConstraintDefs engineConstraintDefs_;
  TQorAdvFieldDefs restructureFieldDefs_;
  // The restructure copy of the field definitions is due but not made: it equals
  // advFieldDefs_ until either is asked for or the dataset closes, so that an open and a close
  // that never ask for it copy nothing.
  bool restructureFieldsDue_ = false;
  void TakeRestructureFieldDefs() {
    if (!restructureFieldsDue_) return;
    restructureFieldDefs_.Assign(advFieldDefs_);
    restructureFieldsDue_ = false;
  }
  TQorAdvIndexDefs restructureIndexDefs_;
  std::vector<uint8_t> scratch_;
  // The window's buffer holding the record the cursor stands on, when known: the one it was set
  // to, or the one it read last.
  db::TRecordBuffer stood_ = nullptr;
};

}  // namespace qor
