#include "engine/dataset/DataSet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/core/ValueBuffers.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/EngineErrors.h"
#include "engine/dataset/Sessions.h"
#include "platform/dataset/Filer.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

constexpr double MSecsPerDay = 86400000.0;

bool IsAnsiText(TQorAdvancedFieldType t) {
  return t == aftChar || t == aftString || t == aftGuid;
}
bool IsWideText(TQorAdvancedFieldType t) {
  return t == aftWideChar || t == aftWideString;
}

// UTF-16 units (ended by a zero unit or the size) as UTF-8.
std::string Utf16ToUtf8(const uint8_t* units, size_t maxUnits) {
  std::u32string cps;
  for (size_t i = 0; i < maxUnits; ++i) {
    char16_t u;
    std::memcpy(&u, units + i * 2, 2);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < maxUnits) {
      char16_t low;
      std::memcpy(&low, units + (i + 1) * 2, 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cps.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
        ++i;
        continue;
      }
    }
    cps.push_back(u);
  }
  return rtl::Utf8Encode(cps);
}

// UTF-8 as at most maxUnits UTF-16 units (a pair is never split).
std::u16string Utf8ToUtf16(std::string_view text, size_t maxUnits) {
  std::u16string out;
  for (char32_t cp : rtl::Utf8Decode(text)) {
    if (cp >= 0x10000) {
      if (out.size() + 2 > maxUnits) break;
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      if (out.size() + 1 > maxUnits) break;
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

// The storage type of a number field's native value: the dataset layer's integer and real types
// hold wider values than some columns (a SHORTINT, BYTE or CARDINAL column, the narrow
// autoincrements, a SINGLE); bftUnknown for every other field.
TQorBaseFieldType NativeNumberType(db::TFieldType type) {
  switch (type) {
    case db::ftSmallint:
      return bftSignedInt16;
    case db::ftWord:
      return bftUnsignedInt16;
    case db::ftInteger:
    case db::ftAutoInc:
      return bftSignedInt32;
    case db::ftLargeint:
      return bftSignedInt64;
    case db::ftFloat:
    case db::ftCurrency:
      return bftDouble;
    default:
      return bftUnknown;
  }
}

// A number the column cannot hold is refused (40807, naming the value, the column and its
// type) before the record takes its low bytes or, for a SINGLE, an infinity.
void CheckNumberFitsColumn(const db::TField& field, const void* buffer, const TQorFieldDef& def) {
  const TQorBaseFieldType native = NativeNumberType(field.DataType());
  if (native == bftUnknown || native == def.BaseFieldType) return;
  TQorVariant value;
  value.SetData(buffer, DataSizeOfBaseType(native, 0), native, true);
  value.CheckFitsField(def.BaseFieldType, def.Name);
  if (def.BaseFieldType == bftSingle) {
    double v = 0;
    std::memcpy(&v, buffer, sizeof v);
    if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
      throw EQorException(err::FieldValueOutOfRange, msg::FieldValueOutOfRange,
                          {rtl::FloatToStr(v), def.Name, BaseFieldTypeToSQLName(bftSingle)});
  }
}

// A var-bytes value keeps its two-byte length in the column's own bytes, which leaves one byte
// fewer than the column's size for the value: a longer value is refused rather than stored
// with its last byte lost.
void CheckVarBytesFitColumn(const void* buffer, const TQorFieldDef& def) {
  uint16_t length = 0;
  std::memcpy(&length, buffer, sizeof length);
  const int32_t room = std::max(def.MemoryDataSize - 2, 0);
  if (length <= room) return;
  throw EQorException(err::ValueTooLong,
                      "The value of field '%s' (%d bytes) does not fit in %d bytes",
                      {def.Name, static_cast<int32_t>(length), room});
}

// A date or time stamp written into a record through a field is refused (40002) when its day is
// before 0001-01-01 or after 9999-12-31, as SQL refuses it, instead of being kept as a date no
// reader shows. The buffer is the field's native one.
void CheckDayFitsColumn(const db::TField& field, const void* buffer) {
  constexpr int64_t kFirstDay = 1, kLastDay = 3652059;
  int64_t day = kFirstDay;
  switch (field.DataType()) {
    case db::ftDate:
    case db::ftTimeStamp: {
      int32_t d = 0;
      std::memcpy(&d, buffer, sizeof d);
      day = d;
      break;
    }
    case db::ftDateTime: {
      double ms = 0;
      std::memcpy(&ms, buffer, sizeof ms);
      const double days = std::floor(ms / MSecsPerDay);
      if (!(days >= double(kFirstDay) && days <= double(kLastDay)))
        day = days < double(kFirstDay) ? kFirstDay - 1 : kLastDay + 1;
      else
        day = static_cast<int64_t>(days);
      break;
    }
    default:
      return;
  }
  if (day >= kFirstDay && day <= kLastDay) return;
  throw EQorException(err::DateTimeOutOfRange, msg::DateTimeOutOfRange,
                      {double(day) - rtl::kDateDelta});
}

}  // namespace

TQorDataSet::TQorDataSet(db::TComponent* owner) : db::TDataSet(owner) {}

TQorDataSet::~TQorDataSet() {
  Destroying();
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the cursor is freed below in any case.
  }
  FreeEditCopy();
  FreeKeyBuffers();
  DestroyHandle();
}

// ---- properties ----

void TQorDataSet::SetDatabaseName(const std::string& value) {
  if (HasState(db::csReading)) {
    databaseName_ = value;
  } else if (value != databaseName_) {
    CheckInactive();
    if (dbFlags_ != 0) db::DatabaseError("Cannot perform this operation on an open database", this);
    databaseName_ = value;
    DataEvent(db::TDataEvent::dePropertyChange);
  }
  inMemory_ = rtl::AnsiSameText(databaseName_, "MEMORY");
}

void TQorDataSet::DefinePublished(db::TFiler& filer) {
  db::TDataSet::DefinePublished(filer);
  const auto* ancestor = dynamic_cast<const TQorDataSet*>(filer.Ancestor());
  filer.DefineProperty(
      "DatabaseName", [this](db::TReader& r) { SetDatabaseName(r.ReadString()); },
      [this](db::TWriter& w) { w.WriteString(databaseName_); },
      databaseName_ != (ancestor ? ancestor->databaseName_ : std::string()));
  filer.DefineProperty(
      "SessionName", [this](db::TReader& r) { SetSessionName(r.ReadString()); },
      [this](db::TWriter& w) { w.WriteString(sessionName_); },
      sessionName_ != (ancestor ? ancestor->sessionName_ : std::string()));
  filer.DefineProperty(
      "InMemory", [this](db::TReader& r) { SetInMemory(r.ReadBoolean()); },
      [this](db::TWriter& w) { w.WriteBoolean(inMemory_); },
      // Written when the name does not tell it (or it differs from the ancestor's), after the
      // name, so that a query read back writes the same.
      inMemory_ != rtl::AnsiSameText(databaseName_, "MEMORY") ||
          (ancestor && inMemory_ != ancestor->inMemory_));
  filer.DefineProperty(
      "ReadOnly", [this](db::TReader& r) { SetReadOnly(r.ReadBoolean()); },
      [this](db::TWriter& w) { w.WriteBoolean(readOnly_); },
      readOnly_ != (ancestor ? ancestor->readOnly_ : false));
  filer.DefineProperty(
      "CurrentVersion", [](db::TReader& r) { r.ReadString(); }, nullptr, false);
}

void TQorDataSet::SetSessionName(const std::string& value) {
  CheckInactive();
  sessionName_ = value;
  DataEvent(db::TDataEvent::dePropertyChange);
}

void TQorDataSet::SetInMemory(bool value) {
  CheckInactive();
  inMemory_ = value;
  if (value) SetDatabaseName("MEMORY");
}

void TQorDataSet::SetReadOnly(bool value) {
  CheckInactive();
  readOnly_ = value;
}

void TQorDataSet::SetActive(bool value) {
  using S = db::TDataSetState;
  if (!value && (State() == S::dsEdit || State() == S::dsInsert) && !HasState(db::csLoading)) {
    try {
      InternalCancel();
    } catch (...) {
      // The record goes with the closing all the same; a refused cancel must not keep the
      // dataset open.
    }
  }
  db::TDataSet::SetActive(value);
}

// ---- database reasons ----

void TQorDataSet::SetDBFlag(TQorDBFlag flag, bool value) {
  const uint16_t bit = uint16_t(1u << flag);
  if (value == ((dbFlags_ & bit) != 0)) return;
  if (value) {
    if (dbFlags_ == 0) AttachDatabase();
    dbFlags_ |= bit;
  } else {
    dbFlags_ &= uint16_t(~bit);
    if (dbFlags_ == 0) ReleaseDatabase();
  }
}

void TQorDataSet::AttachDatabase() {
  EnsureDatabaseSession();
  database_ = OpenDatabase();
  database_->AddDataSet(this);
}

void TQorDataSet::EnsureDatabaseSession() {
  if (sessionName_.empty() || databaseName_.empty()) return;
  TQorSession* named = SessionList().FindSession(sessionName_);
  if (named == nullptr || named->FindDatabase(databaseName_) != nullptr) return;
  TQorSession& fallback = DefaultSession();
  if (named == &fallback) return;
  if (TQorDatabase* stray = fallback.FindDatabase(databaseName_)) stray->BindToNamedSession();
}

TQorSession* TQorDataSet::DBSession() const {
  if (database_ != nullptr && database_->Session() != nullptr) return database_->Session();
  if (TQorSession* named = SessionList().FindSession(sessionName_)) return named;
  return &DefaultSession();
}

TQorDatabase* TQorDataSet::OpenDatabase() {
  return SessionList().GetSessionByName(sessionName_)->DoOpenDatabase(databaseName_, Owner());
}

void TQorDataSet::CloseDatabase(TQorDatabase* database) {
  if (database != nullptr && database->Session() != nullptr)
    database->Session()->CloseDatabase(database);
}

void TQorDataSet::GetDatabaseNameList(std::vector<std::string>& list) const {
  list.clear();
  DBSession()->GetDatabaseNames(list);
}

void TQorDataSet::SetSQLFilter(TQorExpression* filterExpr, TQorAO* parentQueryAO,
                               TQorCursor* parentCursor) {
  Cursor(err::DataSetSQLFilterNoCursor).SetSQLFilter(filterExpr, parentQueryAO, parentCursor);
}

void TQorDataSet::ApplyProjection(const std::vector<std::string>& fieldNamesList,
                                  const std::vector<std::string>& aliasList) {
  TQorCursor& cursor = Cursor(err::DataSetProjectionNoCursor);
  CheckBrowseMode();
  {
    // The cursor empties its visible list before it checks the names: a refused list leaves
    // the open dataset's fields as they were.
    TQorFieldDefs visible;
    visible.Assign(cursor.VisibleFieldDefs);
    std::vector<int32_t> references;  // Assign does not carry them
    for (int32_t i = 0; i < visible.Count(); ++i)
      references.push_back(cursor.VisibleFieldDefs.GetDef(i).FieldNoReference);
    try {
      cursor.ApplyProjection(fieldNamesList, aliasList);
    } catch (...) {
      cursor.VisibleFieldDefs.Assign(visible);
      for (int32_t i = 0; i < visible.Count(); ++i)
        cursor.VisibleFieldDefs.GetDef(i).FieldNoReference = references[size_t(i)];
      throw;
    }
  }
  cursor.FSettingProjection = true;
  // The cursor goes through the closing as a cursor handed in from outside, so that it
  // survives; another reason keeps the database attached meanwhile.
  TQorCursor* const keptExternal = externalHandle_;
  SetDBFlag(dbfFieldList, true);
  auto reopen = [&] {
    externalHandle_ = &cursor;
    Close();
    externalHandle_ = &cursor;
    Open();
    externalHandle_ = keptExternal;
  };
  try {
    try {
      reopen();
    } catch (...) {
      cursor.FSettingProjection = false;
      cursor.InternalInitFieldDefs();  // every field visible again
      reopen();
      throw;
    }
  } catch (...) {
    externalHandle_ = keptExternal;
    SetDBFlag(dbfFieldList, false);
    throw;
  }
  if (database_ != nullptr) cursor.Session = database_->Handle();
  SetDBFlag(dbfFieldList, false);
}

void TQorDataSet::ReleaseDatabase() {
  if (!database_) return;
  TQorDatabase* database = database_;
  database_ = nullptr;
  TQorSession* session = database->Session();
  session->LockSession();
  try {
    database->RemoveDataSet(this);
    session->CloseDatabase(database);
  } catch (...) {
    session->UnlockSession();
    throw;
  }
  session->UnlockSession();
}

// ---- cursor ----

TQorCursor& TQorDataSet::Cursor(TQorError code) const {
  if (!handle_) throw EQorException(code, msg::NilPointerOccured);
  return *handle_;
}

void TQorDataSet::DestroyHandle() {
  columnsJustRead_ = nullptr;
  if (handle_ && handle_ == externalHandle_) {
    handle_ = nullptr;
    externalHandle_ = nullptr;
    return;
  }
  if (handle_ != nullptr) handle_->FSettingProjection = false;
  handle_ = nullptr;
  owned_.reset();
}

void TQorDataSet::CheckCursorError() {
  if (!handle_ || handle_->ErrorCode == 0) return;
  const int32_t code = handle_->ErrorCode;
  const std::string message = handle_->ErrorMessage;
  handle_->ErrorCode = 0;
  handle_->ErrorMessage.clear();
  RaiseEngineError(code, message);
}

void TQorDataSet::OpenCursor() {
  if (databaseName_.empty()) db::DatabaseError("DatabaseName property is blank", this);
  SetDBFlag(dbfOpened, true);
  try {
    if (!handle_) {
      if (externalHandle_) {
        handle_ = externalHandle_;
      } else {
        owned_ = CreateHandle();
        handle_ = owned_.get();
      }
    }
    if (!handle_) throw EQorException(err::DataSetNoHandle, msg::ErrorCreatingTableHandle);
    db::TDataSet::OpenCursor();
    columnsJustRead_ = nullptr;
  } catch (...) {
    columnsJustRead_ = nullptr;
    // The record buffers of a failed open go while the cursor that made them is still there.
    try {
      db::TDataSet::CloseCursor();
    } catch (...) {
    }
    DestroyHandle();
    SetDBFlag(dbfOpened, false);
    throw;
  }
}

void TQorDataSet::CloseCursor() {
  db::TDataSet::CloseCursor();
  if (handle_) DestroyHandle();
  SetDBFlag(dbfOpened, false);
}

void TQorDataSet::InternalOpen() {
  if (!handle_) return;
  SetBookmarkSize(BookmarkDataSize);
  FieldDefs().Updated = false;
  FieldDefs().Update();
  UpdateIndexFieldMap();
  FreeEditCopy();
  for (int i = 0; i < FieldDefs().Count(); ++i)
    if (FieldDefs().Items(i).DataType == db::ftGuid) FieldDefs().Items(i).Size = 38;
  if (DefaultFields()) CreateFields();
  BindFields(true);
  handle_->Dataset = this;
  if (CalcFieldsSize() > 0)
    handle_->RecordBufferSize = handle_->CalculatedFieldsOffset + CalcFieldsSize();
  // As when filtering is switched on while open: a filter without a text is the handler's
  // alone, and the handler takes part beside a text.
  if (Filtered())
    ActivateFilters();
  else
    DeactivateFilters();
  FreeKeyBuffers();  // none made before this open's layout
  handle_->ResetRange();
  AfterOpenCursor();
}

void TQorDataSet::InternalClose() {
  FreeEditCopy();
  FreeKeyBuffers();
  BindFields(false);
  DestroyFields();
  if (restructureFieldsDue_) {
    // The restructure copy keeps the definitions of the closed table: they move there.
    restructureFieldDefs_.Swap(advFieldDefs_);
    restructureFieldsDue_ = false;
  }
  advFieldDefs_.Clear();
  engineFieldDefs_.Clear();
  advIndexDefs_.Clear();
  engineIndexDefs_.Clear();
  indexFieldMap_.clear();
  keySize_ = 0;
}

void TQorDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  if (handle_) InitFieldDefsFrom(*handle_);
}

void TQorDataSet::InitFieldDefsFrom(TQorCursor& cursor) {
  TakeRestructureFieldDefs();  // a second read that fails part way leaves the first copy
  if (&cursor != columnsJustRead_) cursor.InternalInitFieldDefs();
  columnsJustRead_ = nullptr;
  engineFieldDefs_.Assign(cursor.VisibleFieldDefs);
  EngineDefsToFieldDefs(engineFieldDefs_, cursor.ConstraintDefs, FieldDefs());
  EngineDefsToAdvFieldDefs(engineFieldDefs_, cursor.FieldDefs, cursor.ConstraintDefs,
                           advFieldDefs_);
  restructureFieldsDue_ = true;
}

void TQorDataSet::UpdateIndexFieldMap() {
  indexFieldMap_.clear();
  keySize_ = 0;
  if (!handle_ || handle_->IndexName().empty()) return;
  const TQorIndexDef* index = handle_->IndexDefs.GetIndexDefByName(handle_->IndexName());
  if (!index)
    throw EQorException(err::DataSetIndexNotFound, msg::CannotFindIndex, {handle_->IndexName()});
  const TQorFieldDefs& shown = handle_->VisibleFieldDefs;
  for (int32_t c = 0; c < index->ColumnCount(); ++c) {
    const std::string& name = index->GetIndexColumn(c).FieldName;
    int32_t no = shown.GetDefNumberByName(name);
    // A projection may show the column under an alias. A read-only result (a query's, ordered
    // by a column its select list leaves out) may not show it at all: the key then covers the
    // columns shown before it.
    const int32_t physical = handle_->FieldDefs.GetDefNumberByName(name);
    if (physical >= 0 && (no < 0 || shown.GetDef(no).FieldNoReference != physical)) {
      no = -1;
      for (int32_t i = 0; i < shown.Count() && no < 0; ++i)
        if (shown.GetDef(i).FieldNoReference == physical) no = i;
      if (no < 0 && handle_->ReadOnly) break;
    }
    if (no < 0) throw EQorException(err::DataSetIndexNotFound, msg::CannotFindIndex, {name});
    indexFieldMap_.push_back(static_cast<uint16_t>(no + 1));
    keySize_ += handle_->VisibleFieldDefs.GetDef(no).MemoryDataSize;
  }
}

bool TQorDataSet::GetIsIndexField(db::TField* field) {
  return field && field->FieldNo() > 0 &&
         std::find(indexFieldMap_.begin(), indexFieldMap_.end(), field->FieldNo()) !=
             indexFieldMap_.end();
}

void TQorDataSet::FreeEditCopy() {
  if (!editRecordBuffer_) return;
  if (handle_)
    handle_->FreeRecordBuffer(editRecordBuffer_);
  else
    EngineMemoryManager().FreeAndNillMem(editRecordBuffer_);
  editRecordBuffer_ = nullptr;
}

uint8_t* TQorDataSet::KeyBufferAt(TQorKeyIndex index) const {
  uint8_t*& key = keyBuffers_[index];
  if (key == nullptr && handle_ != nullptr) {
    key = handle_->AllocateKeyRecordBuffer();
    handle_->InternalInitKeyBuffer(key);
  }
  return key;
}

void TQorDataSet::FreeKeyBuffers() {
  for (auto& key : keyBuffers_) {
    if (!key) continue;
    if (handle_)
      handle_->FreeRecordBuffer(key);
    else
      EngineMemoryManager().FreeAndNillMem(key);
    key = nullptr;
  }
}

// ---- record buffers ----

db::TRecordBuffer TQorDataSet::AllocRecordBuffer() {
  return reinterpret_cast<db::TRecordBuffer>(
      Cursor(err::DataSetAllocNoCursor).AllocateRecordBuffer());
}

void TQorDataSet::FreeRecordBuffer(db::TRecordBuffer& buffer) {
  auto* bytes = reinterpret_cast<uint8_t*>(buffer);
  TQorCursor& cursor = Cursor(err::DataSetFreeNoCursor);
  // The cursor points at the dataset's buffers; closing the table after them must not read
  // the one freed here.
  if (cursor.CurrentRecordBuffer == bytes) cursor.CurrentRecordBuffer = nullptr;
  cursor.FreeRecordBuffer(bytes);
  buffer = nullptr;
}

int TQorDataSet::GetRecordSize() const {
  return Cursor(err::DataSetRecordSizeNoCursor).RecordSize - 7;
}

char* TQorDataSet::CalcFieldsArea(db::TRecordBuffer buffer) const {
  return buffer + Cursor(err::DataSetRecordSizeNoCursor).CalculatedFieldsOffset;
}

db::TGetResult TQorDataSet::GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) {
  TQorCursor& cursor = Cursor(err::DataSetGetRecordNoCursor);
  cursor.CurrentRecordBuffer = reinterpret_cast<uint8_t*>(buffer);
  const TQorGetRecordMode engineMode = mode == db::TGetMode::gmNext    ? grmNext
                                       : mode == db::TGetMode::gmPrior ? grmPrior
                                                                       : grmCurrent;
  // A step reads into another buffer of the window than the one holding the record it starts
  // from: the cursor is shown that one, so that a step from a record another session deleted
  // goes on from its key.
  const bool stood = engineMode != grmCurrent && stood_ != buffer && HoldsRecordBuffer(stood_);
  cursor.StoodRecordBuffer = stood ? reinterpret_cast<const uint8_t*>(stood_) : nullptr;
  struct TForget {
    TQorCursor& c;
    ~TForget() { c.StoodRecordBuffer = nullptr; }
  } forget{cursor};
  switch (cursor.GetRecordBuffer(engineMode)) {
    case grrOK: {
      stood_ = buffer;
      const TQorPageItemID id = cursor.CurrentRecordID;
      SetBookmarkData(buffer, &id);
      SetBookmarkFlag(buffer, db::TBookmarkFlag::bfCurrent);
      ClearCalcFields(buffer);
      GetCalcFields(buffer);
      return db::TGetResult::grOK;
    }
    case grrBOF:
      return db::TGetResult::grBOF;
    case grrEOF:
      return db::TGetResult::grEOF;
    default:
      if (doCheck)
        throw EQorException(err::DataSetCannotRetrieveRecord, msg::DatasetCannotRetrieveRecord);
      return db::TGetResult::grError;
  }
}

TQorPageItemID TQorDataSet::RecordIDOf(db::TRecordBuffer buffer) const {
  TQorPageItemID id{TQorPageNo::None, 0};
  GetBookmarkData(buffer, &id);
  return id;
}

void TQorDataSet::GetBookmarkData(db::TRecordBuffer buffer, void* data) const {
  const int32_t offset = Cursor(err::DataSetBookmarkNoCursor).BookmarkOffset;
  std::memcpy(data, buffer + offset, BookmarkDataSize);
}

void TQorDataSet::SetBookmarkData(db::TRecordBuffer buffer, const void* data) {
  if (!data) return;
  const int32_t offset = Cursor(err::DataSetBookmarkNoCursor).BookmarkOffset;
  std::memcpy(buffer + offset, data, BookmarkDataSize);
}

db::TBookmarkFlag TQorDataSet::GetBookmarkFlag(db::TRecordBuffer buffer) const {
  const auto value =
      static_cast<uint8_t>(buffer[Cursor(err::DataSetBookmarkNoCursor).BookmarkOffset + 6]);
  return value <= 3 ? static_cast<db::TBookmarkFlag>(value) : db::TBookmarkFlag::bfCurrent;
}

void TQorDataSet::SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) {
  const auto value = static_cast<uint8_t>(flag);
  if (value > 3) return;
  buffer[Cursor(err::DataSetBookmarkNoCursor).BookmarkOffset + 6] = static_cast<char>(value);
}

void TQorDataSet::InitRecord(db::TRecordBuffer buffer) {
  db::TDataSet::InitRecord(buffer);
  SetBookmarkFlag(buffer, db::TBookmarkFlag::bfInserted);
  const TQorPageItemID none{TQorPageNo::None, 0xFFFF};
  SetBookmarkData(buffer, &none);
}

void TQorDataSet::InternalInitRecord(db::TRecordBuffer buffer) {
  Cursor(err::DataSetInitRecordNoCursor)
      .InternalInitRecord(reinterpret_cast<uint8_t*>(buffer), true);
}

void TQorDataSet::InternalFirst() {
  Cursor(err::DataSetFirstNoCursor).InternalFirst();
  stood_ = nullptr;
}
void TQorDataSet::InternalLast() {
  Cursor(err::DataSetLastNoCursor).InternalLast();
  stood_ = nullptr;
}

void TQorDataSet::InternalGotoBookmark(const void* data) {
  TQorCursor& cursor = Cursor(err::DataSetBookmarkNoCursor);
  std::memcpy(&cursor.CurrentRecordID, data, BookmarkDataSize);
  cursor.FirstPosition = false;
  cursor.LastPosition = false;
  stood_ = nullptr;
}

void TQorDataSet::InternalSetToRecord(db::TRecordBuffer buffer) {
  TQorPageItemID id = RecordIDOf(buffer);
  InternalGotoBookmark(&id);
  stood_ = buffer;
}

int TQorDataSet::CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  if (a.size() < BookmarkDataSize || b.size() < BookmarkDataSize || !handle_)
    return db::TDataSet::CompareBookmarks(a, b);
  TQorPageItemID ida{}, idb{};
  std::memcpy(&ida, a.data() + a.size() - BookmarkDataSize, BookmarkDataSize);
  std::memcpy(&idb, b.data() + b.size() - BookmarkDataSize, BookmarkDataSize);
  const int32_t order = handle_->CompareRecordsOrder(ida, idb);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool TQorDataSet::BookmarkValid(const db::TBookmark& bookmark) {
  if (!handle_ || bookmark.empty() || !db::TDataSet::BookmarkValid(bookmark)) return false;
  CursorPosChanged();
  auto saved = handle_->SavePosition();
  uint8_t* savedBuffer = handle_->CurrentRecordBuffer;
  uint8_t* scratch = handle_->AllocateRecordBuffer();
  bool ok = false;
  try {
    std::memcpy(&handle_->CurrentRecordID, bookmark.data() + bookmark.size() - BookmarkDataSize,
                BookmarkDataSize);
    handle_->FirstPosition = handle_->LastPosition = false;
    handle_->CurrentRecordBuffer = scratch;
    ok = handle_->GetRecordBuffer(grmCurrent) == grrOK;
  } catch (...) {
    ok = false;
  }
  handle_->CurrentRecordBuffer = savedBuffer;
  handle_->RestorePosition(*saved);
  handle_->FreeRecordBuffer(scratch);
  return ok;
}

int TQorDataSet::GetRecordCount() const {
  if (!handle_) return 0;
  return static_cast<int>(std::min<int64_t>(handle_->GetRecordCount(), INT32_MAX));
}

int TQorDataSet::GetRecNo() const {
  if (State() == db::TDataSetState::dsInsert) return -1;
  TQorCursor& cursor = Cursor(err::DataSetGetRecNoNoCursor);
  db::TRecordBuffer buffer =
      State() == db::TDataSetState::dsCalcFields ? CalcBuffer() : GetActiveRecordBuffer();
  // A buffer that holds no stored record (a cancelled insert, while the views hear of the
  // cancel before the buffers are read again) has no number.
  if (!buffer || GetBookmarkFlag(buffer) != db::TBookmarkFlag::bfCurrent) return -1;
  auto saved = cursor.SavePosition();
  cursor.FirstPosition = cursor.LastPosition = false;
  cursor.CurrentRecordID = RecordIDOf(buffer);
  int64_t recNo = -1;
  try {
    recNo = cursor.GetRecNo();
  } catch (...) {
    cursor.RestorePosition(*saved);
    throw;
  }
  cursor.RestorePosition(*saved);
  return static_cast<int>(std::min<int64_t>(recNo, INT32_MAX));
}

void TQorDataSet::SetRecNoValue(int value) {
  TQorCursor& cursor = Cursor(err::DataSetSetRecNoNoCursor);
  CheckBrowseMode();
  DoBeforeScroll();
  cursor.SetRecNo(value);
  Resync(db::rmCenter);
  DoAfterScroll();
}

bool TQorDataSet::GetCurrentRecord(db::TRecordBuffer buffer) {
  if (!handle_ || IsEmpty() || !GetActiveRecordBuffer()) return false;
  if (GetBookmarkFlag(GetActiveRecordBuffer()) != db::TBookmarkFlag::bfCurrent) return false;
  UpdateCursorPos();
  handle_->CurrentRecordBuffer = reinterpret_cast<uint8_t*>(buffer);
  return handle_->GetRecordBuffer(grmCurrent) == grrOK;
}

// ---- editing ----

void TQorDataSet::InternalInsert() {
  if (readOnly_) return;
  Cursor(err::DataSetEditNoCursor).InternalInsert();
  CheckCursorError();
}

void TQorDataSet::InternalEdit() {
  if (readOnly_) return;
  TQorCursor& cursor = Cursor(err::DataSetEditNoCursor);
  db::TRecordBuffer active = GetActiveRecordBuffer();
  if (!active) return;
  FreeEditCopy();
  editRecordBuffer_ = cursor.AllocateRecordBuffer();
  std::memcpy(editRecordBuffer_, active, static_cast<size_t>(cursor.RecordSize));
  cursor.CurrentRecordBuffer = reinterpret_cast<uint8_t*>(active);
  try {
    cursor.InternalEdit();
    CheckCursorError();
  } catch (...) {
    FreeEditCopy();
    throw;
  }
}

void TQorDataSet::InternalPost() {
  db::TDataSet::InternalPost();
  if (!handle_) throw EQorException(err::DataSetPostNotOpened, msg::DatasetNotOpened);
  const bool inserting = State() == db::TDataSetState::dsInsert;
  if (!inserting && State() != db::TDataSetState::dsEdit)
    throw EQorException(err::DataSetPostWrongState, msg::DatasetNotInInsertOrEdit);
  if (readOnly_) throw EQorException(err::DataSetPostReadOnly, msg::DatasetReadOnly);
  handle_->CurrentRecordBuffer = reinterpret_cast<uint8_t*>(ActiveBuffer());
  handle_->EditRecordBuffer = inserting ? nullptr : editRecordBuffer_;
  handle_->InternalPost(inserting);
  handle_->EditRecordBuffer = nullptr;
  if (handle_->ErrorCode == 0 && !inserting) FreeEditCopy();
  CheckCursorError();
}

void TQorDataSet::InternalAddRecord(db::TRecordBuffer buffer, bool /*append*/) {
  if (!handle_) throw EQorException(err::DataSetAddNotOpened, msg::DatasetNotOpened);
  if (State() != db::TDataSetState::dsInsert)
    throw EQorException(err::DataSetAddWrongState, msg::DatasetNotInInsertOrEdit);
  if (readOnly_) throw EQorException(err::DataSetAddReadOnly, msg::DatasetReadOnly);
  handle_->CurrentRecordBuffer = reinterpret_cast<uint8_t*>(buffer);
  handle_->InternalPost(true);
  CheckCursorError();
}

void TQorDataSet::InternalCancel() {
  FreeEditCopy();
  if (!handle_) return;
  handle_->CurrentRecordBuffer = reinterpret_cast<uint8_t*>(ActiveBuffer());
  handle_->InternalCancel(State() == db::TDataSetState::dsInsert);
  CheckCursorError();
}

void TQorDataSet::InternalDelete() {
  if (!handle_) throw EQorException(err::DataSetDeleteNotOpened, msg::DatasetNotOpened);
  if (readOnly_) throw EQorException(err::DataSetDeleteReadOnly, msg::DatasetReadOnly);
  db::TRecordBuffer active = GetActiveRecordBuffer();
  if (!active) return;
  handle_->CurrentRecordBuffer = reinterpret_cast<uint8_t*>(active);
  handle_->InternalDelete();
  CheckCursorError();
}

// ---- field data ----

db::TRecordBuffer TQorDataSet::GetActiveRecordBuffer() const {
  switch (State()) {
    case db::TDataSetState::dsOldValue:
      return reinterpret_cast<db::TRecordBuffer>(editRecordBuffer_);
    case db::TDataSetState::dsSetKey:
      return reinterpret_cast<db::TRecordBuffer>(handle_ ? handle_->KeyBuffer : nullptr);
    default:
      return db::TDataSet::GetActiveRecordBuffer();
  }
}

namespace {
// The first `chars` characters of a UTF-8 text. A field made on a form keeps its size when its
// column is made wider: it reads what it can hold, never a character cut in half.
std::string_view FirstChars(std::string_view text, size_t chars) {
  if (text.size() <= chars) return text;  // fewer bytes than characters asked for
  return text.substr(0, rtl::Utf8Substr(text, 0, chars).size());
}

// A field's UTF-8 text into the dataset layer's buffer of `native` bytes (not 0), cut to fit
// before its closing zero.
void PutText(void* buffer, size_t native, const char* text, size_t length) {
  const size_t n = std::min(length, native - 1);
  std::memcpy(buffer, text, n);
  static_cast<char*>(buffer)[n] = 0;
}

// The length of the text in the first `size` bytes of p (up to its first zero byte, or all of
// them) and whether that text is plain ASCII, found in one pass eight bytes at a time.
size_t AnsiTextLength(const char* p, size_t size, bool& ascii) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  uint64_t high = 0;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    // The lowest marked byte is the first zero (bytes are read least significant first).
    const uint64_t zeros = (word - kOnes) & ~word & kHigh;
    if (zeros != 0) {
      const unsigned bits = static_cast<unsigned>(__builtin_ctzll(zeros)) - 7;  // 8 * position
      if (bits != 0) high |= word & (kHigh >> (64 - bits));
      ascii = (high & kHigh) == 0;
      return i + bits / 8;
    }
    high |= word;
  }
  for (; i < size && p[i] != 0; ++i) high |= static_cast<uint8_t>(p[i]);
  ascii = (high & kHigh) == 0;
  return i;
}

// The UTF-8 of an 8-bit field's bytes before their first zero, cut to the first `chars`
// characters: a view of the bytes themselves when they are plain ASCII (their own UTF-8, no text
// made per read), else of `converted`.
std::string_view AnsiFieldText(const uint8_t* bytes, int32_t size, size_t chars,
                               std::string& converted) {
  const auto* ansi = reinterpret_cast<const char*>(bytes);
  bool ascii = false;
  const size_t length = AnsiTextLength(ansi, static_cast<size_t>(std::max(size, 0)), ascii);
  if (ascii) return {ansi, std::min(length, chars)};
  converted = rtl::Cp1252ToUtf8(std::string_view(ansi, length));
  return FirstChars(converted, chars);
}

// The characters a text field holds (its native buffer has room for them and the zero).
size_t FieldChars(const db::TField& field) {
  return static_cast<size_t>(std::max(field.Size(), 0));
}
}  // namespace

bool TQorDataSet::ReadDataField(db::TField& field, void* buffer, const uint8_t* record) {
  TQorCursor& cursor = Cursor(err::DataSetFieldNoCursor);
  const int32_t fieldNo = field.FieldNo() - 1;
  const TQorFieldDef& def = cursor.VisibleFieldDefs.GetDef(fieldNo);
  if (IsAnsiText(def.AdvancedFieldType)) {
    // An 8-bit text is read where the record holds it, without a copy on the way.
    int32_t size = 0;
    const uint8_t* bytes = cursor.FieldBytes(fieldNo, record, size);
    if (bytes == nullptr) return false;
    if (!buffer) return true;
    const auto native = static_cast<size_t>(field.NativeSize());
    if (native == 0) return true;
    std::string converted;
    const std::string_view text = AnsiFieldText(bytes, size, FieldChars(field), converted);
    PutText(buffer, native, text.data(), text.size());
    return true;
  }
  const size_t scratchSize = static_cast<size_t>(std::max(def.MemoryDataSize, 0)) + 16;
  const bool isText = IsWideText(def.AdvancedFieldType);
  if (scratch_.size() < scratchSize) scratch_.resize(scratchSize);
  // A text is read within its own bytes, which the read writes; any other value may be read
  // past the bytes of its column's type (a one-byte column as two), which read zeros.
  if (!isText) std::memset(scratch_.data(), 0, scratchSize);
  if (!cursor.GetFieldData(fieldNo, scratch_.data(), record)) return false;
  if (!buffer) return true;
  const auto native = static_cast<size_t>(field.NativeSize());
  if (isText) {
    if (native == 0) return true;
    const std::string wide =
        Utf16ToUtf8(scratch_.data(), static_cast<size_t>(def.MemoryDataSize) / 2);
    const std::string_view text = FirstChars(wide, FieldChars(field));
    PutText(buffer, native, text.data(), text.size());
    return true;
  }
  if (field.DataType() == db::ftDateTime) {
    TQorDateTime dt;
    std::memcpy(&dt, scratch_.data(), sizeof dt);
    const double ms = double(dt.Date) * MSecsPerDay + double(dt.Time);
    std::memcpy(buffer, &ms, sizeof ms);
    return true;
  }
  std::memcpy(buffer, scratch_.data(),
              std::min(native, static_cast<size_t>(std::max(def.MemoryDataSize, 8))));
  return true;
}

void TQorDataSet::WriteDataField(db::TField& field, const void* buffer, uint8_t* record) {
  TQorCursor& cursor = Cursor(err::DataSetFieldNoCursor);
  const int32_t fieldNo = field.FieldNo() - 1;
  const TQorFieldDef& def = cursor.VisibleFieldDefs.GetDef(fieldNo);
  if (!buffer) {
    cursor.SetFieldData(fieldNo, nullptr, record);
    return;
  }
  scratch_.assign(static_cast<size_t>(std::max(def.MemoryDataSize, 0)) + 16, 0);
  const auto native = static_cast<size_t>(field.NativeSize());
  if (IsAnsiText(def.AdvancedFieldType) || IsWideText(def.AdvancedFieldType)) {
    const char* text = static_cast<const char*>(buffer);
    const std::string_view utf8(text, native ? strnlen(text, native) : 0);
    if (IsWideText(def.AdvancedFieldType)) {
      const size_t units = static_cast<size_t>(std::max(def.MemoryDataSize / 2 - 1, 0));
      const std::u16string wide = Utf8ToUtf16(utf8, units);
      std::memcpy(scratch_.data(), wide.data(), wide.size() * 2);
    } else {
      std::string bytes = rtl::Utf8ToCp1252(utf8);
      bytes.resize(
          std::min(bytes.size(), static_cast<size_t>(std::max(def.MemoryDataSize - 1, 0))));
      std::memcpy(scratch_.data(), bytes.data(), bytes.size());
    }
  } else if (field.DataType() == db::ftDateTime) {
    double ms;
    std::memcpy(&ms, buffer, sizeof ms);
    TQorDateTime dt;
    const double days = std::floor(ms / MSecsPerDay);
    dt.Date = static_cast<int32_t>(days);
    dt.Time = static_cast<int32_t>(std::llround(ms - days * MSecsPerDay));
    std::memcpy(scratch_.data(), &dt, sizeof dt);
  } else {
    CheckNumberFitsColumn(field, buffer, def);
    if (field.DataType() == db::ftVarBytes) CheckVarBytesFitColumn(buffer, def);
    std::memcpy(scratch_.data(), buffer, std::min(native, scratch_.size()));
  }
  cursor.SetFieldData(fieldNo, scratch_.data(), record);
}

bool TQorDataSet::GetFieldData(db::TField* field, void* buffer) {
  if (!handle_ || !field) return false;
  db::TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) return false;
  if (field->FieldKind() != db::TFieldKind::fkData || field->FieldNo() <= 0)
    return db::TDataSet::GetFieldData(field, buffer);
  return ReadDataField(*field, buffer, reinterpret_cast<const uint8_t*>(record));
}

db::TDataSet::TTextRead TQorDataSet::ReadFieldText(db::TField* field, std::string_view& text,
                                                   std::string& converted) {
  if (!handle_ || !field || field->FieldKind() != db::TFieldKind::fkData || field->FieldNo() <= 0)
    return TTextRead::NotGiven;
  const db::TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) return TTextRead::NotGiven;
  TQorCursor& cursor = Cursor(err::DataSetFieldNoCursor);
  const int32_t fieldNo = field->FieldNo() - 1;
  if (!IsAnsiText(cursor.VisibleFieldDefs.GetDef(fieldNo).AdvancedFieldType))
    return TTextRead::NotGiven;
  const auto native = static_cast<size_t>(field->NativeSize());
  if (native == 0) return TTextRead::NotGiven;
  int32_t size = 0;
  const uint8_t* bytes = cursor.FieldBytes(fieldNo, reinterpret_cast<const uint8_t*>(record), size);
  if (bytes == nullptr) return TTextRead::Null;
  // The text ReadDataField writes into a native buffer, cut to the field's characters.
  text = AnsiFieldText(bytes, size, FieldChars(*field), converted);
  return TTextRead::Read;
}

void TQorDataSet::SetFieldData(db::TField* field, const void* buffer) {
  using S = db::TDataSetState;
  const S state = State();
  if (state != S::dsEdit && state != S::dsInsert && state != S::dsSetKey &&
      state != S::dsCalcFields && state != S::dsFilter && state != S::dsNewValue &&
      state != S::dsInternalCalc)
    throw EQorException(err::DataSetNotInEditMode, msg::DatasetNotInEditMode);
  const bool dataField = field->FieldKind() == db::TFieldKind::fkData && field->FieldNo() > 0;
  if (state == S::dsSetKey && (!dataField || (!indexFieldMap_.empty() && !GetIsIndexField(field))))
    throw EQorException(err::DataSetFieldNotInIndex, msg::FieldNotInCurrentIndex,
                        {field->DisplayName()});
  if (!dataField) {
    db::TDataSet::SetFieldData(field, buffer);
    return;
  }
  db::TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) throw EQorException(err::DataSetNotInEditMode, msg::DatasetNotInEditMode);
  field->Validate(buffer);
  if (buffer != nullptr && (state == S::dsEdit || state == S::dsInsert))
    CheckDayFitsColumn(*field, buffer);
  WriteDataField(*field, buffer, reinterpret_cast<uint8_t*>(record));
  if (state != S::dsCalcFields && state != S::dsFilter && state != S::dsNewValue)
    FieldDataChanged(field);
}

}  // namespace qor
