/*
 * Moves field values between in-memory records and their callers, keeps a session's named objects,
 * and sets a cursor's projection, range, filter and record layout. A record begins with one null
 * bit per physical field, followed by the values; visible field numbers are translated through
 * FieldNoReference before any byte is touched. Field bytes are copied only after a check that they
 * lie inside the record, whose size InitRecordBufferLayout stores. That method therefore has to
 * run before record buffers are allocated, and again when the physical fields change.
 */
#include "engine/core/Cursor.h"

#include <cstring>
#include <utility>

#include "engine/core/BTreePages.h"
#include "engine/core/FieldTypes.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

// Longest name a short text holds, in characters.
constexpr size_t MaxShortTextChars = 255;

// The first n code points of a UTF-8 text.
std::string CutCodePoints(const std::string& text, size_t n) {
  size_t i = 0, points = 0;
  while (i < text.size()) {
    // Bytes of the form 10xxxxxx continue a character; any other byte starts one. Stopping at the
    // start of character n + 1 keeps the last one whole: for "aéb" and n = 2 the cut falls after 3
    // bytes, giving "aé".
    if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) {
      if (points == n) break;
      ++points;
    }
    ++i;
  }
  return text.substr(0, i);
}

bool SameName(std::string_view a, std::string_view b) {
  return rtl::AnsiUpperCase(a) == rtl::AnsiUpperCase(b);
}

// The field's bytes lie inside a memory record of `recordSize` bytes and hold at least `width`.
bool FieldFits(const TQorFieldDef& f, int64_t recordSize, int32_t width) {
  // The sum is made in 64 bits so that a large offset plus a large size cannot wrap round and
  // pass. A width of 0 still refuses a negative size, which matters because callers turn the size
  // into a size_t for memcpy.
  return f.MemoryOffset >= 0 && f.MemoryDataSize >= width &&
         int64_t(f.MemoryOffset) + f.MemoryDataSize <= recordSize;
}

// A field's stored value of type From given out as the field's wider type To; false when the
// field's bytes do not lie inside the record.
template <class From, class To>
bool Widen(const TQorFieldDef& f, int64_t recordSize, const uint8_t* src, void* buffer) {
  if (!FieldFits(f, recordSize, static_cast<int32_t>(sizeof(From)))) return false;
  From stored;
  // Copied through locals because neither the field nor the caller's buffer need be aligned. The
  // conversion keeps the sign: an int8_t FD (-3) comes out as the int16_t FFFD. The caller's
  // buffer must hold sizeof(To) bytes, more than the field itself takes.
  std::memcpy(&stored, src, sizeof stored);
  const To v = stored;
  std::memcpy(buffer, &v, sizeof v);
  return true;
}

// The memory record's size the checks hold a field to: the one given, else the definitions'
// (a sum over every field, so worked out once per read or write, never per check).
int64_t CheckedRecordSize(const TQorFieldDefs& defs, int64_t recordSize) {
  return recordSize >= 0 ? recordSize : defs.GetMemoryRecordBufferSize();
}

}  // namespace

// ---- Record-buffer helpers -------------------------------------------------------------------

bool ReadFieldDataFromRecordBuffer(int32_t fieldNo, const TQorFieldDefs& fieldDefs, void* buffer,
                                   const uint8_t* recordBuffer, int64_t recordSize) {
  if (fieldNo < 0 || fieldNo >= fieldDefs.Count())
    throw EQorException(err::ReadFieldNumberInvalid, msg::InvalidFieldNumber,
                        {fieldNo, fieldDefs.Count()});
  if (recordBuffer == nullptr)
    throw EQorException(err::ReadFieldRecordBufferNil, msg::NilPointerOccured);
  // Tested before the buffer, so a call with a null buffer simply asks whether the field has a
  // value. For a null field the caller's buffer is left untouched.
  if (IsBitSet(fieldNo, recordBuffer)) return false;
  if (buffer == nullptr) return true;
  const TQorFieldDef& f = fieldDefs.GetDef(fieldNo);
  // A BLOB field reports only that it is not null; nothing is copied to the buffer.
  if (IsBLOBAdvancedFieldType(f.AdvancedFieldType)) return true;
  const uint8_t* src = recordBuffer + f.MemoryOffset;
  auto fail = [&] {
    return EQorException(err::ReadFieldOutsideRecord, msg::ErrorGettingFieldData,
                         {fieldNo, f.MemoryOffset, f.MemoryDataSize});
  };
  const int64_t size = CheckedRecordSize(fieldDefs, recordSize);
  switch (f.AdvancedFieldType) {
    case aftShortint:
      if (!Widen<int8_t, int16_t>(f, size, src, buffer)) throw fail();
      break;
    case aftCardinal:
      if (!Widen<uint32_t, int64_t>(f, size, src, buffer)) throw fail();
      break;
    // The narrow signed autoincrements are 32-bit fields: their sign reaches every byte.
    case aftAutoIncShortint:
      if (!Widen<int8_t, int32_t>(f, size, src, buffer)) throw fail();
      break;
    case aftAutoIncSmallint:
      if (!Widen<int16_t, int32_t>(f, size, src, buffer)) throw fail();
      break;
    case aftSingle:
      if (!Widen<float, double>(f, size, src, buffer)) throw fail();
      break;
    case aftExtended: {
      if (!FieldFits(f, size, 10)) throw fail();
      // The ten stored bytes fill the front of a long double, as in the x87 80-bit format. It
      // starts at zero so that its remaining bytes are defined too.
      long double e = 0;
      std::memcpy(&e, src, 10);
      const double v = static_cast<double>(e);
      std::memcpy(buffer, &v, sizeof v);
      break;
    }
    // The other types are handed over as stored, so the caller's buffer must have room for all of
    // MemoryDataSize, for texts the full field width and not just the text's length.
    default:
      if (!FieldFits(f, size, 0)) throw fail();
      std::memcpy(buffer, src, static_cast<size_t>(f.MemoryDataSize));
  }
  return true;
}

void WriteFieldDataToRecordBuffer(int32_t fieldNo, const TQorFieldDefs& fieldDefs,
                                  const void* buffer, uint8_t* recordBuffer, int64_t recordSize) {
  if (fieldNo < 0 || fieldNo >= fieldDefs.Count())
    throw EQorException(err::WriteFieldNumberInvalid, msg::InvalidFieldNumber,
                        {fieldNo, fieldDefs.Count()});
  if (recordBuffer == nullptr)
    throw EQorException(err::WriteFieldRecordBufferNil, msg::NilPointerOccured);
  const TQorFieldDef& f = fieldDefs.GetDef(fieldNo);
  const auto* in = static_cast<const uint8_t*>(buffer);
  const TQorAdvancedFieldType type = f.AdvancedFieldType;
  // An empty text is stored as null. Wide texts need both bytes zero, since one alone can belong
  // to a real character: U+0100 has a zero low byte.
  const bool emptyAnsi =
      (type == aftChar || type == aftString || type == aftGuid) && in && in[0] == 0;
  const bool emptyWide =
      (type == aftWideChar || type == aftWideString) && in && in[0] == 0 && in[1] == 0;
  // Marking the field null leaves its old bytes in place; ClearStringFieldsGarbage can wipe those
  // of text fields later.
  if (in == nullptr || emptyAnsi || emptyWide) {
    SetBitValue(true, fieldNo, recordBuffer);
    return;
  }
  uint8_t* dst = recordBuffer + f.MemoryOffset;
  auto fail = [&] {
    return EQorException(err::WriteFieldOutsideRecord, msg::FieldOutsideRecord,
                         {fieldNo, f.MemoryOffset, f.MemoryDataSize});
  };
  const int64_t size = CheckedRecordSize(fieldDefs, recordSize);
  // Mirrors the read side: the caller passes the wide type (int16_t, int64_t or double) and the
  // field keeps the narrow one.
  switch (type) {
    case aftShortint: {
      if (!FieldFits(f, size, 1)) throw fail();
      int16_t v;
      std::memcpy(&v, in, sizeof v);
      // Keeps the low byte: -3 arrives as FFFD and is stored as FD, which reading widens back to
      // -3.
      dst[0] = static_cast<uint8_t>(v & 0xFF);
      break;
    }
    case aftCardinal: {
      if (!FieldFits(f, size, 4)) throw fail();
      int64_t v;
      std::memcpy(&v, in, sizeof v);
      const uint32_t u = static_cast<uint32_t>(v);
      std::memcpy(dst, &u, 4);
      break;
    }
    case aftSingle: {
      if (!FieldFits(f, size, 4)) throw fail();
      double v;
      std::memcpy(&v, in, sizeof v);
      // Rounds to the nearest float, so a value such as 0.1 reads back as about 0.100000001.
      const float s = static_cast<float>(v);
      std::memcpy(dst, &s, 4);
      break;
    }
    case aftExtended: {
      if (!FieldFits(f, size, 10)) throw fail();
      double v;
      std::memcpy(&v, in, sizeof v);
      const long double e = v;
      std::memcpy(dst, &e, 10);
      break;
    }
    // The narrow autoincrements come here as well, although reading widens them to 32 bits: the
    // first MemoryDataSize bytes are taken, on a little-endian machine the low ones.
    default:
      if (!FieldFits(f, size, 0)) throw fail();
      std::memcpy(dst, in, static_cast<size_t>(f.MemoryDataSize));
  }
  // Cleared last, so a write refused by the bounds check leaves the null bit as it was.
  SetBitValue(false, fieldNo, recordBuffer);
}

// ---- Session ---------------------------------------------------------------------------------

TQorSessionNamedObject::TQorSessionNamedObject(std::string_view name) : Name(ToShortText(name)) {}

// Takes ownership of the object and puts it in place of the one it matches. An ObjectID of -1
// stands for no number yet, so such an object is matched by name without regard to case; others
// are matched by number alone. The replaced object is removed and the new one goes to the end, so
// pointers got earlier for the old one must not be used again.
void TQorBaseSession::SetObject(std::unique_ptr<TQorSessionNamedObject> value) {
  if (!value) throw EQorException(err::SessionObjectNil, msg::NilPointerOccured);
  for (auto it = FObjects.begin(); it != FObjects.end(); ++it) {
    const bool same = value->ObjectID == -1 ? SameName((*it)->Name, value->Name)
                                            : (*it)->ObjectID == value->ObjectID;
    if (same) {
      // Erasing invalidates the iterator, so the loop has to stop here.
      FObjects.erase(it);
      break;
    }
  }
  FObjects.push_back(std::move(value));
}

// The session keeps ownership of what it returns; the pointer lasts until the object is replaced
// or deleted. Null when no name matches.
TQorSessionNamedObject* TQorBaseSession::GetObjectByName(std::string_view objectName) {
  for (auto& o : FObjects)
    if (SameName(o->Name, objectName)) return o.get();
  return nullptr;
}

TQorSessionNamedObject* TQorBaseSession::GetObjectByID(int32_t objectID) {
  for (auto& o : FObjects)
    if (o->ObjectID == objectID) return o.get();
  return nullptr;
}

// Removes the first object with this number; an unknown number is ignored.
void TQorBaseSession::DeleteObject(int32_t objectID) {
  for (auto it = FObjects.begin(); it != FObjects.end(); ++it)
    if ((*it)->ObjectID == objectID) {
      FObjects.erase(it);
      return;
    }
}

// ---- Cursor ----------------------------------------------------------------------------------

void TQorCursor::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  TQorFieldDef* f = FieldDefs.GetFieldDefByName(fieldName);
  if (f == nullptr) throw EQorException(err::RenameFieldNotFound, msg::FieldNotFound, {fieldName});
  // The field being renamed is among those searched, so giving it the name it already has raises
  // this error too.
  if (FieldDefs.GetFieldDefByName(newFieldName) != nullptr)
    throw EQorException(err::RenameFieldExists, msg::CannotRenameField, {fieldName, newFieldName});
  f->Name = ToShortText(newFieldName);
}

void TQorCursor::FreeRecordBuffer(uint8_t*& buffer) {
  EngineMemoryManager().FreeAndNillMem(buffer);
}

void TQorCursor::SetIndexName(const std::string& value) {
  FIndexName = value;
  const TQorIndexDef* def = IndexDefs.GetIndexDefByName(value);
  // An unknown name is no error here: the name is kept and IndexID becomes -1.
  IndexID = def ? def->ObjectID : -1;
}

// Turns a caller's field number into an index of FieldDefs. If visible fields 0 and 1 refer to
// physical fields 4 and 2, number 1 gives 2, but with directAccess it stays 1. The reference is
// checked as well as the number, and both failures raise the code the caller passed.
int32_t TQorCursor::PhysicalFieldNo(int32_t fieldNo, bool directAccess, TQorError code) const {
  const TQorFieldDefs& defs = directAccess ? FieldDefs : VisibleFieldDefs;
  if (fieldNo < 0 || fieldNo >= defs.Count())
    throw EQorException(code, msg::InvalidFieldNumber, {fieldNo, defs.Count()});
  const int32_t physical = directAccess ? fieldNo : defs.GetDef(fieldNo).FieldNoReference;
  if (physical < 0 || physical >= FieldDefs.Count())
    throw EQorException(code, msg::InvalidFieldNumber, {physical, FieldDefs.Count()});
  return physical;
}

bool TQorCursor::GetFieldData(int32_t fieldNo, void* buffer, const uint8_t* recordBuffer) const {
  if (fieldNo < 0 || fieldNo >= VisibleFieldDefs.Count())
    throw EQorException(err::GetFieldDataNumberInvalid, msg::InvalidFieldNumber,
                        {fieldNo, VisibleFieldDefs.Count()});
  return ReadFieldDataFromRecordBuffer(VisibleFieldDefs.GetDef(fieldNo).FieldNoReference, FieldDefs,
                                       buffer, recordBuffer, LayoutRecordSize());
}

// Gives a pointer into the record itself, with no copy and no widening, so a Shortint shows its
// stored byte where GetFieldData gives an int16_t. The pointer is good only as long as the record
// buffer is. A null field gives nullptr and size 0.
const uint8_t* TQorCursor::FieldBytes(int32_t fieldNo, const uint8_t* recordBuffer,
                                      int32_t& size) const {
  if (fieldNo < 0 || fieldNo >= VisibleFieldDefs.Count())
    throw EQorException(err::GetFieldDataNumberInvalid, msg::InvalidFieldNumber,
                        {fieldNo, VisibleFieldDefs.Count()});
  const int32_t n = VisibleFieldDefs.GetDef(fieldNo).FieldNoReference;
  if (n < 0 || n >= FieldDefs.Count())
    throw EQorException(err::ReadFieldNumberInvalid, msg::InvalidFieldNumber,
                        {n, FieldDefs.Count()});
  if (recordBuffer == nullptr)
    throw EQorException(err::ReadFieldRecordBufferNil, msg::NilPointerOccured);
  size = 0;
  if (IsBitSet(n, recordBuffer)) return nullptr;
  const TQorFieldDef& f = FieldDefs.GetDef(n);
  if (!FieldFits(f, CheckedRecordSize(FieldDefs, LayoutRecordSize()), 0))
    throw EQorException(err::ReadFieldOutsideRecord, msg::ErrorGettingFieldData,
                        {n, f.MemoryOffset, f.MemoryDataSize});
  size = f.MemoryDataSize;
  return recordBuffer + f.MemoryOffset;
}

void TQorCursor::SetFieldData(int32_t fieldNo, const void* buffer, uint8_t* recordBuffer) const {
  if (fieldNo < 0 || fieldNo >= VisibleFieldDefs.Count())
    throw EQorException(err::SetFieldDataNumberInvalid, msg::InvalidFieldNumber,
                        {fieldNo, VisibleFieldDefs.Count()});
  WriteFieldDataToRecordBuffer(VisibleFieldDefs.GetDef(fieldNo).FieldNoReference, FieldDefs, buffer,
                               recordBuffer, LayoutRecordSize());
}

void TQorCursor::InternalCloseBLOBStream(TQorStream* stream) {
  for (auto it = BLOBStreams.begin(); it != BLOBStreams.end(); ++it)
    if (it->get() == stream) {
      BLOBStreams.erase(it);
      return;
    }
}

// The -1 makes CheckedRecordSize add up the definitions instead. Once a layout exists its stored
// size is trusted, so a change to FieldDefs needs InitRecordBufferLayout again before fields are
// read or written.
int64_t TQorCursor::LayoutRecordSize() const {
  // The layout's record size is the definitions' as InitRecordBufferLayout found it; worked out
  // again only before any layout was made.
  return BookmarkOffset > 0 ? BookmarkOffset : -1;
}

bool TQorCursor::FieldInRecord(const TQorFieldDef& f) const {
  const int64_t end = CheckedRecordSize(FieldDefs, LayoutRecordSize());
  return f.MemoryOffset >= 0 && f.MemoryDataSize >= 0 &&
         int64_t(f.MemoryOffset) + f.MemoryDataSize <= end;
}

void TQorCursor::GetFieldValue(TQorVariant& value, int32_t fieldNo, bool directAccess) const {
  const int32_t n = PhysicalFieldNo(
      fieldNo, directAccess,
      directAccess ? err::GetFieldValueDirectNumberInvalid : err::GetFieldValueNumberInvalid);
  const TQorFieldDef& f = FieldDefs.GetDef(n);
  if (CurrentRecordBuffer == nullptr)
    throw EQorException(err::CursorRecordBufferNil, msg::NilPointerOccured);
  if (!FieldInRecord(f))
    throw EQorException(err::WriteFieldOutsideRecord, msg::FieldOutsideRecord,
                        {n, f.MemoryOffset, f.MemoryDataSize});
  // The variant keeps the data type it came with; only its value becomes null.
  if (IsBitSet(n, CurrentRecordBuffer)) {
    value.SetNull(value.DataType());
    return;
  }
  value.SetData(CurrentRecordBuffer + f.MemoryOffset, f.MemoryDataSize, f.BaseFieldType, true);
}

// Writes to recordBuffer, or to the current record when that is null. Cast converts the caller's
// own variant in place, which is why it is not const. Range check and cast both come before the
// copy, so a refused value leaves the record unchanged.
void TQorCursor::SetFieldValue(TQorVariant& value, int32_t fieldNo, bool directAccess,
                               uint8_t* recordBuffer) const {
  const int32_t n = PhysicalFieldNo(
      fieldNo, directAccess,
      directAccess ? err::SetFieldValueDirectNumberInvalid : err::SetFieldValueNumberInvalid);
  const TQorFieldDef& f = FieldDefs.GetDef(n);
  uint8_t* rb = recordBuffer ? recordBuffer : CurrentRecordBuffer;
  if (rb == nullptr) throw EQorException(err::CursorRecordBufferNil, msg::NilPointerOccured);
  if (!FieldInRecord(f))
    throw EQorException(err::WriteFieldOutsideRecord, msg::FieldOutsideRecord,
                        {n, f.MemoryOffset, f.MemoryDataSize});
  if (value.IsNull()) {
    SetBitValue(true, n, rb);
    return;
  }
  // A number the field's integer type cannot hold is refused, not stored as its low bytes.
  value.CheckFitsField(f.BaseFieldType, f.Name);
  value.Cast(f.BaseFieldType);  // a value that cannot be converted raises
  // A value that casts to an empty text holds nothing: the field becomes null rather than
  // showing the bytes it held before.
  const bool copied = value.CopyDataToAddress(rb + f.MemoryOffset, f.MemoryDataSize);
  SetBitValue(!copied, n, rb);
}

// Zeroes what lies behind the end of each text, and the whole of a null text field, so that equal
// texts also have equal bytes across the field.
void TQorCursor::ClearStringFieldsGarbage(uint8_t* recordBuffer) const {
  const int64_t recordSize = FieldDefs.GetMemoryRecordBufferSize();
  for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
    const TQorFieldDef& f = FieldDefs.GetDef(i);
    if (!IsStringBaseFieldType(f.BaseFieldType) || !FieldFits(f, recordSize, 0)) continue;
    uint8_t* p = recordBuffer + f.MemoryOffset;
    const int32_t size = f.MemoryDataSize;
    if (IsBitSet(i, recordBuffer)) {
      std::memset(p, 0, static_cast<size_t>(size));
      continue;
    }
    // Wide texts are searched in whole 2-byte units. In 41 00 00 01 the two middle zeros belong to
    // different characters and are no terminator.
    const int32_t unit = IsWideStringBaseFieldType(f.BaseFieldType) ? 2 : 1;
    for (int32_t at = 0; at + unit <= size; at += unit) {
      if (p[at] == 0 && (unit == 1 || p[at + 1] == 0)) {
        // With "AB", a zero and two stale bytes in a 5-byte field, the terminator is at 2 and the
        // 2 bytes from 3 on are cleared. A text that fills its field has no terminator and stays
        // as it is.
        std::memset(p + at + unit, 0, static_cast<size_t>(size - at - unit));
        break;
      }
    }
  }
}

uint8_t* TQorCursor::AllocateRecordBuffer() const {
  return static_cast<uint8_t*>(EngineMemoryManager().AllocMem(RecordBufferSize));
}

// The buffer's content is not set here; InternalInitKeyBuffer zeroes all KeyBufferSize bytes
// before use.
uint8_t* TQorCursor::AllocateKeyRecordBuffer() const {
  return static_cast<uint8_t*>(EngineMemoryManager().GetMem(KeyBufferSize));
}

void TQorCursor::InternalInitKeyBuffer(uint8_t* recordBuffer) {
  // Zeroing has to come first, or it would wipe what InternalInitRecord sets up.
  std::memset(recordBuffer, 0, static_cast<size_t>(KeyBufferSize));
  InternalInitRecord(recordBuffer, false);
}

std::unique_ptr<TQorCursorPosition> TQorCursor::SavePosition() const {
  return std::make_unique<TQorCursorPosition>(Position());
}

// Puts back the position values only; the current record buffer is not read again here.
void TQorCursor::RestorePosition(const TQorCursorPosition& pos) {
  FirstPosition = pos.FirstPosition;
  LastPosition = pos.LastPosition;
  CurrentRecordID = pos.CurrentRecordID;
}

void TQorCursor::DisableRecordBitmap() {
  if (RecordBitmap) RecordBitmap->Clear();
}

// Rebuilds the visible fields as copies of the named physical ones, in list order, each
// remembering its origin in FieldNoReference. The same field may appear more than once. The length
// and empty-list checks come before the clearing, so those errors leave the old projection in
// place.
void TQorCursor::ApplyProjection(const std::vector<std::string>& fieldNamesList,
                                 const std::vector<std::string>& aliasList) {
  if (fieldNamesList.size() != aliasList.size())
    throw EQorException(err::ProjectionListLengths, msg::DifferentListLengths,
                        {int32_t(fieldNamesList.size()), int32_t(aliasList.size())});
  if (fieldNamesList.empty()) throw EQorException(err::ProjectionEmpty, msg::NoProjectionFields);
  VisibleFieldDefs.Clear();
  for (size_t i = 0; i < fieldNamesList.size(); ++i) {
    const int32_t physical = FieldDefs.GetDefNumberByName(fieldNamesList[i]);
    if (physical < 0)
      throw EQorException(err::ProjectionFieldNotFound, msg::CannotFindField, {fieldNamesList[i]});
    TQorFieldDef& copy = VisibleFieldDefs.AddCreated();
    copy.Assign(FieldDefs.GetDef(physical));
    copy.FieldNoReference = physical;
    // Without an alias the copy keeps the physical field's name, and no search for a free name is
    // made.
    if (aliasList[i].empty()) continue;
    copy.Name.clear();
    // The suffix goes inside the 255 characters: cut after it, a long alias would come back
    // unchanged for every suffix and the search would never end.
    const std::string alias = ToShortText(aliasList[i]);
    std::string candidate = alias;
    // Tries the alias itself, then numbered forms: with "Total" and "Total_1" taken, the result is
    // "Total_2". The copy is already in the list, so its name was emptied above to keep it from
    // clashing with itself.
    for (int32_t k = 1; VisibleFieldDefs.GetDefByName(candidate) != nullptr; ++k) {
      const std::string suffix = "_" + std::to_string(k);
      // A 255-character alias is cut to 253 characters for "_1" and to 252 for "_10".
      candidate = CutCodePoints(alias, MaxShortTextChars - suffix.size()) + suffix;
    }
    copy.Name = candidate;
  }
}

// Keeps the two pointers, not copies of the keys, so both buffers must stay valid until ResetRange
// or the next ApplyRange.
void TQorCursor::ApplyRange(uint8_t* startBuffer, uint8_t* endBuffer, int32_t startKeyFieldCount,
                            int32_t endKeyFieldCount, bool startExclusive, bool endExclusive) {
  RangeStartBuffer = startBuffer;
  RangeEndBuffer = endBuffer;
  RangeStartKeyFieldCount = startKeyFieldCount;
  RangeEndKeyFieldCount = endKeyFieldCount;
  RangeStartExclusive = startExclusive;
  RangeEndExclusive = endExclusive;
  DisableRecordBitmap();
}

// Null buffers are what marks the range as gone; the field counts and exclusive flags keep their
// old values.
void TQorCursor::ResetRange() {
  RangeStartBuffer = nullptr;
  RangeEndBuffer = nullptr;
  DisableRecordBitmap();
}

void TQorCursor::SetSQLFilter(TQorExpression* filterExpr, TQorAO* parentQueryAO,
                              TQorCursor* parentCursor) {
  SQLFilterExpression = filterExpr;
  SQLFilterAnswerKey.clear();
  if (filterExpr) {
    // The expression is bound to this cursor before it is asked for its answer key, which is
    // worked out against the cursor.
    filterExpr->AssignCursor(this, parentQueryAO, parentCursor);
    // On false, whatever was already put in the key is dropped, so an unusable key is always an
    // empty one.
    if (!filterExpr->RecordAnswerKey(*this, SQLFilterAnswerKey)) SQLFilterAnswerKey.clear();
  }
  DisableRecordBitmap();
}

void TQorCursor::InitRecordBufferLayout() {
  // Comes first, because the sizes below are taken from the recalculated definitions.
  FieldDefs.RecalcFieldOffsets();
  const int32_t n = FieldDefs.Count();
  // One null bit per field, in whole bytes: 8 fields take 1 byte, 9 take 2.
  FieldValuesOffset = n > 0 ? (n + 7) / 8 : 0;
  BookmarkOffset = n > 0 ? FieldDefs.GetMemoryRecordBufferSize() : 0;
  // Bookmark and key share the place right after the field values. With 40 bytes of record, both
  // offsets are 40, a key buffer has 40 bytes plus a record ID reference, and a record buffer has
  // 47.
  KeyOffset = BookmarkOffset;
  KeyBufferSize = BookmarkOffset + static_cast<int32_t>(RecordIDReferenceSize);
  RecordSize = RecordBufferSize = CalculatedFieldsOffset = BookmarkOffset + 7;
}

}  // namespace qor
