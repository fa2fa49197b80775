/*
 * Shows a derived class's record cursor as a small window of buffers that can be moved, edited,
 * filtered and searched. Opening allocates the window and fills it from the cursor; moving steps
 * through the rows already read and fetches one more record at an edge; edits act on the active
 * row and end with a resync that rebuilds the window around the cursor. The current state decides
 * which buffer a field read or write reaches, so filter and calculated-field handlers run under a
 * temporary state. Changes go out as data events to the linked sources, held back while controls
 * are disabled. Before a cursor operation the cursor must be put back on the active row, because
 * reading ahead leaves it elsewhere.
 */
#include "platform/dataset/DataSet.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>

#include "platform/dataset/DataSource.h"
#include "platform/dataset/Filer.h"
#include "platform/rtl/Accents.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/Text.h"

namespace db {

namespace {

// The handler is constructed on first use, so it can also be set during the static initialisation
// of another source file.
TExceptionHandler& ExceptionHandler() {
  static TExceptionHandler handler;
  return handler;
}

// Every opening of every dataset gets its own number, written at the head of its bookmarks.
std::atomic<uint64_t> nextOpenSerial{1};

// A bookmark is this header, holding the serial of the opening, followed by bookmarkSize_ bytes
// that the derived class supplies.
constexpr size_t kHeaderSize = sizeof(uint64_t);

bool IsDateTimeType(TFieldType t) {
  return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp;
}

bool IsWholeNumberType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

// In UTF-8 the byte 0xCC occurs only as a lead byte, so the search cannot hit the inside of
// another letter, and text without it skips the composing step.
std::string Composed(std::string text) {
  return text.find('\xCC') == std::string::npos ? text : rtl::ComposeAccents(text);
}

// These are the states in which SetFieldData accepts a value. Browsing is not among them, so a
// record has to be put into edit or insert first.
bool WriteMode(TDataSetState s) {
  switch (s) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc:
      return true;
    default:
      return false;
  }
}

}  // namespace

void SetApplicationExceptionHandler(TExceptionHandler handler) {
  ExceptionHandler() = std::move(handler);
}

// An error passed here is reported and not rethrown: with no handler set, its text goes to the
// standard error stream and the caller carries on.
void ApplicationHandleException(const std::exception& error) {
  if (ExceptionHandler())
    ExceptionHandler()(error);
  else
    std::cerr << error.what() << '\n';
}

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), fieldDefs_(this), indexDefs_(this) {}

TDataSet::~TDataSet() {
  // csDestroying has to be set before the sources are detached. RemoveDataSource then leaves out
  // UpdateBufferCount, which would ask about a cursor whose derived part is already destroyed.
  Destroying();
  // Closing here, while the derived part still exists, is the derived destructor's job (it
  // calls Close()); by now only the base's own state is left to release.
  for (TDataSource* s : std::vector<TDataSource*>(dataSources_)) s->SetDataSet(nullptr);
  // Persistent fields are not in ownedFields_ and may outlive the dataset, so their back pointer
  // is cleared. This comes before ownedFields_ is emptied, since fields_ points to those fields as
  // well.
  for (TField* f : fields_) f->dataSet_ = nullptr;
  fields_.clear();
  ownedFields_.clear();
}

// ---------------------------------------------------------------- state

void TDataSet::CheckActive() const {
  if (state_ == TDataSetState::dsInactive)
    DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  if (state_ != TDataSetState::dsInactive)
    DatabaseError("Cannot perform this operation on an open dataset", this);
}

// A change to the same state sends nothing. A real change also resets modified_, so an edit starts
// as unmodified and a posted or cancelled one leaves no mark behind.
void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState);
}

// Switches the state without an event and raises disableCount_, so that what a handler does to
// fields is not passed on to the data sources. The caller keeps the returned state and must hand
// it to RestoreState on the exception path too, or the controls stay disabled. Nested use works
// because each caller holds its own saved state.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState saved = state_;
  state_ = state;
  ++disableCount_;
  return saved;
}

void TDataSet::RestoreState(TDataSetState state) {
  state_ = state;
  --disableCount_;
}

void TDataSet::SetActive(bool value) {
  // While properties are still being loaded the wish to open is only noted. Loaded acts on it
  // later, so the order in which the properties arrive does not matter.
  if (HasState(csLoading)) {
    streamedActive_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    Fire(BeforeOpen);
    internalOpenComplete_ = false;
    // Assigned directly, so no state event goes out yet. SetBufferCount accepts dsOpening as a
    // state in which it may read the first records.
    state_ = TDataSetState::dsOpening;
    try {
      OpenCursor();
    } catch (...) {
      state_ = TDataSetState::dsInactive;
      // A second error while cleaning up is dropped, so that the rethrow below delivers the error
      // that made the opening fail.
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    // OpenCursor may return without having completed the opening. The dataset then goes back to
    // closed without an exception and without AfterOpen.
    if (!internalOpenComplete_) {
      state_ = TDataSetState::dsInactive;
      CloseCursor();
      return;
    }
    state_ = TDataSetState::dsInactive;
    SetState(TDataSetState::dsBrowse);
    Fire(AfterOpen);
    if (!IsEmpty()) DoAfterScroll();
  } else {
    if (!HasState(csDestroying)) Fire(BeforeClose);
    // The sources hear of the closing before the buffers are freed, and find the dataset already
    // inactive when they react.
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    if (!HasState(csDestroying)) Fire(AfterClose);
  }
}

void TDataSet::Loaded() {
  // The parent must clear csLoading first; with it still set, SetActive would merely note the
  // value again instead of opening.
  TComponent::Loaded();
  if (streamedActive_) {
    // Reset before the opening, so that a failed attempt is not repeated by a later call of
    // Loaded.
    streamedActive_ = false;
    SetActive(true);
  }
}

// The last argument of each property tells whether its value differs from the ancestor's or,
// without an ancestor, from the default: true for AutoCalcFields, and false, empty or zero for the
// others.
void TDataSet::DefinePublished(TFiler& filer) {
  TComponent::DefinePublished(filer);
  const auto* ancestor = dynamic_cast<const TDataSet*>(filer.Ancestor());
  filer.DefineProperty(
      "Active", [this](TReader& r) { SetActive(r.ReadBoolean()); },
      [this](TWriter& w) { w.WriteBoolean(Active()); },
      Active() != (ancestor ? ancestor->Active() : false));
  filer.DefineProperty(
      "AutoCalcFields", [this](TReader& r) { AutoCalcFields = r.ReadBoolean(); },
      [this](TWriter& w) { w.WriteBoolean(AutoCalcFields); },
      AutoCalcFields != (ancestor ? ancestor->AutoCalcFields : true));
  filer.DefineProperty(
      "Filter", [this](TReader& r) { SetFilterText(r.ReadString()); },
      [this](TWriter& w) { w.WriteString(filterText_); },
      filterText_ != (ancestor ? ancestor->filterText_ : std::string()));
  filer.DefineProperty(
      "Filtered", [this](TReader& r) { SetFiltered(r.ReadBoolean()); },
      [this](TWriter& w) { w.WriteBoolean(filtered_); },
      filtered_ != (ancestor ? ancestor->filtered_ : false));
  filer.DefineProperty(
      "FilterOptions",
      [this](TReader& r) {
        const int64_t bits = r.ReadInteger();
        // The range is checked on the signed value, before the cast: -1 cast to a 32-bit unsigned
        // would become 4294967295, a set with bits that belong to no option.
        if (bits < 0 || bits > (foCaseInsensitive | foNoPartialCompare))
          r.Fail("a set holds a member it has not");
        SetFilterOptions(static_cast<unsigned>(bits));
      },
      [this](TWriter& w) { w.WriteInteger(filterOptions_); },
      filterOptions_ != (ancestor ? ancestor->filterOptions_ : 0u));
}

void TDataSet::OpenCursor() {
  DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
  // Must be noted before InternalOpen, which may itself create fields. Afterwards default fields
  // could not be told from persistent ones, and CloseCursor relies on this flag to decide whether
  // to destroy them.
  defaultFields_ = fields_.empty();
  InternalOpen();
  // A fresh serial makes bookmarks from earlier openings fail BookmarkValid. The counter starts at
  // 1, which leaves 0 to mean closed.
  openSerial_ = nextOpenSerial++;
  // Set before the buffers are filled, so that CloseCursor still calls InternalClose when reading
  // the first records fails.
  internalOpenComplete_ = true;
  UpdateBufferCount();
  // Set last, because reading the first record goes through ActivateBuffers, which clears the
  // flag.
  bof_ = true;
}

void TDataSet::CloseCursor() {
  FreeBuffers();
  // Either sign is enough: the cursor may be open although InternalOpen failed half-way, or the
  // opening may have been completed.
  if (IsCursorOpen() || internalOpenComplete_) InternalClose();
  // Default fields belong to one opening, also to one that failed half-way; left behind they
  // would pass for persistent fields at the next opening.
  if (defaultFields_) DestroyFields();
  internalOpenComplete_ = false;
  openSerial_ = 0;
  fieldDefs_.Updated = false;
  indexDefs_.Updated = false;
}

void TDataSet::InternalHandleException(const std::exception& error) {
  ApplicationHandleException(error);
}

// ---------------------------------------------------------------- fields

void TDataSet::AddField(TField* field) {
  fields_.push_back(field);
  field->dataSet_ = this;
}

void TDataSet::RemoveField(TField* field) {
  fields_.erase(std::remove(fields_.begin(), fields_.end(), field), fields_.end());
  field->dataSet_ = nullptr;
}

TField& TDataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount()) DatabaseError("Field index out of range", this);
  return *fields_[static_cast<size_t>(index)];
}

TField* TDataSet::FindField(std::string_view name) const {
  for (TField* f : fields_)
    if (rtl::AnsiSameText(f->FieldName(), name)) return f;
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (!f) DatabaseErrorFmt("Field '%s' not found", name, this);
  return *f;
}

TField* TDataSet::FieldByNumber(int fieldNo) const {
  for (TField* f : fields_)
    if (f->FieldNo() == fieldNo) return f;
  return nullptr;
}

// An unknown name raises an error in FieldByName, so the list holds no null pointers and keeps the
// order of the names.
std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> out;
  for (const std::string& n : SplitFieldNames(names)) out.push_back(&FieldByName(n));
  return out;
}

// One name gives the plain value; several give an array in the order of the names.
rtl::Variant TDataSet::FieldValues(std::string_view names) const {
  const std::vector<TField*> list = GetFieldList(names);
  if (list.size() == 1) return list[0]->Value();
  std::vector<rtl::Variant> values;
  values.reserve(list.size());
  for (TField* f : list) values.push_back(f->Value());
  return rtl::Variant::VarArrayOf(std::move(values));
}

// A single field takes a plain value or an array of one item. The counts are compared before the
// first field is written, so two fields with three values raise an error and change nothing. An
// error from a later SetValue, however, leaves the earlier fields written.
void TDataSet::SetFieldValues(std::string_view names, const rtl::Variant& values) {
  const std::vector<TField*> list = GetFieldList(names);
  if (list.size() == 1 && !values.IsArray()) {
    list[0]->SetValue(values);
    return;
  }
  if (!values.IsArray() || values.ArrayCount() != static_cast<int>(list.size()))
    DatabaseError("Field count and value count differ", this);
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetValue(values.ArrayItem(static_cast<int>(i)));
}

// Builds default fields from the field definitions, passing over hidden ones and types for which
// no field is made. fields_ holds the pointer used for access, while ownedFields_ owns the object.
void TDataSet::CreateFields() {
  fieldDefs_.Update();
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    const TFieldDef& def = fieldDefs_.Items(i);
    if (def.Hidden) continue;
    std::unique_ptr<TField> field = CreateFieldForType(def.DataType, def.Size);
    if (!field) continue;
    field->SetFieldName(def.Name);
    field->Required = def.Required;
    field->ReadOnly = def.ReadOnly;
    field->isDefault_ = true;
    AddField(field.get());
    ownedFields_.push_back(std::move(field));
  }
}

// Only default fields are destroyed; persistent ones stay in fields_. Each is taken out of fields_
// before it is freed, so no dangling pointer remains there.
void TDataSet::DestroyFields() {
  for (auto& f : ownedFields_) RemoveField(f.get());
  ownedFields_.clear();
}

// Ties data fields to their definitions and lays out the other fields one after another in the
// record's calculated area. A slot is one flag byte plus the native size: two fields of 4 and 8
// bytes get offsets 0 and 5, and calcFieldsSize_ ends at 14. With binding false, numbers, offsets
// and size are just reset to zero.
void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  for (TField* f : fields_) {
    f->fieldNo_ = 0;
    f->offset_ = 0;
    if (!binding) continue;
    if (f->FieldKind() == TFieldKind::fkData) {
      fieldDefs_.Update();
      const TFieldDef* def = fieldDefs_.FindDef(f->FieldName());
      if (!def) DatabaseErrorFmt("Field '%s' not found", f->DisplayName(), this);
      // Types must be the same, except that string types may stand for one another, and so may
      // blob types. An ftInteger field over an ftLargeint definition is refused.
      const bool compatible = def->DataType == f->DataType() ||
                              (IsStringType(def->DataType) && IsStringType(f->DataType())) ||
                              (IsBlobType(def->DataType) && IsBlobType(f->DataType()));
      if (!compatible)
        throw EDatabaseError((Name().empty() ? std::string() : Name() + ": ") +
                             "Type mismatch for field '" + f->DisplayName() +
                             "', expecting: " + FieldTypeName(f->DataType()) +
                             " actual: " + FieldTypeName(def->DataType));
      f->fieldNo_ = def->FieldNo;
    } else {
      if (f->IsBlob())
        DatabaseErrorFmt("Field '%s' cannot be a calculated or lookup field", f->DisplayName(),
                         this);
      if (f->FieldKind() == TFieldKind::fkLookup &&
          (!f->LookupDataSet() || f->KeyFields.empty() || f->LookupKeyFields.empty() ||
           f->LookupResultField.empty()))
        DatabaseErrorFmt("Lookup information for field '%s' is incomplete", f->DisplayName(), this);
      // Looking a record up in the dataset being read would compute that record's lookups in
      // turn, without end.
      if (f->FieldKind() == TFieldKind::fkLookup && f->LookupDataSet() == this)
        DatabaseError("Circular datalinks are not allowed", this);
      f->offset_ = calcFieldsSize_;
      calcFieldsSize_ += f->NativeSize() + 1;
    }
  }
}

// Returns false for a null value. A null buffer asks only whether there is a value, so no
// conversion is done for it.
bool TDataSet::GetFieldData(TField* field, void* buffer, bool nativeFormat) {
  if (validatingField_ == field) {
    // The handler of OnValidate reads the value being stored.
    if (!validateBuffer_) return false;
    if (buffer) {
      if (nativeFormat)
        std::memcpy(buffer, validateBuffer_, NativeValueLength(*field, validateBuffer_));
      else
        DataConvert(field, validateBuffer_, buffer, false);
    }
    return true;
  }
  // Only the date and time types have a value form apart from their native one.
  if (nativeFormat || !buffer || !IsDateTimeType(field->DataType()))
    return GetFieldData(field, buffer);
  // Enough for each native date or time form, which takes 4 or 8 bytes.
  char native[16];
  if (!GetFieldData(field, native)) return false;
  DataConvert(field, native, buffer, false);
  return true;
}

void TDataSet::SetFieldData(TField* field, const void* buffer, bool nativeFormat) {
  if (!WriteMode(state_)) DatabaseError("Dataset not in edit or insert mode", this);
  // Read-only binds the user's edits. Search keys, calculated values and filter values are still
  // let through, since lookup and calculated fields could not be filled otherwise.
  if (field->ReadOnly && state_ != TDataSetState::dsSetKey &&
      state_ != TDataSetState::dsCalcFields && state_ != TDataSetState::dsFilter)
    DatabaseErrorFmt("Field '%s' cannot be modified", field->DisplayName());
  // Calculating may write calculated and lookup fields only, so a handler of OnCalcFields cannot
  // alter the stored data of the record being read.
  if (state_ == TDataSetState::dsCalcFields && field->FieldKind() == TFieldKind::fkData)
    DatabaseError("Dataset not in edit or insert mode", this);
  if (nativeFormat || !buffer || !IsDateTimeType(field->DataType())) {
    SetFieldData(field, buffer);
    return;
  }
  char native[16];
  DataConvert(field, buffer, native, true);
  SetFieldData(field, native);
}

// Decides which record a field access reaches. In the filter state it is the candidate being
// tested, in the calculating states the record being computed, and otherwise the active row. A
// null result, as in an empty dataset while browsing, makes the base's field reads return null and
// its writes raise an error.
TRecordBuffer TDataSet::GetActiveRecordBuffer() const {
  switch (state_) {
    case TDataSetState::dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      return ActiveBuffer();
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsInternalCalc:
      return calcBuffer_;
    case TDataSetState::dsFilter:
      return filterBuffer_;
    default:
      return nullptr;
  }
}

TDataSet::TTextRead TDataSet::GetFieldText(TField* field, std::string_view& text,
                                           std::string& converted) {
  // The handler of OnValidate reads the value being stored, which GetFieldData gives.
  if (validatingField_ == field) return TTextRead::NotGiven;
  return ReadFieldText(field, text, converted);
}

TDataSet::TTextRead TDataSet::ReadFieldText(TField*, std::string_view&, std::string&) {
  return TTextRead::NotGiven;
}

bool TDataSet::GetFieldData(TField* field, void* buffer) {
  // The base keeps the calculated and lookup fields; data fields are the derived class's.
  if (field->FieldKind() == TFieldKind::fkData) return false;
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) return false;
  const char* slot = CalcFieldsArea(record) + field->Offset();
  // The first byte of a slot tells whether there is a value, so an area filled with zeros by
  // ClearCalcFields reads as null throughout.
  if (!slot[0]) return false;
  if (buffer) std::memcpy(buffer, slot + 1, NativeValueLength(*field, slot + 1));
  return true;
}

void TDataSet::SetFieldData(TField* field, const void* buffer) {
  if (field->FieldKind() == TFieldKind::fkData)
    DatabaseError("Dataset not in edit or insert mode", this);
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) DatabaseError("Dataset not in edit or insert mode", this);
  char* slot = CalcFieldsArea(record) + field->Offset();
  slot[0] = buffer ? 1 : 0;
  const auto size = static_cast<size_t>(field->NativeSize());
  // The whole slot is zeroed first, because the copy below may be shorter than the slot: without
  // this, a short text stored over a longer one would leave the old tail in the record.
  std::memset(slot + 1, 0, size);
  if (buffer) std::memcpy(slot + 1, buffer, NativeValueLength(*field, buffer));
  FieldDataChanged(field);
}

// Writes made while calculating, filtering or reading new values are not reported as changes;
// otherwise each computed value would run the field's change handling as though the user had typed
// it.
void TDataSet::FieldDataChanged(TField* field) {
  if (state_ == TDataSetState::dsCalcFields || state_ == TDataSetState::dsFilter ||
      state_ == TDataSetState::dsNewValue)
    return;
  DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(field));
}

// Converts between the date-time double, whose whole part counts days from 1899-12-30, and the
// native forms: a 4-byte day number for ftDate, 4 bytes of milliseconds for ftTime, an 8-byte
// double of milliseconds for ftDateTime, and the day and time pair for ftTimeStamp. Other types
// are copied unchanged in both directions.
void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative) {
  constexpr double msPerDay = 86400000.0;
  // A date-time as days since 0001-01-01 (day 1) and milliseconds of the day, the time part
  // taken as the absolute fraction, as the class library reads days before 1899.
  auto toStamp = [&](double v) {
    // A value whose day count no record can hold is refused, never cut into some other day.
    constexpr double kLowest = std::numeric_limits<int32_t>::min() + double(rtl::kDateDelta) + 1;
    constexpr double kHighest = std::numeric_limits<int32_t>::max() - double(rtl::kDateDelta) - 1;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(v >= kLowest && v <= kHighest))
      throw rtl::EConvertError(rtl::FloatToStr(v) + " is not a valid date and time for field '" +
                               field->DisplayName() + "'");
    // For 2.25 this gives day 2 and 21600000 ms. For -1.25 it gives day -1 and also 21600000 ms,
    // since the fraction counts forward from midnight of that day.
    double days = std::trunc(v);
    double ms = std::nearbyint(std::fabs(v - days) * msPerDay);
    // Rounding can reach a full day: 1.9999999999 gives 86400000 ms, which has to become day 2 at
    // 0 ms to keep the time below one day.
    if (ms >= msPerDay) {
      // The time after that day's midnight reached the next calendar day, one day later
      // before 1899-12-30 as after it.
      ms -= msPerDay;
      days += 1;
    }
    return TTimeStampData{static_cast<int32_t>(days + rtl::kDateDelta), static_cast<int32_t>(ms)};
  };
  // The reverse of toStamp: on negative days the time is subtracted, so day -1 with 21600000 ms
  // becomes -1.25 again and not -0.75.
  auto fromStamp = [&](TTimeStampData t) {
    const double d = static_cast<double>(t.Date) - rtl::kDateDelta;
    return d < 0 ? d - t.Time / msPerDay : d + t.Time / msPerDay;
  };
  switch (field->DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
      break;
    default:
      std::memcpy(dest, source, NativeValueLength(*field, source));
      return;
  }
  if (toNative) {
    double v;
    // Copied instead of read through a cast pointer, because the buffers are plain bytes and need
    // not be aligned for a double.
    std::memcpy(&v, source, sizeof v);
    const TTimeStampData t = toStamp(v);
    switch (field->DataType()) {
      case ftDate:
        std::memcpy(dest, &t.Date, 4);
        break;
      case ftTime:
        std::memcpy(dest, &t.Time, 4);
        break;
      case ftDateTime: {
        const double ms = static_cast<double>(t.Date) * msPerDay + t.Time;
        std::memcpy(dest, &ms, 8);
        break;
      }
      default:
        std::memcpy(dest, &t, 8);
    }
  } else {
    double v = 0;
    switch (field->DataType()) {
      case ftDate: {
        int32_t d;
        std::memcpy(&d, source, 4);
        v = static_cast<double>(d) - rtl::kDateDelta;
        break;
      }
      case ftTime: {
        int32_t ms;
        std::memcpy(&ms, source, 4);
        v = ms / msPerDay;
        break;
      }
      case ftDateTime: {
        double ms;
        std::memcpy(&ms, source, 8);
        // floor, unlike truncation, keeps the time part from going negative: -1 ms becomes day -1
        // with 86399999 ms.
        const double days = std::floor(ms / msPerDay);
        // A record read from a damaged file may hold any bytes: a count of days no date has is
        // refused, never cast.
        if (!(days >= std::numeric_limits<int32_t>::min() &&
              days <= std::numeric_limits<int32_t>::max()))
          throw rtl::EConvertError(rtl::FloatToStr(ms) +
                                   " ms is not a valid date and time for field '" +
                                   field->DisplayName() + "'");
        v = fromStamp({static_cast<int32_t>(days), static_cast<int32_t>(ms - days * msPerDay)});
        break;
      }
      default: {
        TTimeStampData t;
        std::memcpy(&t, source, 8);
        v = fromStamp(t);
      }
    }
    std::memcpy(dest, &v, sizeof v);
  }
}

std::unique_ptr<rtl::TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
  return nullptr;
}

void TDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ > 0)
    std::memset(CalcFieldsArea(buffer), 0, static_cast<size_t>(calcFieldsSize_));
}

// With no calculated slots and no handler there is nothing to compute. Otherwise the state is
// restored on both paths, and an error from the handler goes on to the caller.
void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ == 0 && !OnCalcFields) return;
  const TDataSetState saved = SetTempState(TDataSetState::dsCalcFields);
  try {
    CalculateFields(buffer);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // Set before anything else, because in dsCalcFields both the key values read and the results
  // written below go to calcBuffer_.
  calcBuffer_ = buffer;
  ClearCalcFields(buffer);
  for (TField* f : fields_) {
    if (f->FieldKind() != TFieldKind::fkLookup) continue;
    TDataSet* lookup = f->LookupDataSet();
    // A lookup field whose dataset is missing or closed stays null, as ClearCalcFields left it.
    if (!lookup || !lookup->Active()) continue;
    // A chain of lookup fields that leads back to a dataset still looking up its own record
    // would read records for ever; it is refused where it closes.
    if (lookup == this || lookup->lookingUp_)
      DatabaseError("Circular datalinks are not allowed", this);
    const rtl::Variant keys = FieldValues(f->KeyFields);
    // Marks this dataset while another one searches on its behalf. If A looks up in B and B's
    // records look up in A, the computation for B finds A marked and raises the error. The mark is
    // taken off on failure too, or later lookups into this dataset would be refused.
    lookingUp_ = true;
    rtl::Variant value;
    try {
      value = lookup->Lookup(f->LookupKeyFields, keys, f->LookupResultField);
    } catch (...) {
      lookingUp_ = false;
      throw;
    }
    lookingUp_ = false;
    f->SetValue(value);
  }
  // Runs after the lookups, so the handler can use their results.
  if (OnCalcFields) OnCalcFields(*this);
}

// Stops at the first field without a value, in field order. Required fields that are read-only are
// passed over.
void TDataSet::CheckRequiredFields() {
  for (TField* f : fields_)
    if (f->Required && !f->ReadOnly && f->FieldKind() == TFieldKind::fkData && f->IsNull())
      DatabaseErrorFmt("Field '%s' must have a value", f->DisplayName());
}

void TDataSet::InternalPost() {
  CheckRequiredFields();
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // Insert into a dataset with records keeps this flag; an insert into an empty one and Append
  // replace it with the mark for the beginning or the end.
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

// ---------------------------------------------------------------- the window of buffers

void TDataSet::SetBufferCount(int value) {
  // The vector holds one buffer more than the window. This spare sits at index recordCount_ and
  // receives the next record read, so a failed read does not damage a visible row.
  if (value == bufferCount_) return;
  if (value < bufferCount_ && recordCount_ > 0) {
    // The active record must stay inside the smaller window: rows before it are dropped.
    const int delta = activeRecord_ - value + 1;
    // With row 4 active and a new size of 3, delta is 2: rows 0 and 1 are rotated to the back and
    // the active record becomes row 2, the last of the smaller window. The links' first visible
    // rows move by the same amount.
    if (delta > 0) {
      std::rotate(buffers_.begin(), buffers_.begin() + delta, buffers_.end());
      activeRecord_ -= delta;
      // If the cursor stood on a dropped row, its row is marked unknown with -1, so that the next
      // SetCurrentRecord positions it anew.
      if (currentRecord_ >= 0)
        currentRecord_ = currentRecord_ >= delta ? currentRecord_ - delta : -1;
      recordCount_ = std::max(0, recordCount_ - delta);
      for (TDataSource* s : dataSources_)
        for (TDataLink* l : s->dataLinks_) l->firstRecord_ = std::max(0, l->firstRecord_ - delta);
    }
    if (recordCount_ > value) recordCount_ = value;
    if (currentRecord_ >= recordCount_) currentRecord_ = -1;
  }
  const size_t wanted = static_cast<size_t>(value) + 1;
  while (buffers_.size() > wanted) {
    FreeRecordBuffer(buffers_.back());
    buffers_.pop_back();
  }
  while (buffers_.size() < wanted) buffers_.push_back(AllocRecordBuffer());
  const int old = bufferCount_;
  bufferCount_ = value;
  // A larger window is filled from the cursor onwards (at opening: the first records), then
  // with the records before it, so that a grid showing the last record shows those before too.
  if (value > old && (state_ == TDataSetState::dsBrowse || state_ == TDataSetState::dsOpening)) {
    GetNextRecords();
    // Reading backwards is left out during opening, when the window has just been filled from the
    // start.
    if (state_ == TDataSetState::dsBrowse && recordCount_ > 0 && recordCount_ < bufferCount_)
      GetPriorRecords();
  }
}

// The window is as large as the most demanding link asks, and at least one row: links asking for 5
// and 10 rows give 10. Without an open cursor there are no buffers to size.
void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  int count = 1;
  for (TDataSource* s : dataSources_)
    for (TDataLink* l : s->dataLinks_) count = std::max(count, l->BufferCount());
  SetBufferCount(count);
}

void TDataSet::FreeBuffers() {
  for (TRecordBuffer& b : buffers_) FreeRecordBuffer(b);
  buffers_.clear();
  bufferCount_ = 0;
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = eof_ = true;
}

// Forgets the rows but keeps the buffers allocated, ready for the next read. Both end flags set
// together stand for an empty window.
void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = eof_ = true;
}

// Makes buffer 0, which must already hold a record, the sole and active row.
void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = eof_ = false;
}

// Moves the pointer, not the record's bytes, and the buffers between close up: moving index 3 to 0
// turns a b c d into d a b c.
void TDataSet::MoveBuffer(int from, int to) {
  if (from == to) return;
  TRecordBuffer b = buffers_[static_cast<size_t>(from)];
  buffers_.erase(buffers_.begin() + from);
  buffers_.insert(buffers_.begin() + to, b);
}

// Puts the cursor on the record of a window row, unless it is known to stand there already. Rows
// flagged as beginning or end have no stored record to go to, so the cursor goes to that end of
// the data instead.
void TDataSet::SetCurrentRecord(int index) {
  if (currentRecord_ == index) return;
  TRecordBuffer b = buffers_[static_cast<size_t>(index)];
  switch (GetBookmarkFlag(b)) {
    case TBookmarkFlag::bfCurrent:
    case TBookmarkFlag::bfInserted:
      InternalSetToRecord(b);
      break;
    case TBookmarkFlag::bfBOF:
      InternalFirst();
      break;
    case TBookmarkFlag::bfEOF:
      InternalLast();
      break;
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

// Reads the record after the last row into the spare buffer. If the window has room, it grows by
// one. If it is full, the first row becomes the new spare: rows r1 r2 r3 turn into r2 r3 r4.
// activeRecord_ is not adjusted then, so the same index means the following record; MoveBy counts
// on this.
bool TDataSet::GetNextRecord() {
  TGetMode mode = TGetMode::gmNext;
  if (recordCount_ > 0) {
    SetCurrentRecord(recordCount_ - 1);
    if (state_ == TDataSetState::dsInsert && currentRecord_ == activeRecord_ &&
        GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent)
      mode = TGetMode::gmCurrent;
  }
  if (GetRecord(buffers_[static_cast<size_t>(recordCount_)], mode, true) != TGetResult::grOK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0)
    ActivateBuffers();
  else if (recordCount_ < bufferCount_)
    ++recordCount_;
  else
    MoveBuffer(0, recordCount_);
  currentRecord_ = recordCount_ - 1;
  return true;
}

// The counterpart at the front: the record read becomes row 0. While the window grows,
// activeRecord_ rises with it and keeps its record. In a full window the last row becomes the
// spare and the unchanged index now means the record before.
bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  if (GetRecord(buffers_[static_cast<size_t>(recordCount_)], TGetMode::gmPrior, true) !=
      TGetResult::grOK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    MoveBuffer(recordCount_, 0);
    if (recordCount_ < bufferCount_) {
      ++recordCount_;
      ++activeRecord_;
    }
  }
  currentRecord_ = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++n;
  return n;
}

// ---------------------------------------------------------------- navigation

void TDataSet::CheckBrowseMode() {
  // Called ahead of moves and searches to settle a pending edit: a modified record is posted and
  // an untouched one cancelled. If posting fails, the exception also stops the caller's operation.
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode);
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      // Comes before the test of modified_, because linked controls may only now write their
      // contents into the fields.
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case TDataSetState::dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    // The first record activates the window and the rest fill it. With no record, ClearBuffers has
    // left both end flags set.
    if (GetNextRecord()) GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  // Set after reading, since ActivateBuffers clears it. The error path sets it as well and still
  // sends the change, so the controls do not go on showing the old rows.
  bof_ = true;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

// Mirrors First: the window is filled backwards from the end, which leaves the last record as the
// active bottom row.
void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    if (GetPriorRecord()) GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  eof_ = true;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

// Returns how many records were really passed, negative for backward moves. In a full window of 3
// with the bottom row active and one record left, MoveBy(2) scrolls once, fails on the second
// step, sets eof_ and returns 1.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = eof_ = false;
    const int oldRecordCount = recordCount_;
    int scrollCount = 0;
    // Runs on errors too. A window that has grown needs a full redraw; otherwise it is enough to
    // tell the controls by how many rows the contents have shifted, -1 in the example above.
    auto finish = [&] {
      if (recordCount_ != oldRecordCount)
        DataEvent(TDataEvent::deDataSetChange);
      else
        DataEvent(TDataEvent::deDataSetScroll, scrollCount);
    };
    try {
      while (distance > 0) {
        if (activeRecord_ < recordCount_ - 1) {
          ++activeRecord_;
        } else {
          // Has to be worked out before the read, which may raise recordCount_. A window with room
          // grows and does not scroll, so it adds nothing to scrollCount.
          const int shift = recordCount_ < bufferCount_ ? 0 : 1;
          if (GetNextRecord()) {
            scrollCount -= shift;
            if (activeRecord_ < recordCount_ - 1) ++activeRecord_;
          } else {
            eof_ = true;
            break;
          }
        }
        --distance;
        ++result;
      }
      while (distance < 0) {
        if (activeRecord_ > 0) {
          --activeRecord_;
        } else {
          const int shift = recordCount_ < bufferCount_ ? 0 : 1;
          if (GetPriorRecord()) {
            scrollCount += shift;
            if (activeRecord_ > 0) --activeRecord_;
          } else {
            bof_ = true;
            break;
          }
        }
        ++distance;
        --result;
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
    DoAfterScroll();
  }
  return result;
}

// Rebuilds the window around the cursor's record. With rmExact that record must be there, or an
// error is raised. Without it the next record, then the prior one, may take its place, as after a
// deletion; if none can be read the window becomes empty.
void TDataSet::Resync(unsigned mode) {
  TRecordBuffer spare = buffers_[static_cast<size_t>(recordCount_)];
  if (mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(spare, TGetMode::gmCurrent, true) != TGetResult::grOK)
      DatabaseError("Record not found", this);
  } else if (GetRecord(spare, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  // The number of rows wanted above the active one: centred, a window of 10 gets 4, and otherwise
  // the record keeps its former row as far as there are records before it.
  int count = (mode & rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  // Must come before ActivateBuffers, because the record just read lies at the old recordCount_,
  // which that call sets to 1.
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    // Fills the rows below; if the data ends early, the next call uses the remaining room for
    // records above.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  // Puts the cursor on the active row, so that Resync comes back to that record and not to the
  // last one read ahead.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  Fire(AfterRefresh);
}

// ---------------------------------------------------------------- editing

void TDataSet::CheckCanModify() const {
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset", this);
}

// Repeats the operation until it succeeds or the error handler gives up. Without a handler the
// action stays daFail and the original error goes on; daAbort raises EAbort instead, and another
// answer tries again. Errors other than EDatabaseError pass straight through.
void TDataSet::CheckOperation(const std::function<void()>& operation,
                              const TDataSetErrorEvent& event) {
  for (;;) {
    try {
      // Done anew on each attempt, as the handler may have moved the cursor.
      UpdateCursorPos();
      operation();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = TDataAction::daFail;
      if (event) event(*this, e, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) throw rtl::EAbort("Operation aborted");
    }
  }
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // A failure while the new record is being set up undoes the insertion: the state returns to
    // browse and Resync removes the blank row.
    UpdateCursorPos();
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
    Resync(0);
    throw;
  }
  // Values filled in while the record was being set up do not count as a change, so leaving the
  // new record untouched makes CheckBrowseMode cancel it instead of posting it.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  std::string current;
  if (recordCount_ > 0) {
    // Taken before the buffers move. The new row carries the bookmark of the record it is placed
    // in front of, which tells the cursor where the insertion belongs.
    current.resize(static_cast<size_t>(bookmarkSize_));
    GetBookmarkData(ActiveBuffer(), current.data());
  }
  // The spare becomes the active row and the rows from there on move down. In a full window a b c
  // with b active, the result is a, new, b, and c becomes the spare.
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer b = ActiveBuffer();
  InitRecord(b);
  if (recordCount_ == 0)
    SetBookmarkFlag(b, TBookmarkFlag::bfBOF);
  else
    SetBookmarkData(b, current.data());
  if (recordCount_ < bufferCount_) ++recordCount_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer b = buffers_[0];
  InitRecord(b);
  // With this flag, SetCurrentRecord sends the cursor to the end, so GetPriorRecords below reads
  // the last records into the rows above the new one. In a window of 5 with enough records, the
  // new row ends at index 4.
  SetBookmarkFlag(b, TBookmarkFlag::bfEOF);
  recordCount_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  // There is no record to edit in an empty dataset, so editing starts a new one.
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange);
  Fire(AfterEdit);
}

void TDataSet::UpdateRecord() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert &&
      state_ != TDataSetState::dsSetKey)
    DatabaseError("Dataset not in edit or insert mode", this);
  DataEvent(TDataEvent::deUpdateRecord);
}

void TDataSet::Post() {
  // Raises an error when nothing is being edited. In dsSetKey the controls are still asked for
  // their contents, but nothing is stored.
  UpdateRecord();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  Fire(BeforePost);
  // If storing fails, the state is left as it was, so the typed values are kept and the user can
  // correct or cancel them.
  CheckOperation([this] { InternalPost(); }, OnPostError);
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  Fire(BeforeCancel);
  UpdateCursorPos();
  InternalCancel();
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  Fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // A new record is not stored yet, so deleting it means cancelling the insertion. In dsEdit, by
  // contrast, the stored record is deleted and the pending changes are not posted.
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
  DataEvent(TDataEvent::deCheckBrowseMode);
  Fire(BeforeDelete);
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  Fire(AfterDelete);
  DoAfterScroll();
}

void TDataSet::ClearFields() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
    DatabaseError("Dataset not in edit or insert mode", this);
  for (TField* f : fields_)
    if (f->FieldKind() == TFieldKind::fkData && !f->ReadOnly && !f->IsBlob()) f->Clear();
}

namespace {

// An empty value leaves its field as it is, for example with a default set for the new record.
// Values beyond the number of fields are ignored.
void SetValuesInOrder(TDataSet& ds, const std::vector<rtl::Variant>& values) {
  for (size_t i = 0; i < values.size() && static_cast<int>(i) < ds.FieldCount(); ++i)
    if (!values[i].IsEmpty()) ds.Fields(static_cast<int>(i)).SetValue(values[i]);
}

}  // namespace

// If a value is refused or posting fails, the dataset stays in dsInsert with the fields set so
// far, and the caller has to correct or cancel the record.
void TDataSet::InsertRecord(const std::vector<rtl::Variant>& values) {
  Insert();
  SetValuesInOrder(*this, values);
  Post();
}

void TDataSet::AppendRecord(const std::vector<rtl::Variant>& values) {
  Append();
  SetValuesInOrder(*this, values);
  Post();
}

// ---------------------------------------------------------------- bookmarks

std::string TDataSet::BookmarkHeader() const {
  std::string h(kHeaderSize, '\0');
  std::memcpy(h.data(), &openSerial_, kHeaderSize);
  return h;
}

// Rows flagged as inserted, beginning or end stand for no stored record and so have no bookmark.
bool TDataSet::BookmarkAvailable() const {
  return state_ != TDataSetState::dsInactive && recordCount_ > 0 &&
         (state_ == TDataSetState::dsBrowse || state_ == TDataSetState::dsEdit) &&
         GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent;
}

TBookmark TDataSet::GetBookmark() const {
  if (!BookmarkAvailable()) return {};
  return BufferBookmark(ActiveBuffer());
}

TBookmark TDataSet::BufferBookmark(TRecordBuffer buffer) const {
  if (GetBookmarkFlag(buffer) != TBookmarkFlag::bfCurrent) return {};
  std::string bm = BookmarkHeader();
  bm.resize(kHeaderSize + static_cast<size_t>(bookmarkSize_));
  GetBookmarkData(buffer, bm.data() + kHeaderSize);
  return bm;
}

// Compares the size and the opening serial only. Whether the record still exists comes out in
// GotoBookmark, whose exact Resync raises an error if it does not.
bool TDataSet::BookmarkValid(const TBookmark& bookmark) {
  return Active() && IsCursorOpen() && openSerial_ != 0 &&
         bookmark.size() == kHeaderSize + static_cast<size_t>(bookmarkSize_) &&
         bookmark.compare(0, kHeaderSize, BookmarkHeader()) == 0;
}

// Orders by bytes, with empty bookmarks last. Zero means equal bookmarks, but the sign need not
// follow the order of the records.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  if (!BookmarkValid(bookmark)) DatabaseError("Invalid bookmark", this);
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data() + kHeaderSize);
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// ---------------------------------------------------------------- filters and searches

bool TDataSet::RecordMatchesFilter(TRecordBuffer buffer, bool force) {
  // force applies the handler even when filtering is switched off, as FindRecord needs. Without a
  // handler, records match.
  if (!(filtered_ || force) || !onFilterRecord_) return true;
  const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
  // Saved because this can run inside ScanRecords, which has set a filter buffer of its own and
  // goes on using it afterwards.
  TRecordBuffer savedFilter = filterBuffer_;
  filterBuffer_ = buffer;
  bool accept = true;
  try {
    onFilterRecord_(*this, accept);
  } catch (const std::exception& e) {
    // A failing handler does not stop the scan; the record's answer is what it left.
    InternalHandleException(e);
  }
  filterBuffer_ = savedFilter;
  RestoreState(saved);
  return accept;
}

bool TDataSet::ScanRecords(bool fromStart, bool forward, const std::function<bool()>& match,
                           std::string& bookmarkData) {
  // Candidates are read into the spare buffer, so the visible rows stay as they are during the
  // search. On a hit, bookmarkData gets the derived class's bytes without the serial header, ready
  // for InternalGotoBookmark.
  TRecordBuffer scratch = buffers_[static_cast<size_t>(recordCount_)];
  if (fromStart) {
    if (forward)
      InternalFirst();
    else
      InternalLast();
    CursorPosChanged();
  } else {
    CursorPosChanged();
    UpdateCursorPos();
    if (recordCount_ == 0) {
      if (forward)
        InternalFirst();
      else
        InternalLast();
    }
  }
  const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
  TRecordBuffer savedFilter = filterBuffer_;
  filterBuffer_ = scratch;
  bool found = false;
  try {
    while (GetRecord(scratch, forward ? TGetMode::gmNext : TGetMode::gmPrior, false) ==
           TGetResult::grOK) {
      if (match()) {
        bookmarkData.resize(static_cast<size_t>(bookmarkSize_));
        GetBookmarkData(scratch, bookmarkData.data());
        found = true;
        break;
      }
    }
  } catch (...) {
    filterBuffer_ = savedFilter;
    RestoreState(saved);
    CursorPosChanged();
    throw;
  }
  filterBuffer_ = savedFilter;
  RestoreState(saved);
  // The cursor now stands wherever the search ended. Callers must go to the bookmark found or call
  // UpdateCursorPos.
  CursorPosChanged();
  return found;
}

bool TDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  found_ = false;
  std::string data;
  // This must be the buffer that ScanRecords reads into. Both take the one at recordCount_, which
  // does not change in between.
  TRecordBuffer scratch = buffers_[static_cast<size_t>(recordCount_)];
  const bool hit = ScanRecords(
      restart, goForward, [&] { return RecordMatchesFilter(scratch, true); }, data);
  if (hit) {
    InternalGotoBookmark(data.data());
    Resync(rmExact | rmCenter);
    found_ = true;
    DoAfterScroll();
  } else {
    UpdateCursorPos();
  }
  return found_;
}

bool TDataSet::MatchesKeys(const std::vector<TField*>& keys, const rtl::Variant& values,
                           unsigned options) const {
  for (size_t i = 0; i < keys.size(); ++i) {
    const rtl::Variant& want = values.IsArray() ? values.ArrayItem(static_cast<int>(i)) : values;
    TField* f = keys[i];
    const bool fieldNull = f->IsNull();
    const bool wantNull = want.IsNull() || want.IsEmpty();
    if (fieldNull || wantNull) {
      // Null matches null and nothing else; an empty wanted value counts as null here.
      if (fieldNull != wantNull) return false;
      continue;
    }
    if (IsStringType(f->DataType()) || f->DataType() == ftMemo || f->DataType() == ftWideMemo) {
      // Letters typed decomposed (a letter and a combining accent, lead byte 0xCC) are the one
      // letter a text field stores for them.
      std::string have = Composed(f->AsString());
      const std::string w = Composed(want.AsString());
      // The stored text is cut to the wanted length in characters, not bytes: Smithson sought as
      // Smi is compared as Smi.
      if (options & loPartialKey) have = rtl::Utf8Substr(have, 0, rtl::Utf8Length(w));
      if (options & loCaseInsensitive ? !rtl::AnsiSameText(have, w) : have != w) return false;
    } else if (f->DataType() == ftBoolean) {
      if (f->AsBoolean() != want.AsBoolean()) return false;
    } else if (IsWholeNumberType(f->DataType()) && want.IsWholeNumber()) {
      // Compared as integers: past 2^53 neighbouring values are one and the same double.
      if (f->AsLargeInt() != want.AsInt64()) return false;
    } else if ((f->DataType() == ftBCD || f->DataType() == ftFMTBcd) &&
               (want.IsWholeNumber() || want.Type() == rtl::VarType::Currency)) {
      // Exact amounts are compared exactly.
      rtl::Currency w;
      try {
        w = want.AsCurrency();
      } catch (const rtl::EConvertError&) {
        // A wanted value that cannot be converted means no match, not an error that would end the
        // search.
        return false;
      }
      if (f->AsCurrency() != w) return false;
    } else if (IsNumericType(f->DataType()) || f->DataType() == ftDate || f->DataType() == ftTime ||
               f->DataType() == ftDateTime || f->DataType() == ftTimeStamp) {
      double w = 0;
      try {
        w = want.AsDouble();
      } catch (const rtl::EConvertError&) {
        return false;
      }
      const double have = f->DataType() == ftBCD || f->DataType() == ftFMTBcd
                              ? f->AsCurrency().ToDouble()
                              : f->AsFloat();
      if (have != w) return false;
    } else if (f->AsString() != want.AsString()) {
      return false;
    }
  }
  return true;
}

namespace {

// Checks the shape once before the scan, so MatchesKeys can index the values freely. Several
// fields need an array of equal length; one field takes a plain value or an array of one.
std::vector<TField*> KeyList(const TDataSet& ds, std::string_view keyFields,
                             const rtl::Variant& keyValues) {
  std::vector<TField*> keys = ds.GetFieldList(keyFields);
  const size_t n = keyValues.IsArray() ? static_cast<size_t>(keyValues.ArrayCount()) : 1;
  if (keys.empty() || (keys.size() > 1 && n != keys.size()) ||
      (keys.size() == 1 && keyValues.IsArray() && n != 1))
    DatabaseError("Field count and value count differ", &ds);
  return keys;
}

}  // namespace

// Scans from the first record to the first match and shows it in the middle of the window where
// possible. After a miss the window and the active record are unchanged, and only the cursor has
// to be put back.
bool TDataSet::Locate(std::string_view keyFields, const rtl::Variant& keyValues, unsigned options) {
  CheckBrowseMode();
  DoBeforeScroll();
  const std::vector<TField*> keys = KeyList(*this, keyFields, keyValues);
  std::string data;
  const bool hit = ScanRecords(
      true, true, [&] { return MatchesKeys(keys, keyValues, options); }, data);
  if (!hit) {
    UpdateCursorPos();
    return false;
  }
  InternalGotoBookmark(data.data());
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

// Finds a record without moving to it: there are no scroll events and the window stays as it is.
// Without a match the result is Null.
rtl::Variant TDataSet::Lookup(std::string_view keyFields, const rtl::Variant& keyValues,
                              std::string_view resultFields) {
  CheckBrowseMode();
  const std::vector<TField*> keys = KeyList(*this, keyFields, keyValues);
  const std::vector<TField*> results = GetFieldList(resultFields);
  rtl::Variant result = rtl::Variant::Null();
  std::string data;
  ScanRecords(
      true, true,
      [&] {
        if (!MatchesKeys(keys, keyValues, 0)) return false;
        // The values must be taken here, inside the match, because the fields read the found
        // record only while the scan holds it in the filter buffer.
        if (results.size() == 1) {
          result = results[0]->Value();
        } else {
          std::vector<rtl::Variant> values;
          for (TField* f : results) values.push_back(f->Value());
          result = rtl::Variant::VarArrayOf(std::move(values));
        }
        return true;
      },
      data);
  UpdateCursorPos();
  return result;
}

// ---------------------------------------------------------------- data links

void TDataSet::AddDataSource(TDataSource* source) {
  dataSources_.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source),
                     dataSources_.end());
  if (!HasState(csDestroying)) UpdateBufferCount();
}

void TDataSet::DisableControls() {
  // Calls nest, and only the outermost one notes the state with which EnableControls compares.
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = TDataEvent::deDataSetChange;
  }
  ++disableCount_;
}

// A surplus call does nothing. The last of the nested calls sends a state event if the state
// differs, then a single event in place of those held back, provided the dataset was open before
// and is open now.
void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ == 0) {
    if (disableState_ != state_) DataEvent(TDataEvent::deUpdateState);
    if (disableState_ != TDataSetState::dsInactive && state_ != TDataSetState::dsInactive)
      DataEvent(enableEvent_);
  }
}

// Follows the chain from a source to its dataset and on to that dataset's own source. If A has B
// as master and B is to get A, the walk starting at A's source meets B's own link only through
// this test on A, so callers can detect a circle.
bool TDataSet::IsLinkedTo(TDataSource* dataSource) const {
  while (dataSource) {
    TDataSet* ds = dataSource->DataSet();
    if (!ds) break;
    if (ds == this) return true;
    dataSource = ds->GetDataSource();
  }
  return false;
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  if (event == TDataEvent::deFieldChange) {
    auto* field = reinterpret_cast<TField*>(info);
    if (field->FieldKind() == TFieldKind::fkData ||
        field->FieldKind() == TFieldKind::fkInternalCalc)
      modified_ = true;
    // Only data fields trigger a recalculation; a change to a calculated field would otherwise
    // start another round. It comes before Change and the sources, so both see the new calculated
    // values.
    if (state_ != TDataSetState::dsSetKey && calcFieldsSize_ > 0 && AutoCalcFields &&
        field->FieldKind() == TFieldKind::fkData)
      GetCalcFields(ActiveBuffer());
    field->Change();
  }
  if (disableCount_ == 0) {
    for (TDataSource* s : std::vector<TDataSource*>(dataSources_)) s->DataEvent(event, info);
  } else if ((event == TDataEvent::deUpdateState && state_ == TDataSetState::dsInactive) ||
             event == TDataEvent::deLayoutChange) {
    // A closing or a layout change while disabled may leave other fields behind, so EnableControls
    // must announce a new layout and not merely new data.
    enableEvent_ = TDataEvent::deLayoutChange;
  }
}

// ---------------------------------------------------------------- provider operations

int TDataSet::PSExecuteStatement(const std::string&) {
  DatabaseError("SQL not supported", this);
}

void TDataSet::PSExecute() {
  DatabaseError("Execute not supported", this);
}

bool TDataSet::PSUpdateRecord(TUpdateKind kind) {
  if (!OnUpdateRecord) return false;
  // Starts as failed, so a handler that leaves the action alone counts as not having applied the
  // update, just like a missing handler.
  TUpdateAction action = TUpdateAction::uaFail;
  OnUpdateRecord(*this, kind, action);
  return action == TUpdateAction::uaApplied;
}

}  // namespace db
