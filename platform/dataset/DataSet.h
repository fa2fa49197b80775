// The dataset: a window of record buffers over a cursor that a derived class implements
// through the record-buffer protocol (AllocRecordBuffer, GetRecord, the bookmark calls, the
// Internal* operations), with the states, navigation, editing, events, fields, bookmarks,
// filters and searches that data sources, data links and the application use.
//
// The window holds BufferCount buffers (the largest BufferCount of the data links bound to the
// dataset's data sources, at least 1) plus one scratch buffer; ActiveRecord is the window's
// current row. A bookmark is a byte string naming this open dataset and one record: bookmarks
// of another dataset, of an earlier opening or of a record the derived class no longer has
// are refused (BookmarkValid false, GotoBookmark raises), never read as memory.
//
// Errors: misuse of state raises EDatabaseError with the dataset's name before the text; the
// error events (OnPostError, OnEditError, OnDeleteError) may retry or abort (rtl::EAbort) an
// operation that raised EDatabaseError. Not thread-safe: one thread uses a dataset.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/Component.h"
#include "platform/dataset/FieldDefs.h"
#include "platform/dataset/Fields.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Variant.h"

namespace db {

class TDataSource;
class TParams;
class TDataLink;

using TRecordBuffer = char*;
// "Bookmark" bytes: the dataset's opening serial number, then the derived class's data.
using TBookmark = std::string;

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening
};
enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deReconcileError,
  deDisabledStateChange
};
enum class TDataAction { daFail, daAbort, daRetry };
enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum class TUpdateKind { ukModify, ukInsert, ukDelete };
enum class TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum TResyncModeFlag : unsigned { rmExact = 1, rmCenter = 2 };
enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
enum TFilterOption : unsigned { foCaseInsensitive = 1, foNoPartialCompare = 2 };

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet& dataSet, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;
using TUpdateRecordEvent =
    std::function<void(TDataSet& dataSet, TUpdateKind kind, TUpdateAction& action)>;

// Where exceptions raised inside callbacks that must not stop a scan go (a filter handler);
// by default they are written to the standard error stream.
using TExceptionHandler = std::function<void(const std::exception& error)>;
void SetApplicationExceptionHandler(TExceptionHandler handler);
void ApplicationHandleException(const std::exception& error);

// A derived class's destructor calls Destroying() and Close() while its part still exists.
class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  // --- opening and state
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  // While loading only remembered; Loaded applies it. A derived class may act before the
  // inherited opening or closing.
  virtual void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  void Loaded() override;
  // Streamed with a form: Active, AutoCalcFields, Filter, Filtered and FilterOptions (a set
  // kept as the integer of its bits), each when it differs from the ancestor's or the default.
  // Read while loading, Active is only remembered until Loaded.
  void DefinePublished(TFiler& filer) override;
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return recordCount_ == 0 && state_ != TDataSetState::dsInsert; }
  bool CanModify() const { return GetCanModify(); }
  // EDatabaseError "Cannot perform this operation on a closed dataset" / "... open dataset".
  void CheckActive() const;
  void CheckInactive() const;
  // Posts or cancels a pending change (post when modified) after telling the data links.
  void CheckBrowseMode();

  // --- navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to distance records; the number actually moved (negative backwards).
  int MoveBy(int distance);
  void Refresh();
  // Re-reads the window around the cursor's record (rmExact: it must still exist, else
  // "Record not found"; rmCenter: the record goes to the middle of the window).
  void Resync(unsigned mode);
  // The cursor no longer stands on the active record; the next operation repositions it.
  void CursorPosChanged() { currentRecord_ = -1; }
  void UpdateCursorPos();
  int RecNo() const { return GetRecNo(); }
  void SetRecNo(int value) { SetRecNoValue(value); }
  int RecordCount() const { return GetRecordCount(); }

  // --- editing
  void Insert();
  void Append();
  void Edit();
  // Checks required fields; a refused post goes through OnPostError.
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Tells the data links to write their pending values into the fields.
  void UpdateRecord();
  // Inserts or appends a record with the values in field order (Empty leaves a field as
  // OnNewRecord set it) and posts it.
  void InsertRecord(const std::vector<rtl::Variant>& values);
  void AppendRecord(const std::vector<rtl::Variant>& values);
  void ClearFields();

  // --- fields
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  TIndexDefs& IndexDefs() { return indexDefs_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int index) const;  // "Field index out of range"
  TField* FindField(std::string_view name) const;
  TField& FieldByName(std::string_view name) const;  // "Field '%s' not found"
  TField* FieldByNumber(int fieldNo) const;
  // The fields named in a semicolon-separated list, each raising when absent.
  std::vector<TField*> GetFieldList(std::string_view names) const;
  // The values of the named fields: one value, or a variant array for several.
  rtl::Variant FieldValues(std::string_view names) const;
  void SetFieldValues(std::string_view names, const rtl::Variant& values);
  // Whether the fields were made from the field definitions at opening (no persistent fields).
  bool DefaultFields() const { return defaultFields_; }
  bool AutoCalcFields = true;
  int CalcFieldsSize() const { return calcFieldsSize_; }

  // --- bookmarks
  bool BookmarkAvailable() const;
  TBookmark Bookmark() const { return GetBookmark(); }
  void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
  TBookmark GetBookmark() const;
  // "Invalid bookmark" when BookmarkValid refuses it.
  void GotoBookmark(const TBookmark& bookmark);
  // The base checks that the bookmark is one of this dataset's current opening.
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // Order of two bookmarks: both empty 0, an empty first 1, an empty second -1; the base
  // compares the bytes.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // --- filters and searches
  const std::string& Filter() const { return filterText_; }
  void SetFilter(std::string_view text) { SetFilterText(std::string(text)); }
  bool Filtered() const { return filtered_; }
  void SetFilteredValue(bool value) { SetFiltered(value); }
  unsigned FilterOptions() const { return filterOptions_; }
  void SetFilterOptionsValue(unsigned options) { SetFilterOptions(options); }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  void SetOnFilterRecordValue(TFilterRecordEvent handler) { SetOnFilterRecord(std::move(handler)); }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return found_; }
  // Key fields semicolon-separated; several fields take a variant array of values.
  virtual bool Locate(std::string_view keyFields, const rtl::Variant& keyValues, unsigned options);
  // The result fields' values of the first record whose keys match (exact, case-sensitive);
  // Null when none. The current record does not move.
  virtual rtl::Variant Lookup(std::string_view keyFields, const rtl::Variant& keyValues,
                              std::string_view resultFields);

  // --- data links
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ != 0; }
  // Whether the data source is this dataset or leads to it through master links.
  bool IsLinkedTo(TDataSource* dataSource) const;
  // The master source of a detail dataset; nullptr for the base.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Tells the data sources, and through them the data links, of an event. info is the field
  // for field events and the scroll distance for deDataSetScroll.
  void DataEvent(TDataEvent event, intptr_t info = 0);
  int BufferCount() const { return bufferCount_; }
  int ActiveRecord() const { return activeRecord_; }
  // Records held in the window.
  int WindowRecordCount() const { return recordCount_; }

  // --- record buffers as the fields see them
  // The record the fields read in the current state (active, calculation, filter buffer);
  // nullptr when there is none (an empty dataset in browse state).
  virtual TRecordBuffer GetActiveRecordBuffer() const;
  TRecordBuffer ActiveBuffer() const { return buffers_[static_cast<size_t>(activeRecord_)]; }
  // Whether buffer is one of the record window's buffers now.
  bool HoldsRecordBuffer(TRecordBuffer buffer) const {
    return buffer != nullptr &&
           std::find(buffers_.begin(), buffers_.end(), buffer) != buffers_.end();
  }
  // The field's value in native form into buffer (nullptr: only test); false for null.
  virtual bool GetFieldData(TField* field, void* buffer);
  bool GetFieldData(TField* field, void* buffer, bool nativeFormat);
  // A text field's value as UTF-8 for a dataset that reads it without the field's native
  // buffer: the text GetFieldData's native form holds before its first zero byte (Read), no
  // value (Null), or NotGiven where the field is to be read through GetFieldData. The text is a
  // view of the record itself or of `converted`, valid until the record or `converted` changes,
  // so that the caller makes its own string once.
  enum class TTextRead : uint8_t { Read, Null, NotGiven };
  TTextRead GetFieldText(TField* field, std::string_view& text, std::string& converted);
  // GetFieldText's own part; NotGiven from the base.
  virtual TTextRead ReadFieldText(TField* field, std::string_view& text, std::string& converted);
  // Stores the native form (nullptr: null).
  virtual void SetFieldData(TField* field, const void* buffer);
  void SetFieldData(TField* field, const void* buffer, bool nativeFormat);
  // Converts between the value form and the native form of the date and time types (and
  // copies the others).
  virtual void DataConvert(TField* field, const void* source, void* dest, bool toNative);
  // A stream over a BLOB field of the active record; nullptr from the base. The caller owns it;
  // a writing stream stores its bytes into the record when it is destroyed.
  virtual std::unique_ptr<rtl::TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  virtual void CloseBlob(TField* field) {}
  // A memo field's text (UTF-8, as TMemoField takes and gives it) to and from the bytes its
  // BLOB stream holds. The base keeps the UTF-8 as it is; a dataset that stores memos in another
  // form converts here, so that the stream carries the stored form and the field the text.
  virtual std::string MemoTextToBlob(const TField& field, std::string_view text) const {
    return std::string(text);
  }
  virtual std::string MemoTextFromBlob(const TField& field, std::string blob) const { return blob; }
  // The active record re-read into buffer; false in the base.
  virtual bool GetCurrentRecord(TRecordBuffer buffer) { return false; }
  virtual bool GetIsIndexField(TField* field) { return false; }

  // --- provider operations (no provider is used: these give the default answers)
  virtual int PSExecuteStatement(const std::string& sql);
  virtual std::string PSGetQuoteChar() { return "\""; }
  virtual void PSStartTransaction() {}
  virtual void PSEndTransaction(bool commit) {}
  virtual bool PSInTransaction() { return false; }
  virtual bool PSIsSQLBased() { return false; }
  virtual bool PSIsSQLSupported() { return false; }
  virtual void PSReset() {}
  // Hands the change to OnUpdateRecord; true when it answered uaApplied.
  virtual bool PSUpdateRecord(TUpdateKind kind);
  // Runs the dataset's own command; "Execute not supported" in the base.
  virtual void PSExecute();
  // The dataset's parameters; nullptr when it has none.
  virtual const TParams* PSGetParams() { return nullptr; }
  virtual void PSSetParams(const TParams& params) {}
  virtual void PSSetCommandText(const std::string& text) {}
  // The table the rows are read from; empty when not one table.
  virtual std::string PSGetTableName() { return {}; }
  // The order of the rows as an index definition the caller owns; nullptr when unknown.
  virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() { return nullptr; }

  // --- events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;
  TUpdateRecordEvent OnUpdateRecord;

 protected:
  // --- the record-buffer protocol (a derived dataset overrides these)
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual int GetRecordSize() const = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data) const = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const void* data) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalHandleException(const std::exception& error);
  // The base checks the required fields.
  virtual void InternalPost();
  virtual void InternalDelete() = 0;
  virtual void InternalInsert() {}
  virtual void InternalEdit() {}
  virtual void InternalCancel() {}
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalRefresh() {}
  virtual void InternalUpdateIndexDefs() {}
  virtual bool GetCanModify() const { return true; }
  virtual int GetRecordCount() const { return -1; }
  virtual int GetRecNo() const { return -1; }
  virtual void SetRecNoValue(int value) {}
  virtual void OpenCursor();
  virtual void CloseCursor();
  virtual void ClearCalcFields(TRecordBuffer buffer);
  // Where a buffer keeps its calculated area; the base: right after GetRecordSize() bytes.
  virtual char* CalcFieldsArea(TRecordBuffer buffer) const { return buffer + GetRecordSize(); }
  virtual void SetFiltered(bool value) { filtered_ = value; }
  virtual void SetFilterText(const std::string& text) { filterText_ = text; }
  virtual void SetFilterOptions(unsigned options) { filterOptions_ = options; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler) {
    onFilterRecord_ = std::move(handler);
  }
  // Whether the record in the scratch buffer passes the filter: the base asks OnFilterRecord
  // (when Filtered or forced); a derived class adds its Filter text.
  virtual bool RecordMatchesFilter(TRecordBuffer buffer, bool force);
  // Searches forward or backward (from the end on restart) for a record that matches the
  // filter; the base scans with the record-buffer protocol.
  virtual bool FindRecord(bool restart, bool goForward);

  // --- helpers for derived classes
  // Makes default fields from the field definitions, binds fields, computes the calculated
  // area. Called by InternalOpen.
  void CreateFields();
  void BindFields(bool binding);
  void DestroyFields();
  // Tells data links and fields that a data field changed (unless computing).
  void FieldDataChanged(TField* field);
  void SetBookmarkSize(int size) { bookmarkSize_ = size; }
  int BookmarkSize() const { return bookmarkSize_; }
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  TRecordBuffer FilterBuffer() const { return filterBuffer_; }
  // Points the filter state's record at buffer; the previous one, to be put back.
  TRecordBuffer SwapFilterBuffer(TRecordBuffer buffer) {
    TRecordBuffer old = filterBuffer_;
    filterBuffer_ = buffer;
    return old;
  }
  void DoBeforeScroll() { Fire(BeforeScroll); }
  // A new record's defaults: the OnNewRecord event.
  virtual void DoOnNewRecord() { Fire(OnNewRecord); }
  void DoAfterScroll() { Fire(AfterScroll); }
  // Temporarily another state (calculating, filtering); restore with RestoreState.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  void GetCalcFields(TRecordBuffer buffer);
  void CheckRequiredFields();
  void SetModified(bool value) { modified_ = value; }
  // Enters a state for good (clears Modified, tells the data links).
  void SetState(TDataSetState value);
  // Reads records through the protocol into the scratch buffer without moving the window;
  // each is offered to match; the first match's bookmark data is returned.
  bool ScanRecords(bool fromStart, bool forward, const std::function<bool()>& match,
                   std::string& bookmarkData);
  bool MatchesKeys(const std::vector<TField*>& keys, const rtl::Variant& values,
                   unsigned options) const;

 private:
  friend class TDataLink;
  friend class TDataSource;
  friend class TField;
  friend class TFieldDefs;
  friend class TIndexDefs;

  void DoInternalOpen();
  void SetBufferCount(int value);
  void UpdateBufferCount();
  void FreeBuffers();
  void ClearBuffers();
  void ActivateBuffers();
  void MoveBuffer(int from, int to);
  void SetCurrentRecord(int index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void BeginInsertAppend();
  void EndInsertAppend();
  void CheckCanModify() const;
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& event);
  void CalculateFields(TRecordBuffer buffer);
  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  void AddField(TField* field);
  void RemoveField(TField* field);
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  std::string BookmarkHeader() const;
  // The bookmark of the record in a window buffer; empty when it holds no stored record.
  TBookmark BufferBookmark(TRecordBuffer buffer) const;

  TDataSetState state_ = TDataSetState::dsInactive;
  TDataSetState disableState_ = TDataSetState::dsInactive;
  TDataEvent enableEvent_ = TDataEvent::deDataSetChange;
  bool streamedActive_ = false;
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool found_ = false;
  bool defaultFields_ = false;
  bool internalOpenComplete_ = false;
  bool filtered_ = false;
  unsigned filterOptions_ = 0;
  std::string filterText_;
  TFilterRecordEvent onFilterRecord_;
  int disableCount_ = 0;
  int bufferCount_ = 0;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  int bookmarkSize_ = 0;
  int calcFieldsSize_ = 0;
  uint64_t openSerial_ = 0;
  std::vector<TRecordBuffer> buffers_;
  TRecordBuffer calcBuffer_ = nullptr;
  // While a lookup field's value is being looked up in another dataset.
  bool lookingUp_ = false;
  TRecordBuffer filterBuffer_ = nullptr;
  // The value a field's OnValidate handler sees while it runs.
  const void* validateBuffer_ = nullptr;
  TField* validatingField_ = nullptr;
  TFieldDefs fieldDefs_;
  TIndexDefs indexDefs_;
  std::vector<TField*> fields_;
  std::vector<std::unique_ptr<TField>> ownedFields_;
  std::vector<TDataSource*> dataSources_;
};

}  // namespace db
