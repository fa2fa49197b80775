/*
 * Presents one engine table as a dataset: opens its cursor, searches and limits records by index
 * keys, follows a master dataset, and creates, changes and repairs the table. Key searches and
 * ranges share a set of key buffers; values are written into them through the field objects, and
 * the cursor then searches or bounds with them. A range is remembered as applied, so setting the
 * same one again moves nothing, and changing the index drops it. Work on a closed table runs on a
 * short-lived cursor from MakeCursor, while index changes on an open table use its own cursor.
 */
#include "engine/dataset/Table.h"

#include <algorithm>
#include <cstring>

#include "engine/core/QorErrors.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"
#include "platform/rtl/Accents.h"
#include "platform/rtl/Text.h"

namespace qor {

TQorTable::TQorTable(db::TComponent* owner) : TQorDataSet(owner) {
  masterLink_.OnMasterChange = [this] { MasterChanged(); };
  masterLink_.OnMasterDisable = [this] { MasterDisabled(); };
}

void TQorTable::SetMasterSource(db::TDataSource* source) {
  // Refuses a source that already depends on this table, since each would then move the other
  // without end.
  if (source && source->IsLinkedTo(this))
    db::DatabaseError("Circular datalinks are not allowed", this);
  masterLink_.SetDataSource(source);
}

// Writes the master's values into both range ends, so the range holds the details whose leading
// index fields equal them. With an index on CustNo;OrderNo and one master field of value 42, both
// ends hold 42 with a field count of 1, and all orders of 42 fall between them.
void TQorTable::SetLinkRanges(const std::vector<db::TField*>& masterFields) {
  TQorCursor& cursor = *Handle();
  if (IndexFieldCount() == 0) db::DatabaseError("No index currently active", this);
  std::vector<rtl::Variant> values;
  const size_t count = std::min(masterFields.size(), static_cast<size_t>(IndexFieldCount()));
  for (size_t i = 0; i < count; ++i) values.push_back(masterFields[i]->Value());
  uint8_t* start = KeyBufferAt(kiRangeStart);
  uint8_t* end = KeyBufferAt(kiRangeEnd);
  const bool longKey = SetKeyFields(kiRangeStart, values);
  // A header follows the key at KeyOffset: byte 0 tells whether the key was given, byte 1 whether
  // it is exclusive, and an int32 field count starts at byte 2, copied with memcpy because it may
  // be unaligned.
  uint8_t* header = start + cursor.KeyOffset;
  header[0] = 1;  // a master without values still bounds both ends
  std::memcpy(end, start, static_cast<size_t>(cursor.KeyBufferSize));
  // A master value no detail key can hold shows no detail: the ends are set as a range over
  // that value would set them, which leaves nothing between them.
  if (longKey) {
    int32_t keyCount = 0;
    std::memcpy(&keyCount, header + 2, sizeof keyCount);
    // The start was made exclusive for an ascending field and inclusive for a descending one; the
    // end gets the opposite. On an ascending field this asks for keys above the cut text and at
    // the same time not above it, so no record fits.
    end[cursor.KeyOffset + 1] = KeyFieldDescending(keyCount - 1) ? 1 : 0;
  }
}

void TQorTable::MasterChanged() {
  CheckBrowseMode();
  SetLinkRanges(masterLink_.Fields());
  // Does nothing when the new values equal the applied range, so the detail keeps its position
  // while the master moves between rows with the same link values.
  ApplyRange();
}

void TQorTable::MasterDisabled() {
  CancelRange();
}

void TQorTable::AfterOpenCursor() {
  if (!MasterLinked()) return;
  // The range goes on the cursor alone here, without the move to the first record that ApplyRange
  // makes.
  SetLinkRanges(masterLink_.Fields());
  SetCursorRange();
}

void TQorTable::DoOnNewRecord() {
  // A new detail record takes over the master's values in its linking index fields, so it falls
  // inside the range being shown. Fields the dataset does not have are skipped.
  if (MasterLinked()) {
    const auto& masterFields = masterLink_.Fields();
    const size_t count = std::min(masterFields.size(), static_cast<size_t>(IndexFieldCount()));
    for (size_t i = 0; i < count; ++i) {
      db::TField* field = FieldByNumber(IndexFieldMap()[i]);
      if (field) field->SetValue(masterFields[i]->Value());
    }
  }
  TQorDataSet::DoOnNewRecord();
  SetBlobDefaults();
}

// Writes the column defaults of BLOB fields into a new record. Only columns with a default value
// that is not null take part, and a default expression, where there is one, is evaluated in its
// place.
void TQorTable::SetBlobDefaults() {
  TQorCursor& cursor = *Handle();
  for (int32_t i = 0; i < cursor.VisibleFieldDefs.Count(); ++i) {
    TQorFieldDef& def = cursor.VisibleFieldDefs.GetDef(i);
    if (!IsBLOBBaseFieldType(def.BaseFieldType) || def.DefaultValue.IsNull()) continue;
    // Field numbers count from 1, the definitions from 0.
    db::TField* field = FieldByNumber(i + 1);
    if (!field) continue;
    TQorVariant value;
    value.Assign(def.DefaultValue, true);
    if (def.DefaultValueExpr) {
      try {
        value.Assign(def.DefaultValueExpr->GetValue(true), true);
      } catch (...) {
        // An expression that cannot be evaluated falls back to the stored default value and does
        // not stop the new record.
        value.Assign(def.DefaultValue, true);
      }
      if (value.IsNull()) continue;  // an expression that gives null writes nothing
    }
    // The text in the column's stored form: UTF-16 in a wide memo, Windows-1252 elsewhere.
    std::string text;
    if (def.BaseFieldType == bftWideClob) {
      const std::u16string wide = value.AsWideString();
      // The length is in bytes, two per UTF-16 unit and without a terminator: "Hi" is stored as 4
      // bytes.
      text.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
    } else {
      text = value.AsAnsiString();
    }
    auto stream = CreateBlobStream(field, db::TBlobStreamMode::bmWrite);
    stream->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  }
}

// Closed here while the object is still a TQorTable: once this body ends its members are destroyed
// and virtual calls no longer reach its overrides.
TQorTable::~TQorTable() {
  Destroying();
  try {
    Close();
  } catch (...) {
    // A destructor cannot report.
  }
}

void TQorTable::SetTableName(const std::string& value) {
  CheckInactive();
  tableName_ = value;
}

void TQorTable::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

db::TField& TQorTable::IndexFields(int index) const {
  if (index < 0 || index >= IndexFieldCount()) db::DatabaseError("Field index out of range", this);
  const uint16_t fieldNo = IndexFieldMap()[static_cast<size_t>(index)];
  db::TField* field = FieldByNumber(fieldNo);
  // The index can name a column for which the dataset has no field object. The map holds field
  // numbers counted from 1, hence the minus one when the column's name is fetched for the message.
  if (field == nullptr)
    db::DatabaseErrorFmt("Cannot access index field '%s'",
                         Handle()->VisibleFieldDefs.GetDef(fieldNo - 1).Name, this);
  return *field;
}

// Switching it on also moves the table to the "TEMP" database; switching it off leaves the
// database name as it is.
void TQorTable::SetTemporary(bool value) {
  CheckInactive();
  temporary_ = value;
  if (value) SetDatabaseName("TEMP");
}

// Refreshes the three index lists from the cursor, each built from the one before: engine
// definitions to advanced ones, those to the plain IndexDefs, and a copy as the starting point for
// a restructure.
void TQorTable::UpdateIndexDefsFrom(TQorCursor& cursor) {
  EngineIndexDefsToAdvIndexDefs(cursor.IndexDefs, AdvIndexDefs());
  AdvIndexDefsToIndexDefs(AdvIndexDefs(), IndexDefs());
  RestructureIndexDefs().Assign(AdvIndexDefs());
}

void TQorTable::InternalInitFieldDefs() {
  // With an open cursor, or when the column list is already being read, the base class does the
  // work. The flag thus also keeps the cursor opened below from leading back into this branch.
  if (Handle() || DBFlag(dbfFieldList)) {
    TQorDataSet::InternalInitFieldDefs();
    return;
  }
  FieldDefs().Clear();
  SetDBFlag(dbfFieldList, true);
  try {
    auto cursor = MakeCursor(false);
    TQorFieldDefs f;
    TQorIndexDefs i;
    TQorConstraintDefs c;
    // The three lists start empty: this opens an existing table to read its columns, and the
    // cursor is gone by the end of the block.
    cursor->OpenTableByFieldDefs(f, i, c);
    InitFieldDefsFrom(*cursor);
  } catch (...) {
    SetDBFlag(dbfFieldList, false);
    throw;
  }
  SetDBFlag(dbfFieldList, false);
}

void TQorTable::InternalUpdateIndexDefs() {
  if (DBFlag(dbfIndexList)) return;  // already reading them
  SetDBFlag(dbfIndexList, true);
  try {
    FieldDefs().Update();
    if (Handle()) {
      UpdateIndexDefsFrom(*Handle());
    } else {
      auto cursor = MakeCursor(false);
      TQorFieldDefs f;
      TQorIndexDefs i;
      TQorConstraintDefs c;
      cursor->OpenTableByFieldDefs(f, i, c);
      UpdateIndexDefsFrom(*cursor);
    }
  } catch (...) {
    SetDBFlag(dbfIndexList, false);
    throw;
  }
  SetDBFlag(dbfIndexList, false);
}

// Turns the index setting into an index name. A name passes through unchanged; a field list is
// split, joined again with ";" and looked up among the cursor's indexes, so a list written with
// other separators that the split accepts finds the same index.
std::string TQorTable::GetIndexParams(const std::string& value, bool fieldsIndex,
                                      TQorCursor& cursor) const {
  if (value.empty() || !fieldsIndex) return value;
  TQorAdvIndexDefs advDefs;
  EngineIndexDefsToAdvIndexDefs(cursor.IndexDefs, advDefs);
  db::TIndexDefs indexDefs;
  AdvIndexDefsToIndexDefs(advDefs, indexDefs);
  std::string fields;
  for (const std::string& name : SplitIndexFieldList(value))
    fields += (fields.empty() ? "" : ";") + name;
  return indexDefs.FindIndexForFields(fields).Name;
}

// On a closed table the choice is only remembered, and CreateHandle applies it. On an open one the
// name is resolved first, so a failed lookup leaves index and range as they were.
void TQorTable::SetIndex(const std::string& value, bool fieldsIndex) {
  if (Active()) CheckBrowseMode();
  if (value == indexName_ && fieldsIndex == fieldsIndex_) return;
  if (Active()) {
    TQorCursor& cursor = *Handle();
    const std::string name = GetIndexParams(value, fieldsIndex, cursor);
    // The applied range was built from keys of the old index and means nothing under the new one.
    if (rangeApplied_) {
      rangeApplied_ = false;
      cursor.ResetRange();
    }
    // Puts the cursor on the dataset's current record before the order changes, so that the Resync
    // at the end rebuilds the rows around that record.
    UpdateCursorPos();
    cursor.SetIndexName(name);
    UpdateIndexFieldMap();
    if (MasterLinked()) {
      SetLinkRanges(masterLink_.Fields());
      SetCursorRange();
    }
  }
  indexName_ = value;
  fieldsIndex_ = fieldsIndex;
  if (Active()) Resync(0);
}

// Makes an unopened cursor with the table's settings. For maintenance it is exclusive and writable
// whatever the properties say; otherwise it follows Exclusive, and is read-only if either the
// table or its database is.
std::unique_ptr<TQorCursor> TQorTable::MakeCursor(bool maintenance) {
  TQorDatabase* database = Database();
  if (!database || !database->Handle())
    throw EQorException(err::DataSetNoHandle, msg::ErrorCreatingTableHandle);
  auto cursor = std::make_unique<TQorLocalCursor>(database->Handle());
  cursor->TableName = tableName_;
  cursor->Exclusive = maintenance || exclusive_;
  cursor->Temporary = temporary_;
  cursor->ReadOnly = !maintenance && (ReadOnly() || database->ReadOnly);
  cursor->InMemory = InMemory();
  // A table in memory works without temporary files in any case. Under a temporary database the
  // table's own setting counts, otherwise the database's.
  cursor->FDisableTempFiles = InMemory()            ? true
                              : database->Temporary ? DisableTempFiles
                                                    : database->DisableTempFiles;
  cursor->IsRepairing = isRepairing_;
  return cursor;
}

std::unique_ptr<TQorCursor> TQorTable::CreateHandle() {
  if (rtl::Trim(tableName_).empty()) db::DatabaseError("Missing TableName property", this);
  // A fresh cursor carries no range, whatever the previous one had.
  rangeApplied_ = false;
  auto cursor = MakeCursor(false);
  TQorFieldDefs fields;
  TQorIndexDefs indexes;
  TQorConstraintDefs constraints;
  cursor->OpenTableByFieldDefs(fields, indexes, constraints);
  cursor->InternalInitFieldDefs();
  columnsJustRead_ = cursor.get();
  UpdateIndexDefsFrom(*cursor);
  IndexDefs().Updated = true;
  // Resolved only now, because a field list is looked up in the index definitions the cursor has
  // just read. With no index set, the cursor keeps the order it opened with.
  const std::string index = GetIndexParams(indexName_, fieldsIndex_, *cursor);
  if (!index.empty()) cursor->SetIndexName(index);
  return cursor;
}

// Gives false when no index is active or the position lies outside it, so a caller may pass a
// field count minus one without testing for zero.
bool TQorTable::KeyFieldDescending(int32_t index) const {
  const TQorCursor& cursor = *Handle();
  const TQorIndexDef* def = cursor.IndexDefs.GetIndexDefByName(cursor.IndexName());
  return def != nullptr && index >= 0 && index < def->ColumnCount() &&
         def->GetIndexColumn(index).Descending;
}

// Returns the position of the first text value longer than its index field, or -1. "Anna" for a
// field of size 3 is too long. Nulls, empty values and fields that are not text cannot be.
int32_t TQorTable::FirstLongKeyValue(const std::vector<rtl::Variant>& values) const {
  const size_t count = std::min(values.size(), static_cast<size_t>(IndexFieldCount()));
  for (size_t i = 0; i < count; ++i) {
    const db::TField* field = FieldByNumber(IndexFieldMap()[i]);
    if (field == nullptr || values[i].IsNull() || values[i].IsEmpty()) continue;
    const db::TFieldType type = field->DataType();
    const bool wide = type == db::ftWideString || type == db::ftFixedWideChar;
    if (!wide && type != db::ftString && type != db::ftFixedChar) continue;
    std::string text = values[i].AsString();
    // Letters given decomposed count as the one letter the field stores.
    if (text.find('\xCC') != std::string::npos) text = rtl::ComposeAccents(text);
    // A wide field holds its size in UTF-16 units: a character past U+FFFF takes two.
    size_t units = 0;
    for (const char32_t c : rtl::Utf8Decode(text)) units += wide && c > 0xFFFF ? 2 : 1;
    if (units > static_cast<size_t>(std::max(field->Size(), 0))) return static_cast<int32_t>(i);
  }
  return -1;
}

// Fills one key buffer from a list of values and returns true when a text was too long for its
// field. Values beyond the index's fields are ignored, and so are those after a text that is too
// long.
bool TQorTable::SetKeyFields(TQorKeyIndex which, const std::vector<rtl::Variant>& values) {
  TQorCursor& cursor = *Handle();
  if (IndexFieldCount() == 0) db::DatabaseError("No index currently active", this);
  uint8_t* buffer = KeyBufferAt(which);
  cursor.InternalInitKeyBuffer(buffer);
  // A text longer than its field would be cut to the field and find the records of its first
  // characters. None holds the whole text: the key ends at that field, where the cut text
  // orders before the whole one, so an edge that takes the cut text in where the whole text
  // would leave it out (the start of an ascending order, the end of a descending one) is made
  // exclusive, and the other inclusive.
  const int32_t longAt = FirstLongKeyValue(values);
  const size_t count = longAt >= 0
                           ? static_cast<size_t>(longAt) + 1
                           : std::min(values.size(), static_cast<size_t>(IndexFieldCount()));
  // The field objects write to whatever KeyBuffer points at while the state is dsSetKey. Both are
  // switched for the loop and put back on the error path too, or later field access would land in
  // the key.
  uint8_t* savedKey = cursor.KeyBuffer;
  cursor.KeyBuffer = buffer;
  const db::TDataSetState saved = SetTempState(db::TDataSetState::dsSetKey);
  try {
    for (size_t i = 0; i < count; ++i) {
      db::TField* field = FieldByNumber(IndexFieldMap()[i]);
      if (!field) db::DatabaseError("Cannot access index field", this);
      field->SetValue(values[i]);
    }
  } catch (...) {
    RestoreState(saved);
    cursor.KeyBuffer = savedKey;
    throw;
  }
  RestoreState(saved);
  cursor.KeyBuffer = savedKey;
  uint8_t* header = buffer + cursor.KeyOffset;
  header[0] = count > 0 ? 1 : 0;  // modified: no value given leaves a range end open
  header[1] = 0;                  // not exclusive
  if (longAt >= 0) {
    const bool descending = KeyFieldDescending(longAt);
    // For "ABCD" in an ascending field of size 3 the key holds "ABC". As a range start or lookup
    // it is exclusive, so "ABC" is left out and "ABD" comes in; as a range end it is inclusive,
    // because "ABC" sorts before "ABCD".
    header[1] = (which == kiRangeEnd ? descending : !descending) ? 1 : 0;
  }
  const auto fieldCount = static_cast<int32_t>(count);
  std::memcpy(header + 2, &fieldCount, sizeof fieldCount);
  return longAt >= 0;
}

int32_t TQorTable::KeyFieldCountOf(const uint8_t* buffer) const {
  int32_t count = 0;
  std::memcpy(&count, buffer + Handle()->KeyOffset + 2, sizeof count);
  // A count of 0 stands for all fields of the index.
  return count > 0 ? count : IndexFieldCount();
}

// Runs the work under a shared table lock, releasing it on the error path too. When the lock
// cannot be had the work still runs, without it, so nothing passed in here may depend on holding
// it.
template <typename F>
void TQorTable::UnderSharedLock(F&& work) {
  TQorCursor& cursor = *Handle();
  if (!cursor.LockTable(ltS, 900, 100, true)) {
    work();
    return;
  }
  try {
    work();
  } catch (...) {
    cursor.UnlockTable(ltS, true);
    throw;
  }
  cursor.UnlockTable(ltS, true);
}

bool TQorTable::SearchKey(TQorSearchCondition condition) {
  TQorCursor& cursor = *Handle();
  UpdateCursorPos();
  uint8_t* key = KeyBufferAt(kiLookup);
  // The cursor is left pointing at the lookup key with its field count, and a match moves the
  // cursor itself; bringing the dataset's rows into line is up to the caller.
  cursor.KeyBuffer = key;
  cursor.KeyFieldCount = KeyFieldCountOf(key);
  return cursor.FindKey(condition);
}

// A key search and the read of what it found are one read of the table, under one shared lock:
// another program's commit cannot come between them (the row found gone, or another in its
// place), and a shared file is locked once per search instead of twice.
bool TQorTable::GotoKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = false;
  UnderSharedLock([&] {
    found = SearchKey(TQorSearchCondition::scEqual);
    if (found) Resync(db::rmExact | db::rmCenter);
  });
  if (!found) {
    // The search may have moved the cursor away from the dataset's current row, so the two are
    // marked as out of step. The dataset stays on its row, and no after-scroll step follows.
    CursorPosChanged();
    return false;
  }
  DoAfterScroll();
  return true;
}

// Goes to the first record at or after the lookup key, or to the last record when there is none.
// With keys 10, 20 and 30, a lookup of 20 lands on 20, or on 30 if exclusive, and a lookup of 35
// lands on 30.
void TQorTable::GotoNearest() {
  CheckBrowseMode();
  const bool exclusive = KeyBufferAt(kiLookup)[Handle()->KeyOffset + 1] != 0;
  UnderSharedLock([&] {
    if (SearchKey(exclusive ? TQorSearchCondition::scGreater : TQorSearchCondition::scGreaterEqual))
      Resync(db::rmCenter);
    else
      Last();
  });
}

bool TQorTable::FindKey(const std::vector<rtl::Variant>& values) {
  CheckBrowseMode();
  // A value too long for its key field is in no record: the dataset stays where it is.
  if (SetKeyFields(kiLookup, values)) return false;
  return GotoKey();
}

void TQorTable::FindNearest(const std::vector<rtl::Variant>& values) {
  CheckBrowseMode();
  // The result needs no test: for a text that is too long the key's exclusive byte is already set
  // so that GotoNearest stops at the right neighbour.
  SetKeyFields(kiLookup, values);
  GotoNearest();
}

// Starts editing a key: field assignments now go into the chosen buffer until Post keeps them or
// Cancel brings the old key back. There is one save buffer, so CheckBrowseMode has to end any
// earlier edit before it is overwritten.
void TQorTable::SetKeyBuffer(TQorKeyIndex which, bool clear) {
  CheckBrowseMode();
  TQorCursor& cursor = *Handle();
  uint8_t* buffer = KeyBufferAt(which);
  std::memcpy(KeyBufferAt(kiSave), buffer, static_cast<size_t>(cursor.KeyBufferSize));
  if (clear) cursor.InternalInitKeyBuffer(buffer);
  cursor.KeyBuffer = buffer;
  editedKey_ = which;
  SetState(db::TDataSetState::dsSetKey);
  // The modified flag starts from the key's own "given" byte, so editing a key that had values and
  // posting it unchanged still counts as given.
  SetModified(buffer[cursor.KeyOffset] != 0);
  DataEvent(db::TDataEvent::deDataSetChange);
}

void TQorTable::PostKeyBuffer(bool commit) {
  DataEvent(db::TDataEvent::deCheckBrowseMode);
  TQorCursor& cursor = *Handle();
  uint8_t* buffer = KeyBufferAt(editedKey_);
  // Posting a cleared key without assigning a field stores 0, and SetCursorRange then treats that
  // end of the range as open.
  if (commit)
    buffer[cursor.KeyOffset] = Modified() ? 1 : 0;
  else
    std::memcpy(buffer, KeyBufferAt(kiSave), static_cast<size_t>(cursor.KeyBufferSize));
  SetState(db::TDataSetState::dsBrowse);
  DataEvent(db::TDataEvent::deDataSetChange);
}

// The Set forms start from a cleared key, the Edit forms from the values already there. For the
// two range ends the edited key has no effect on the records until ApplyRange is called.
void TQorTable::SetKey() {
  SetKeyBuffer(kiLookup, true);
}
void TQorTable::EditKey() {
  SetKeyBuffer(kiLookup, false);
}
void TQorTable::SetRangeStart() {
  SetKeyBuffer(kiRangeStart, true);
}
void TQorTable::EditRangeStart() {
  SetKeyBuffer(kiRangeStart, false);
}
void TQorTable::SetRangeEnd() {
  SetKeyBuffer(kiRangeEnd, true);
}
void TQorTable::EditRangeEnd() {
  SetKeyBuffer(kiRangeEnd, false);
}

void TQorTable::Post() {
  TQorDataSet::Post();
  if (State() == db::TDataSetState::dsSetKey) PostKeyBuffer(true);
}

void TQorTable::Cancel() {
  TQorDataSet::Cancel();
  if (State() == db::TDataSetState::dsSetKey) PostKeyBuffer(false);
}

// Gives the header of the key being edited and raises outside dsSetKey, so the key properties
// below can be read or set only between SetKey, or one of its sisters, and Post or Cancel.
uint8_t* TQorTable::EditedKeyHeader() const {
  if (State() != db::TDataSetState::dsSetKey)
    db::DatabaseError("Dataset not in edit or insert mode", this);
  return KeyBufferAt(editedKey_) + Handle()->KeyOffset;
}

bool TQorTable::KeyExclusive() const {
  return EditedKeyHeader()[1] != 0;
}

void TQorTable::SetKeyExclusive(bool value) {
  EditedKeyHeader()[1] = value ? 1 : 0;
}

int32_t TQorTable::KeyFieldCount() const {
  int32_t count = 0;
  std::memcpy(&count, EditedKeyHeader() + 2, sizeof count);
  return count;
}

// Limits matching to the leading fields: 1 on a two-field index compares the first field alone,
// and 0 means all of them.
void TQorTable::SetKeyFieldCount(int32_t value) {
  std::memcpy(EditedKeyHeader() + 2, &value, sizeof value);
}

// An empty list leaves its end open, because SetKeyFields marks a key without values as not given:
// a start of 10 with no end values shows everything from 10 on.
void TQorTable::SetRange(const std::vector<rtl::Variant>& startValues,
                         const std::vector<rtl::Variant>& endValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, startValues);
  SetKeyFields(kiRangeEnd, endValues);
  ApplyRange();
}

// Puts the two range keys on the cursor without moving the dataset. Returns false when the same
// range is already applied, which tells ApplyRange that there is no need to go to the first
// record.
bool TQorTable::SetCursorRange() {
  TQorCursor& cursor = *Handle();
  uint8_t* start = KeyBufferAt(kiRangeStart);
  uint8_t* end = KeyBufferAt(kiRangeEnd);
  // Both keys are cleaned before memcmp, which compares all their bytes: leftovers in a string
  // field would make equal ranges look different.
  cursor.ClearStringFieldsGarbage(start);
  cursor.ClearStringFieldsGarbage(end);
  const auto size = static_cast<size_t>(cursor.KeyBufferSize);
  if (rangeApplied_ && std::memcmp(start, KeyBufferAt(kiCurRangeStart), size) == 0 &&
      std::memcmp(end, KeyBufferAt(kiCurRangeEnd), size) == 0)
    return false;
  // An end never given a value leaves the range open on that side. Its cleared key holds
  // nulls, which an ascending index puts first and a descending one last: taken as a bound, it
  // would empty the range whenever the nulls stand on the wrong side.
  const bool startGiven = start[cursor.KeyOffset] != 0;
  const bool endGiven = end[cursor.KeyOffset] != 0;
  cursor.ApplyRange(startGiven ? start : nullptr, endGiven ? end : nullptr, KeyFieldCountOf(start),
                    KeyFieldCountOf(end), start[cursor.KeyOffset + 1] != 0,
                    end[cursor.KeyOffset + 1] != 0);
  // Kept as the applied range, to be compared with the next one asked for.
  std::memcpy(KeyBufferAt(kiCurRangeStart), start, size);
  std::memcpy(KeyBufferAt(kiCurRangeEnd), end, size);
  rangeApplied_ = true;
  return true;
}

void TQorTable::ApplyRange() {
  CheckBrowseMode();
  if (SetCursorRange()) UnderSharedLock([this] { First(); });
}

// The key buffers keep their values, so a later ApplyRange brings the same range back;
// rangeApplied_ is false by then, which makes it apply them again.
void TQorTable::CancelRange() {
  CheckBrowseMode();
  UpdateCursorPos();
  if (!rangeApplied_) return;
  rangeApplied_ = false;
  Handle()->ResetRange();
  UnderSharedLock([this] {
    Resync(0);
    First();
  });
}

std::string TQorTable::FindOrCreateIndex(const std::vector<std::string>& fieldNames,
                                         const std::vector<std::string>& ascDesc,
                                         const std::vector<std::string>& caseSensitivity,
                                         bool& isCreated) {
  if (!Handle()) throw EQorException(err::TableSqlNoCursor, msg::NilPointerOccured);
  return Handle()->FindOrCreateIndex(fieldNames, ascDesc, caseSensitivity, isCreated);
}

bool TQorTable::IndexExists(const std::vector<std::string>& fieldNames,
                            const std::vector<std::string>& ascDesc,
                            const std::vector<std::string>& caseSensitivity) {
  if (!Handle()) throw EQorException(err::TableSqlNoCursor, msg::NilPointerOccured);
  return Handle()->IndexExists(fieldNames, ascDesc, caseSensitivity);
}

void TQorTable::ApplyDistinct(const std::vector<std::string>& fieldNames,
                              const std::vector<std::string>& ascDesc,
                              const std::vector<std::string>& caseSensitivity) {
  if (!Handle()) throw EQorException(err::TableSqlNoCursor, msg::NilPointerOccured);
  CheckBrowseMode();
  Handle()->ApplyDistinct(fieldNames, ascDesc, caseSensitivity);
  // The cursor has chosen the index itself, so the dataset takes over its name and rebuilds the
  // map of index fields. It is a name and not a field list, hence the false below.
  indexName_ = Handle()->IndexName();
  fieldsIndex_ = false;
  UpdateIndexFieldMap();
  First();
}

void TQorTable::ApplyDistinct(TQorDataSet& source) {
  if (!Handle() || !source.Handle())
    throw EQorException(err::TableSqlNoCursor, msg::NilPointerOccured);
  CheckBrowseMode();
  TQorCursor& cursor = *Handle();
  cursor.GetIndexDefs();  // the source may have made the index since this cursor looked
  // Takes over the source's index and its number of distinct fields, so both cursors go through
  // the same distinct rows.
  cursor.SetIndexName(source.Handle()->IndexName());
  cursor.DistinctFieldCount = source.Handle()->DistinctFieldCount;
  cursor.DisableRecordBitmap();
  indexName_ = cursor.IndexName();
  fieldsIndex_ = false;
  UpdateIndexFieldMap();
  First();
}

int64_t TQorTable::LastAutoincValue(int32_t fieldIndex) {
  if (!Handle()) throw EQorException(err::TableSqlNoCursor, msg::NilPointerOccured);
  return Handle()->LastAutoincValue(fieldIndex);
}

int64_t TQorTable::LastAutoincValue(const std::string& fieldName) {
  db::TField& field = FieldByName(fieldName);
  for (int i = 0; i < FieldCount(); ++i)
    if (&Fields(i) == &field) return LastAutoincValue(i);
  return LastAutoincValue(field.FieldNo() - 1);
}

// Runs maintenance work on a closed table with a fresh exclusive cursor. The cursor is handed over
// unopened, so work that needs the table open opens it itself. It is destroyed before the flag is
// lowered, on the error path too.
template <typename F>
void TQorTable::WithTableCursor(TQorDBFlag reason, F&& work) {
  CheckInactive();
  if (DatabaseName().empty()) db::DatabaseError("DatabaseName property is blank", this);
  SetDBFlag(reason, true);
  try {
    auto cursor = MakeCursor(true);
    work(*cursor);
  } catch (...) {
    SetDBFlag(reason, false);
    throw;
  }
  SetDBFlag(reason, false);
}

// Gives index work a cursor that is ready to use: the table's own if it is open, once any pending
// edit is settled, or else a maintenance cursor that is opened for the work and closed after it.
template <typename F>
void TQorTable::WithIndexCursor(F&& work) {
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
    SetDBFlag(dbfIndexList, true);
    try {
      work(*Handle());
    } catch (...) {
      SetDBFlag(dbfIndexList, false);
      throw;
    }
    SetDBFlag(dbfIndexList, false);
    return;
  }
  WithTableCursor(dbfIndexList, [&](TQorCursor& cursor) {
    TQorFieldDefs f;
    TQorIndexDefs i;
    TQorConstraintDefs c;
    cursor.OpenTableByFieldDefs(f, i, c);
    // A fresh cursor reads its columns now; the open table's cursor has them already, and
    // reading them again would lay its record buffers out anew without the calculated fields.
    cursor.InternalInitFieldDefs();
    work(cursor);
    cursor.CloseTable();
  });
}

// Called on an open table after indexes were dropped. If the active one still exists nothing
// changes; otherwise the range built on its keys goes first, then the table falls back to no named
// index and the rows are read again.
void TQorTable::IndexesDeleted() {
  TQorCursor& cursor = *Handle();
  if (cursor.IndexName().empty() || cursor.IndexDefs.GetIndexDefByName(cursor.IndexName())) return;
  if (rangeApplied_) {
    rangeApplied_ = false;
    cursor.ResetRange();
  }
  cursor.SetIndexName("");
  indexName_.clear();
  fieldsIndex_ = false;
  UpdateIndexFieldMap();
  Resync(0);
}

namespace {

// Without a database there is no transaction to refuse. The callers run this inside their cursor
// callback, before the first change to the table.
void CheckNotInTransaction(TQorDatabase* database, TQorError code, const char* operation) {
  if (database && database->InTransaction())
    throw EQorException(code, msg::OperationInTransaction, {std::string(operation)});
}

}  // namespace

namespace {

// Gives the NOT NULL and CHECK constraints the names the engine would give them on a table of
// that name, and makes every constraint belong to it.
void NameConstraintsAfter(const std::string& tableName, TQorConstraintDefs& constraints) {
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    TQorConstraintDef& def = constraints.GetDef(i);
    if (auto* named = dynamic_cast<TQorConstraintDefNotNull*>(&def)) {
      named->TableName = tableName;
      // A name already given is kept. A NOT NULL constraint on column City of table Orders becomes
      // "$C_NotNull$Orders$City".
      if (named->Name.empty())
        named->Name = std::string("$") +
                      (def.ConstraintType == ctNotNull ? "C_NotNull" : "C_Check") + "$" +
                      tableName + "$" + named->ColumnName;
    } else if (auto* unique = dynamic_cast<TQorConstraintDefUnique*>(&def)) {
      unique->TableName = tableName;
    }
  }
}

}  // namespace

namespace {

// The widest var-bytes column: the most bytes its value's 16-bit length counts, as its field
// holds.
constexpr int32_t kMaxVarBytesSize = 65535;

}  // namespace

// Settles the column and index definitions first, so that wrong ones are refused before a cursor
// is made, then converts them to the engine's form and creates the table.
void TQorTable::CreateTable() {
  CheckInactive();
  if (rtl::Trim(tableName_).empty()) db::DatabaseError("Missing TableName property", this);
  // Persistent data fields take part in the table even when FieldDefs does not name them.
  for (int i = 0; i < FieldCount(); ++i) {
    const db::TField& field = Fields(i);
    if (field.FieldKind() == db::TFieldKind::fkData &&
        !FieldDefExists(FieldDefs(), field.FieldName()))
      FieldDefs().Add(field.FieldName(), field.DataType(), field.Size(), field.Required);
  }
  TQorAdvFieldDefs& advFields = AdvFieldDefs();
  // Filled advanced definitions decide the columns; FieldDefs supply them only when there are
  // none.
  if (advFields.Count() == 0) {
    // 38 characters: 32 hexadecimal digits, 4 hyphens and 2 braces.
    for (int i = 0; i < FieldDefs().Count(); ++i)
      if (FieldDefs().Items(i).DataType == db::ftGuid) FieldDefs().Items(i).Size = 38;
    FieldDefsToAdvFieldDefs(FieldDefs(), advFields);
  }
  for (int32_t i = 0; i < advFields.Count(); ++i) {
    TQorAdvFieldDef& def = advFields.Defs(i);
    const TQorAdvancedFieldType t = def.DataType;
    if (t == aftGuid) def.Size = 38;  // the braced text form
    if (def.Name.empty())
      throw EQorException(err::TableFieldNameMissing, msg::MissingFieldName, {i, tableName_});
    // Each name is compared with those before it, ignoring case, so "City" and "CITY" in one table
    // are refused.
    for (int32_t j = 0; j < i; ++j)
      if (rtl::AnsiSameText(advFields.Defs(j).Name, def.Name))
        throw EQorException(err::FieldDefsDuplicateName, msg::DuplicateFieldName, {def.Name});
    // A var-bytes value counts its length in 16 bits: its field could never open a wider column.
    if ((IsStringAdvancedFieldType(t) || IsBytesAdvancedFieldType(t)) && t != aftGuid &&
        (def.Size <= 0 || (t == aftVarBytes && def.Size > kMaxVarBytesSize)))
      throw EQorException(err::TableFieldSizeInvalid, msg::CannotCreateTableWithField,
                          {tableName_, def.Name,
                           BaseFieldTypeToSQLName(AdvancedFieldTypeToBaseFieldType(t)), def.Size});
    // The mode counts only when a compression algorithm is chosen, and then has to lie between 1
    // and 9.
    if (IsBLOBAdvancedFieldType(t) && def.BLOBCompressionAlgorithm != acaNone &&
        (def.BLOBCompressionMode < 1 || def.BLOBCompressionMode > 9))
      throw EQorException(err::TableBlobCompressionMode, msg::InvalidBlobCompressionMode,
                          {def.Name, tableName_});
  }
  // Written back so that FieldDefs describe the table actually created, with the sizes set above;
  // the index definitions below are built from them.
  AdvFieldDefsToFieldDefs(advFields, FieldDefs());
  if (AdvIndexDefs().Count() == 0)
    IndexDefsToAdvIndexDefs(IndexDefs(), AdvIndexDefs());
  else
    AdvIndexDefsToIndexDefs(AdvIndexDefs(), IndexDefs());
  WithTableCursor(dbfTable, [this](TQorCursor& cursor) {
    CheckNotInTransaction(Database(), err::TableCreateInTransaction, "CreateTable");
    TQorIndexDefs indexes;
    AdvIndexDefsToEngineIndexDefs(AdvIndexDefs(), FieldDefs(), indexes);
    TQorFieldDefs fields;
    TQorConstraintDefs constraints;
    AdvFieldDefsToEngineDefs(AdvFieldDefs(), fields, indexes, temporary_, constraints);
    // Lets the constraints carry the name of another table than the one being created.
    if (!constraintTableName_.empty()) NameConstraintsAfter(constraintTableName_, constraints);
    cursor.CreateTable(fields, indexes, constraints);
  });
}

void TQorTable::DeleteTable() {
  // WithTableCursor refuses an open table, so it is closed first.
  Close();
  WithTableCursor(dbfTable, [this](TQorCursor& cursor) {
    CheckNotInTransaction(Database(), err::TableDeleteInTransaction, "DeleteTable");
    cursor.DeleteTable();
  });
}

// Unlike UnderSharedLock this raises when the lock cannot be had, and the work is not run: stored
// indexes must not change while others use the table.
template <typename F>
void TQorTable::UnderExclusiveLock(TQorCursor& cursor, F&& work) {
  if (!cursor.LockTable(ltX, 50, 100, false))
    throw EQorException(err::TableAddIndexNotExclusive, msg::CannotAccessTableExclusive,
                        {tableName_});
  try {
    work();
  } catch (...) {
    cursor.UnlockTable(ltX, true);
    throw;
  }
  cursor.UnlockTable(ltX, true);
}

void TQorTable::AddIndex(const std::string& name, const std::string& fields, unsigned options,
                         const std::string& descFields, const std::string& caseInsFields) {
  if (name.empty()) throw EQorException(err::TableAddIndexNameEmpty, msg::InvalidIndexName, {name});
  if (SplitIndexFieldList(fields).empty())
    throw EQorException(err::TableAddIndexFieldsEmpty, msg::CannotFindIndexField, {fields});
  WithIndexCursor([&](TQorCursor& cursor) {
    CheckNotInTransaction(Database(), err::TableAddIndexInTransaction, "AddIndex");
    db::TFieldDefs names;
    // The index definition is built against the columns of the cursor at hand, not the dataset's
    // FieldDefs, which may be out of date on a closed table.
    EngineDefsToFieldDefs(cursor.VisibleFieldDefs, cursor.ConstraintDefs, names);
    TQorIndexDef def;
    BuildEngineIndexDef(def, name, fields, names, "", caseInsFields, descFields, false, options);
    UnderExclusiveLock(cursor, [&] { cursor.AddIndex(def); });
  });
  // Marks the list as stale, so that it is read again when next needed. The table's active index
  // does not change.
  IndexDefs().Updated = false;
}

// Another program reading the table keeps the stored indexes it opened it with and goes on
// writing and reading their pages: such an index is dropped only while no other program has
// the table. A temporary index is this program's own.
void TQorTable::DeleteIndex(const std::string& name) {
  WithIndexCursor([&](TQorCursor& cursor) {
    CheckNotInTransaction(Database(), err::TableDeleteIndexInTransaction, "DeleteIndex");
    const TQorIndexDef* def = cursor.IndexDefs.GetIndexDefByName(name);
    // A name that is not found takes the locked route as well, and what happens then is left to
    // the cursor.
    if (def != nullptr && def->Temporary)
      cursor.DeleteIndex(name);
    else
      UnderExclusiveLock(cursor, [&] { cursor.DeleteIndex(name); });
  });
  IndexDefs().Updated = false;
  // Only an open table can have been using the dropped index.
  if (Active()) IndexesDeleted();
}

void TQorTable::DeleteAllIndexes() {
  WithIndexCursor([&](TQorCursor& cursor) {
    CheckNotInTransaction(Database(), err::TableDeleteAllIndexesInTransaction, "DeleteAllIndexes");
    UnderExclusiveLock(cursor, [&] { cursor.DeleteAllIndexes(); });
  });
  IndexDefs().Updated = false;
  if (Active()) IndexesDeleted();
}

void TQorTable::RenameTable(const std::string& newTableName) {
  CheckInactive();
  // A blank name, which no table may be created with, would leave the table out of reach.
  if (tableName_.empty() || rtl::Trim(newTableName).empty())
    db::DatabaseError("Missing TableName property", this);
  WithTableCursor(dbfTable, [&](TQorCursor& cursor) {
    CheckNotInTransaction(Database(), err::TableRenameInTransaction, "RenameTable");
    cursor.RenameTable(newTableName);
  });
  // Taken over only after the engine has renamed the table; if that fails, the component still
  // names the table that exists.
  tableName_ = newTableName;
}

void TQorTable::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  CheckInactive();
  // A field without a name, which no table may be created with, could not be named again.
  if (newFieldName.empty())
    throw EQorException(err::TableFieldNameMissing,
                        "Missing field name. Field '%s' of table '%s' cannot be renamed to it",
                        {fieldName, tableName_});
  WithTableCursor(dbfTable, [&](TQorCursor& cursor) {
    CheckNotInTransaction(Database(), err::TableRenameFieldInTransaction, "RenameField");
    TQorFieldDefs f;
    TQorIndexDefs i;
    TQorConstraintDefs c;
    cursor.OpenTableByFieldDefs(f, i, c);
    // The cursor arrives unopened, so it is opened and its columns are read before the rename,
    // which names the field to change.
    cursor.InternalInitFieldDefs();
    cursor.RenameField(fieldName, newFieldName);
    cursor.CloseTable();
  });
}

void TQorTable::EmptyTable() {
  WithTableCursor(dbfTable, [](TQorCursor& cursor) { cursor.EmptyTable(); });
}

void TQorTable::RepairTable() {
  CheckInactive();
  if (rtl::Trim(tableName_).empty()) db::DatabaseError("Missing TableName property", this);
  // Set before the cursor is made, because MakeCursor copies it into the cursor. Opening and
  // closing the table in this mode is all that is done here. It is cleared on both paths, or later
  // cursors would open in the same mode.
  isRepairing_ = true;
  try {
    WithTableCursor(dbfRepair, [](TQorCursor& cursor) {
      TQorFieldDefs f;
      TQorIndexDefs i;
      TQorConstraintDefs c;
      cursor.OpenTableByFieldDefs(f, i, c);
      cursor.CloseTable();
    });
  } catch (...) {
    isRepairing_ = false;
    throw;
  }
  isRepairing_ = false;
}

bool TQorTable::Exists() {
  if (DatabaseName().empty()) return false;
  // If the table already holds a database flag, that one is used and left alone; otherwise a flag
  // is raised for the question and lowered again, on the error path too.
  const bool attached = DBFlags() != 0;
  try {
    if (!attached) SetDBFlag(dbfTable, true);
    bool exists = false;
    try {
      // Asks the database's session directly, without making a cursor. A false result can
      // therefore mean that the table is missing or that the question could not be put.
      TQorLocalSession* session = Database() ? Database()->Handle() : nullptr;
      exists = session && session->TableExists(tableName_);
    } catch (...) {
      if (!attached) SetDBFlag(dbfTable, false);
      throw;
    }
    if (!attached) SetDBFlag(dbfTable, false);
    return exists;
  } catch (...) {
    return false;  // a database that cannot be opened holds no table
  }
}

}  // namespace qor
