// Filters, searches, BLOB streams and engine-value access of the dataset base.
#include <algorithm>
#include <cstring>

#include "engine/core/QorErrors.h"
#include "engine/dataset/BLOBStream.h"
#include "engine/dataset/DataSet.h"
#include "engine/dataset/MemoText.h"

namespace qor {

// ---- filters ----

bool TQorDataSet::InternalFilterRecord(db::TRecordBuffer buffer) {
  // With filtering off or no handler set, the record passes untouched. FindRecord switches
  // Filtered on for the length of its search, so the handler is consulted there too.
  if (!Filtered() || !OnFilterRecord()) return true;
  bool accept = true;
  // During the handler the dataset is in dsFilter with the candidate as its filter buffer, so
  // field reads inside the handler see that record and not the active one. Both settings are put
  // back before returning, since the cursor may ask about many records in a row.
  const db::TDataSetState saved = SetTempState(db::TDataSetState::dsFilter);
  const db::TRecordBuffer old = SwapFilterBuffer(buffer);
  try {
    OnFilterRecord()(*this, accept);
  } catch (const std::exception& e) {
    // The error is reported here and does not travel on through the cursor. accept keeps what the
    // handler last assigned, so a handler that throws before assigning lets the record through.
    db::ApplicationHandleException(e);
  }
  SwapFilterBuffer(old);
  RestoreState(saved);
  return accept;
}

// Hands the cursor both halves of the filter, the text and the handler. Each half is either set or
// cleared, so a repeated call after a change replaces the earlier filter and leaves nothing of it
// behind.
void TQorDataSet::ActivateFilters() {
  TQorCursor& cursor = Cursor(err::DataSetFilterNoCursor);
  // The last argument is inverted: partial comparison is on unless foNoPartialCompare is among the
  // options.
  if (!Filter().empty())
    cursor.ActivateFilters(Filter(), (FilterOptions() & db::foCaseInsensitive) != 0,
                           (FilterOptions() & db::foNoPartialCompare) == 0);
  else
    cursor.DeactivateFilters();
  if (OnFilterRecord())
    cursor.FilterRecord = [this](const uint8_t* record, TQorDataSet*) {
      return InternalFilterRecord(
          reinterpret_cast<db::TRecordBuffer>(const_cast<uint8_t*>(record)));
    };
  else
    cursor.FilterRecord = nullptr;
}

// Clears only the cursor's side. The Filtered flag, the text and the handler stay in the dataset,
// so callers change the flag themselves and a later ActivateFilters can put the same filter back.
void TQorDataSet::DeactivateFilters() {
  TQorCursor& cursor = Cursor(err::DataSetFilterNoCursor);
  cursor.DeactivateFilters();
  cursor.FilterRecord = nullptr;
}

void TQorDataSet::SetFiltered(bool value) {
  // A closed dataset has no cursor to filter, so only the flag is recorded.
  if (!Active()) {
    db::TDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  if (value == Filtered()) return;
  // The flag goes first because InternalFilterRecord accepts every record while Filtered() is
  // false; a callback made during activation would otherwise ignore the handler.
  db::TDataSet::SetFiltered(value);
  if (value) {
    // A text the cursor refuses leaves filtering off, so that the next attempt fails too.
    try {
      ActivateFilters();
    } catch (...) {
      db::TDataSet::SetFiltered(false);
      throw;
    }
    First();
  } else {
    DeactivateFilters();
    Refresh();
  }
}

// Common path of SetFilterText and SetFilterOptions. Text and options are both stored before
// activation, so the cursor receives them as one filter, and the old pair is kept to undo a
// refusal.
void TQorDataSet::SetFilterData(const std::string& text, unsigned options) {
  if (Active()) CheckBrowseMode();
  const std::string oldText = Filter();
  const unsigned oldOptions = FilterOptions();
  db::TDataSet::SetFilterText(text);
  db::TDataSet::SetFilterOptions(options);
  // On a closed or unfiltered dataset the new values are just stored; the cursor gets them when
  // filtering is switched on.
  if (Active() && Filtered()) {
    // A refused text keeps the filter the cursor still applies.
    try {
      ActivateFilters();
    } catch (...) {
      db::TDataSet::SetFilterText(oldText);
      db::TDataSet::SetFilterOptions(oldOptions);
      throw;
    }
    First();
  }
}

void TQorDataSet::SetFilterText(const std::string& text) {
  SetFilterData(text, FilterOptions());
}
void TQorDataSet::SetFilterOptions(unsigned options) {
  SetFilterData(Filter(), options);
}

void TQorDataSet::SetOnFilterRecord(db::TFilterRecordEvent handler) {
  if (!Active()) {
    db::TDataSet::SetOnFilterRecord(std::move(handler));
    return;
  }
  CheckBrowseMode();
  // Taken before the move, after which handler can no longer be relied on. It records only whether
  // a handler appeared or disappeared, not whether one was replaced by another.
  const bool changed = static_cast<bool>(handler) != static_cast<bool>(OnFilterRecord());
  db::TDataSet::SetOnFilterRecord(std::move(handler));
  if (!Filtered()) return;
  // Removing a handler makes changed true, so the cursor's callback is cleared. Going from no
  // handler to no handler skips activation, though First still runs.
  if (changed || OnFilterRecord()) ActivateFilters();
  First();
}

void TQorDataSet::InternalRefresh() {
  // A handler is arbitrary code whose answer for the same record may differ next time, so the
  // record bitmap is disabled before a refresh. Filtering by text alone does not disable it.
  if (handle_ && Filtered() && OnFilterRecord()) handle_->DisableRecordBitmap();
}

// Searches by the filter even when filtering is off, switching it on just for the call. It uses
// the base SetFiltered, because the override would also call First or Refresh and move the
// position the search starts from.
bool TQorDataSet::FindRecord(bool restart, bool goForward) {
  Cursor(err::DataSetFilterNoCursor);
  const bool temporary = !Filtered();
  if (temporary) {
    // The dataset stays unfiltered: the filter is applied for this search only.
    const bool wasFiltered = Filtered();
    db::TDataSet::SetFiltered(true);
    try {
      ActivateFilters();
    } catch (...) {
      db::TDataSet::SetFiltered(wasFiltered);
      throw;
    }
  }
  bool found = false;
  try {
    found = db::TDataSet::FindRecord(restart, goForward);
  } catch (...) {
    if (temporary) {
      db::TDataSet::SetFiltered(false);
      DeactivateFilters();
    }
    throw;
  }
  if (temporary) {
    db::TDataSet::SetFiltered(false);
    DeactivateFilters();
  }
  return found;
}

// ---- searches ----

bool TQorDataSet::LocateRecord(std::string_view keyFields, const rtl::Variant& keyValues,
                               unsigned options) {
  if (!handle_) throw EQorException(err::LocateClosed, msg::CannotLocateClosed);
  CheckBrowseMode();
  UpdateCursorPos();
  TQorCursor& cursor = *handle_;
  // The search reads records into a scratch buffer, so the record the dataset currently shows is
  // not overwritten by candidates.
  uint8_t* scratch = cursor.AllocateRecordBuffer();
  uint8_t* savedBuffer = cursor.CurrentRecordBuffer;
  // dsFilter with the scratch buffer lets field reads made during the search see the candidate
  // record.
  const db::TDataSetState saved = SetTempState(db::TDataSetState::dsFilter);
  const db::TRecordBuffer old = SwapFilterBuffer(reinterpret_cast<db::TRecordBuffer>(scratch));
  bool found = false;
  try {
    cursor.CurrentRecordBuffer = scratch;
    found = cursor.Locate(std::string(keyFields), keyValues, (options & db::loCaseInsensitive) != 0,
                          (options & db::loPartialKey) != 0);
  } catch (...) {
    SwapFilterBuffer(old);
    RestoreState(saved);
    cursor.CurrentRecordBuffer = savedBuffer;
    cursor.FreeRecordBuffer(scratch);
    throw;
  }
  SwapFilterBuffer(old);
  RestoreState(saved);
  // The cursor must let go of the scratch buffer before it is freed, or it would keep a dangling
  // pointer. The error path above follows the same order.
  cursor.CurrentRecordBuffer = savedBuffer;
  cursor.FreeRecordBuffer(scratch);
  return found;
}

bool TQorDataSet::Locate(std::string_view keyFields, const rtl::Variant& keyValues,
                         unsigned options) {
  // Runs before the outcome is known, so a failed search fires the before-scroll event without a
  // matching after-scroll one.
  DoBeforeScroll();
  if (!LocateRecord(keyFields, keyValues, options)) {
    // The search may have moved the cursor off the displayed record, so the dataset is told not to
    // rely on its position.
    CursorPosChanged();
    return false;
  }
  Resync(db::rmExact | db::rmCenter);
  DoAfterScroll();
  return true;
}

rtl::Variant TQorDataSet::Lookup(std::string_view keyFields, const rtl::Variant& keyValues,
                                 std::string_view resultFields) {
  rtl::Variant result = rtl::Variant::Null();
  if (!handle_) throw EQorException(err::LocateClosed, msg::CannotLocateClosed);
  CheckBrowseMode();
  UpdateCursorPos();
  TQorCursor& cursor = *handle_;
  // Unlike Locate, a lookup leaves the dataset where it was: the position is saved here and
  // restored on both the normal and the error path.
  auto position = cursor.SavePosition();
  uint8_t* buffer = cursor.AllocateRecordBuffer();
  uint8_t* savedBuffer = cursor.CurrentRecordBuffer;
  try {
    cursor.CurrentRecordBuffer = buffer;
    const db::TDataSetState saved = SetTempState(db::TDataSetState::dsFilter);
    const db::TRecordBuffer old = SwapFilterBuffer(reinterpret_cast<db::TRecordBuffer>(buffer));
    bool found = false;
    try {
      // The two false arguments ask for a case-sensitive match on the whole key; Lookup offers no
      // options for this. Without a match the result stays Null.
      found = cursor.Locate(std::string(keyFields), keyValues, false, false);
    } catch (...) {
      SwapFilterBuffer(old);
      RestoreState(saved);
      throw;
    }
    SwapFilterBuffer(old);
    RestoreState(saved);
    if (found) {
      auto* record = reinterpret_cast<db::TRecordBuffer>(buffer);
      // Calculated fields are filled into the found record first, so resultFields may name them as
      // well as stored columns.
      GetCalcFields(record);
      // The found record is read as the filter state reads its buffer, calculated area included.
      const db::TDataSetState state = SetTempState(db::TDataSetState::dsFilter);
      const db::TRecordBuffer previous = SwapFilterBuffer(record);
      try {
        result = FieldValues(resultFields);
      } catch (...) {
        SwapFilterBuffer(previous);
        RestoreState(state);
        throw;
      }
      SwapFilterBuffer(previous);
      RestoreState(state);
    }
  } catch (...) {
    cursor.CurrentRecordBuffer = savedBuffer;
    cursor.RestorePosition(*position);
    cursor.FreeRecordBuffer(buffer);
    CursorPosChanged();
    throw;
  }
  cursor.CurrentRecordBuffer = savedBuffer;
  cursor.RestorePosition(*position);
  cursor.FreeRecordBuffer(buffer);
  CursorPosChanged();
  return result;
}

// ---- BLOBs ----

std::unique_ptr<rtl::TStream> TQorDataSet::CreateBlobStream(db::TField* field,
                                                            db::TBlobStreamMode mode) {
  if (mode != db::TBlobStreamMode::bmRead && readOnly_)
    throw EQorException(err::CreateBlobStreamReadOnly, msg::DatasetReadOnly);
  auto stream = std::make_unique<TQorBLOBStream>(*field, mode);
  // A stream without an inner stream triggers a refresh of the dataset. isRefreshing_ keeps a BLOB
  // stream created during that refresh from starting another one, and it is cleared on failure
  // too.
  if (!stream->BLOBStream && !isRefreshing_) {
    isRefreshing_ = true;
    try {
      Refresh();
    } catch (...) {
      isRefreshing_ = false;
      throw;
    }
    isRefreshing_ = false;
  }
  return stream;
}

void TQorDataSet::CloseBlob(db::TField* field) {
  // Field numbers start at 1 while the cursor counts columns from 0, so FieldNo 3 is column 2. A
  // number of 0 or less names no stored column and is ignored.
  if (!handle_ || !field || field->FieldNo() <= 0) return;
  db::TRecordBuffer active = GetActiveRecordBuffer();
  if (active) handle_->CurrentRecordBuffer = reinterpret_cast<uint8_t*>(active);
  handle_->InternalCloseBLOB(field->FieldNo() - 1);
}

void TQorDataSet::CloseBlobStream(db::TField& field, TQorStream* stream) {
  // A stream the cursor does not hold, for instance one already closed, is left alone.
  if (!handle_ || !handle_->HoldsBLOBStream(stream)) return;
  db::TRecordBuffer active = GetActiveRecordBuffer();
  if (active) handle_->CurrentRecordBuffer = reinterpret_cast<uint8_t*>(active);
  handle_->InternalCloseBLOBStream(stream);
}

namespace {

// The storage type of a memo field's column: the cursor's definition when there is one, else
// what the field's type maps to.
TQorBaseFieldType MemoStorageType(const TQorCursor* cursor, const db::TField& field) {
  const int32_t fieldNo = field.FieldNo() - 1;
  // Only data fields have a column definition to consult. Other kinds, such as calculated fields,
  // and numbers outside the visible definitions fall through to the mapping by type.
  if (cursor && field.FieldKind() == db::TFieldKind::fkData && fieldNo >= 0 &&
      fieldNo < cursor->VisibleFieldDefs.Count())
    return cursor->VisibleFieldDefs.GetDef(fieldNo).BaseFieldType;
  switch (field.DataType()) {
    case db::ftMemo:
    case db::ftFmtMemo:
      return bftClob;
    case db::ftWideMemo:
      return bftWideClob;
    default:
      return bftBlob;
  }
}

}  // namespace

// The cursor's definitions describe this dataset's own columns only, so a field of another
// dataset, or one that is not a BLOB, is reported as bftBlob.
TQorBaseFieldType TQorDataSet::BlobStorageType(const db::TField& field) const {
  return field.IsBlob() && field.DataSet() == this ? MemoStorageType(handle_, field) : bftBlob;
}

// Counterpart of MemoTextFromBlob. Both choose the storage type through MemoStorageType, and must
// go on doing so for a memo to be read back in the form it was written.
std::string TQorDataSet::MemoTextToBlob(const db::TField& field, std::string_view text) const {
  return MemoTextToStored(MemoStorageType(handle_, field), text);
}

std::string TQorDataSet::MemoTextFromBlob(const db::TField& field, std::string blob) const {
  return MemoTextFromStored(MemoStorageType(handle_, field), blob);
}

TQorStream* TQorDataSet::OpenBlobStream(db::TField& field, db::TBlobStreamMode mode) {
  using S = db::TDataSetState;
  TQorCursor& cursor = Cursor(err::OpenBlobStreamNoCursor);
  // Reading is allowed in any state; writing needs a record being edited or inserted.
  if (mode != db::TBlobStreamMode::bmRead && State() != S::dsEdit && State() != S::dsInsert)
    throw EQorException(err::OpenBlobStreamNotEditing, msg::DatasetNotInEditMode);
  const TQorBLOBOpenMode openMode = mode == db::TBlobStreamMode::bmRead    ? bomRead
                                    : mode == db::TBlobStreamMode::bmWrite ? bomWrite
                                                                           : bomReadWrite;
  const int32_t fieldNo = field.FieldNo() - 1;
  db::TRecordBuffer active = GetActiveRecordBuffer();
  // Without an active record the stream is opened with the same flags as for an insert. Nothing in
  // the cursor has been changed yet, so there is nothing to restore.
  if (!active) return cursor.InternalCreateBlobStream(true, false, fieldNo, openMode, false);
  // The cursor is aimed at the active record just while the stream is created. Its position and
  // both buffer pointers are restored on success and on failure.
  auto position = cursor.SavePosition();
  uint8_t* savedBuffer = cursor.CurrentRecordBuffer;
  uint8_t* savedEdit = cursor.EditRecordBuffer;
  cursor.CurrentRecordBuffer = reinterpret_cast<uint8_t*>(active);
  cursor.CurrentRecordID = RecordIDOf(active);
  // The record as the edit found it: the cursor checks it still stands before following a
  // stored value the edit buffer names.
  cursor.EditRecordBuffer = State() == S::dsEdit ? editRecordBuffer_ : nullptr;
  TQorStream* stream = nullptr;
  try {
    stream = cursor.InternalCreateBlobStream(State() == S::dsInsert, State() == S::dsEdit, fieldNo,
                                             openMode, State() == S::dsBrowse);
  } catch (...) {
    cursor.CurrentRecordBuffer = savedBuffer;
    cursor.EditRecordBuffer = savedEdit;
    cursor.RestorePosition(*position);
    throw;
  }
  cursor.CurrentRecordBuffer = savedBuffer;
  cursor.EditRecordBuffer = savedEdit;
  cursor.RestorePosition(*position);
  return stream;
}

// ---- engine values ----

void TQorDataSet::GetFieldValue(TQorVariant& value, int32_t fieldNo, bool directAccess) {
  TQorCursor& cursor = Cursor(err::DataSetGetValueNoCursor);
  // fieldNo is a zero-based index into the list chosen here, so the range and type checks below
  // must use this same list. The same number can mean different columns in the two lists.
  const TQorFieldDefs& defs = directAccess ? cursor.FieldDefs : cursor.VisibleFieldDefs;
  db::TRecordBuffer active = GetActiveRecordBuffer();
  cursor.CurrentRecordBuffer = reinterpret_cast<uint8_t*>(active);
  if (fieldNo >= 0 && fieldNo < defs.Count() &&
      IsBLOBAdvancedFieldType(defs.GetDef(fieldNo).AdvancedFieldType)) {
    db::TField* field = FieldByNumber(fieldNo + 1);
    value.Clear(defs.GetDef(fieldNo).BaseFieldType);
    if (!field || directAccess) {
      cursor.GetFieldValue(value, fieldNo, directAccess);
      return;
    }
    TQorBLOBStream stream(*field, db::TBlobStreamMode::bmRead);
    const int64_t size = stream.GetSize();
    // An empty BLOB returns with the value just cleared to the column's type.
    if (size <= 0) return;
    // A value's size is a signed 32-bit count, a text's zero after its bytes: a larger value
    // is refused before anything is read, never cut to the low bits of its size.
    constexpr int64_t kLargest = INT32_MAX - 2;
    if (size > kLargest)
      throw EQorException(err::BlobValueTooLarge, msg::BlobValueTooLarge, {size, kLargest});
    stream.Seek(0, TSeekOrigin::soBeginning);
    // The room grows with the bytes read: the size is what the stored value states, and a
    // damaged value may state more than any memory holds before its first block fails.
    std::string bytes;
    // For a size of 3 MiB the room goes 1, 2, then 3 MiB: doubling would give 4, but the stated
    // size caps it. Each pass reads only the newly added part.
    for (int64_t have = 0; have < size;) {
      const int64_t room = std::min(size, std::max<int64_t>(int64_t{1} << 20, have * 2));
      bytes.resize(static_cast<size_t>(room));
      stream.ReadBuffer(bytes.data() + have, room - have);
      have = room;
    }
    // The cast cannot overflow, since sizes above kLargest were refused earlier.
    value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()),
                  defs.GetDef(fieldNo).BaseFieldType, true);
    return;
  }
  cursor.GetFieldValue(value, fieldNo, directAccess);
}

void TQorDataSet::SetFieldValue(TQorVariant& value, int32_t fieldNo, bool directAccess) {
  TQorCursor& cursor = Cursor(err::DataSetSetValueNoCursor);
  const TQorFieldDefs& defs = directAccess ? cursor.FieldDefs : cursor.VisibleFieldDefs;
  auto* active = reinterpret_cast<uint8_t*>(GetActiveRecordBuffer());
  cursor.CurrentRecordBuffer = active;
  // Direct access skips the stream and goes straight to the cursor, as does a BLOB column with no
  // field object.
  if (!directAccess && fieldNo >= 0 && fieldNo < defs.Count() &&
      IsBLOBAdvancedFieldType(defs.GetDef(fieldNo).AdvancedFieldType)) {
    db::TField* field = FieldByNumber(fieldNo + 1);
    if (field) {
      TQorBLOBStream stream(*field, db::TBlobStreamMode::bmWrite);
      // A null value still opens the stream for writing but writes no bytes to it.
      if (!value.IsNull()) stream.WriteBuffer(value.pData(), value.DataSize());
      return;
    }
  }
  cursor.SetFieldValue(value, fieldNo, directAccess, active);
}

}  // namespace qor
