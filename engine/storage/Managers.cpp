/*
 * Keeps what a table needs beside its stored records: autoincrement counters and defaults,
 * conversion between disk and memory records, bitmaps of visible records, indexes and constraints.
 * The managers reach each other through the table data object. A record buffer starts with one
 * flag bit for each field, set while the field is null. An index is a listed definition and, once
 * opened, an object whose root page number is copied back to the list after changes. TableState
 * numbers tell whether a bitmap or a temporary index still matches the records.
 */
#include "engine/storage/Managers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "engine/core/BTreeRecordIndex.h"
#include "engine/core/FieldTypes.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "engine/core/ValueConversion.h"
#include "engine/storage/MemoryStores.h"
#include "engine/storage/TableData.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

// A cursor without a session acts in the system session.
TQorSessionID SessionOf(const TQorCursor& cursor) {
  return cursor.Session != nullptr ? cursor.Session->SessionID : TQorSessionID::System;
}

// Little-endian integers in a caller's buffer.
void PutLE(uint8_t* p, uint64_t v, int bytes) {
  // Shifting fixes the byte order whatever the host uses: 0x0102 in 2 bytes is stored as 02 01. A
  // value wider than the given bytes loses its high part.
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetLE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  // The byte is widened to 64 bits before the shift, since a promoted int cannot be shifted by 32
  // or more. Bytes that are not read stay zero, so the caller has to extend the sign of a narrow
  // negative value.
  for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

}  // namespace

bool BuffersEqual(const void* buffer1, const void* buffer2, int64_t size) {
  if (buffer1 == nullptr) throw EQorException(err::BuffersEqualFirstNil, msg::NilPointerOccured);
  if (buffer2 == nullptr) throw EQorException(err::BuffersEqualSecondNil, msg::NilPointerOccured);
  // Keeps a negative size from turning into a huge unsigned count. The null tests stand before it,
  // so a null buffer raises even with size 0.
  if (size <= 0) return true;
  return std::memcmp(buffer1, buffer2, static_cast<size_t>(size)) == 0;
}

// ---- field manager ---------------------------------------------------------------------------

TQorBaseFieldManager::TQorBaseFieldManager(TQorTableData* tableData) : FTableData(tableData) {}

TQorBaseFieldManager::~TQorBaseFieldManager() = default;

// The offsets follow from the loaded definitions, and the counters need one entry for each of
// them, so the order matters. Counters kept elsewhere must be put back after this call, as it
// resets them to their initial values.
void TQorBaseFieldManager::LoadMetadata(TQorStream& stream) {
  FFieldDefs.LoadFromStream(stream);
  RecalcFieldOffsets();
  InitLastAutoIncValues();
}

void TQorBaseFieldManager::SaveMetadata(TQorStream& stream) const {
  FFieldDefs.SaveToStream(stream);
}

void TQorBaseFieldManager::RecalcFieldOffsets() {
  FFieldDefs.RecalcFieldOffsets();
}

// Every field gets an entry, autoincrement or not, so a field number indexes the vector directly.
// An entry is the last value given out, not the next one: initial value 0 with increment 1 makes
// the first generated value 1.
void TQorBaseFieldManager::InitLastAutoIncValues() {
  FLastAutoIncValues.assign(static_cast<size_t>(FFieldDefs.Count()), 0);
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TQorFieldDef& def = FFieldDefs.GetDef(i);
    if (IsAutoincAdvancedFieldType(def.AdvancedFieldType))
      FLastAutoIncValues[static_cast<size_t>(i)] = def.AutoincInitialValue;
  }
}

// A list of another length would leave some counters without a value or give them to the wrong
// fields, so it is refused whole and the current values stay.
void TQorBaseFieldManager::RestoreLastAutoIncValues(const std::vector<int64_t>& values) {
  if (values.size() != FLastAutoIncValues.size())
    throw EQorException(err::AutoincValueNotFound, msg::FieldNoNotFound,
                        {static_cast<int32_t>(values.size())});
  FLastAutoIncValues = values;
}

// Moves a counter up and tells whether it moved. A value the field cannot take is ignored rather
// than raised: with the counter at 10 and a maximum of 100, 50 is taken, while 7 and 101 return
// false. Just a bad field number throws.
bool TQorBaseFieldManager::RaiseLastAutoinc(int32_t fieldNo, int64_t value) {
  if (fieldNo < 0 || fieldNo >= FFieldDefs.Count() ||
      fieldNo >= static_cast<int32_t>(FLastAutoIncValues.size()))
    throw EQorException(err::AutoincValueNotFound, msg::FieldNoNotFound, {fieldNo});
  const TQorFieldDef& def = FFieldDefs.GetDef(fieldNo);
  // A declared maximum of 0 counts as no maximum, here and in IncrementLastAutoinc.
  if (!IsAutoincAdvancedFieldType(def.AdvancedFieldType) || !AutoincFits(def, value) ||
      (def.AutoincMaxValue != 0 && value > def.AutoincMaxValue))
    return false;
  int64_t& last = FLastAutoIncValues[static_cast<size_t>(fieldNo)];
  if (value <= last) return false;
  last = value;
  return true;
}

// A 4-byte count and 8 bytes for each field, so three fields take 4 + 8 * 3 = 28 bytes.
// SaveMostUpdated and LoadMostUpdated both depend on this layout.
int64_t TQorBaseFieldManager::MostUpdatedSize() const {
  return 4 + 8 * int64_t(FLastAutoIncValues.size());
}

void TQorBaseFieldManager::SaveMostUpdated(uint8_t* buf, int64_t bufSize, int64_t& offset) const {
  const int64_t size = MostUpdatedSize();
  // The room is tested before a byte is written, so a refusal leaves the buffer and offset as they
  // were. On success offset ends just past the block, where the caller can go on.
  if (buf == nullptr || offset < 0 || bufSize - offset < size)
    throw EQorException(err::ValueTooLong, msg::BufferSizeExceeded);
  uint8_t* p = buf + offset;
  PutLE(p, static_cast<uint32_t>(FLastAutoIncValues.size()), 4);
  for (size_t i = 0; i < FLastAutoIncValues.size(); ++i)
    PutLE(p + 4 + 8 * i, static_cast<uint64_t>(FLastAutoIncValues[i]), 8);
  offset += size;
}

void TQorBaseFieldManager::LoadMostUpdated(const uint8_t* buf, int64_t bufSize, int64_t& offset) {
  // The block comes from the file: its count must be this table's and it must lie in the buffer.
  const int64_t left = buf == nullptr || offset < 0 ? -1 : bufSize - offset;
  // For a null buffer or a negative offset left is -1 and count stays -1, so the check below
  // refuses without touching the buffer.
  int32_t count = -1;
  if (left >= 4) count = static_cast<int32_t>(GetLE(buf + offset, 4));
  const int32_t fields = static_cast<int32_t>(FLastAutoIncValues.size());
  // Everything is checked before the first counter is overwritten. With three fields and 20 bytes
  // left, the count can be read, but 20 - 4 = 16 is less than 8 * 3 = 24, so the block is refused
  // and the counters keep their values.
  if (left < 4 || count != fields || left - 4 < 8 * int64_t(count))
    throw EQorException(err::MostUpdatedInvalid, msg::MostUpdatedInvalid,
                        {count, fields, left < 0 ? int64_t(0) : left});
  const uint8_t* p = buf + offset + 4;
  for (int32_t i = 0; i < count; ++i)
    FLastAutoIncValues[static_cast<size_t>(i)] = static_cast<int64_t>(GetLE(p + 8 * i, 8));
  offset += 4 + 8 * int64_t(count);
}

namespace {

// Relies on the signed integer types standing side by side in the enumeration, from 8 to 64 bits.
bool IsSignedType(TQorBaseFieldType type) {
  return type >= bftSignedInt8 && type <= bftSignedInt64;
}

}  // namespace

// A type for which IntegerTypeRange gives no range accepts every value, so the limit applies to
// integer fields alone. In a signed 8-bit field 127 fits and 128 does not.
bool TQorBaseFieldManager::AutoincFits(const TQorFieldDef& def, int64_t value) {
  int64_t lo = 0, hi = 0;
  if (!IntegerTypeRange(def.BaseFieldType, lo, hi)) return true;
  return value >= lo && value <= hi;
}

int64_t TQorBaseFieldManager::ReadAutoincField(const TQorFieldDef& def,
                                               const uint8_t* recordBuffer) const {
  // GetLE gathers at most 64 bits, so a wider size would shift too far. A size of zero or less
  // reads nothing and gives 0.
  const int bytes = std::clamp(def.MemoryDataSize, 0, 8);
  uint64_t raw = GetLE(recordBuffer + def.MemoryOffset, bytes);
  if (IsSignedType(def.BaseFieldType) && bytes > 0 && bytes < 8) {
    const uint64_t sign = uint64_t(1) << (8 * bytes - 1);
    // Fills the bits above the field with ones when its top bit is set. For the 2-byte value
    // 0xFFFE, sign is 0x8000 and the mask is the complement of 0xFFFF, so the result is -2. Eight
    // bytes already fill the whole integer and skip this.
    if (raw & sign) raw |= ~((sign << 1) - 1);
  }
  return static_cast<int64_t>(raw);
}

// Works out the next value in a local and stores it once it is accepted, so a throw leaves the
// counter unchanged. With the counter at 9, an increment of 5 and a maximum of 12, the result 14
// is too high: a cycled field goes to its minimum, another one raises.
int64_t TQorBaseFieldManager::IncrementLastAutoinc(int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FFieldDefs.Count())
    throw EQorException(err::AutoincFieldNotFound, msg::FieldNoNotFound, {fieldNo});
  if (fieldNo >= static_cast<int32_t>(FLastAutoIncValues.size()))
    throw EQorException(err::AutoincValueNotFound, msg::FieldNoNotFound, {fieldNo});
  const TQorFieldDef& def = FFieldDefs.GetDef(fieldNo);
  // An increment of 0 counts as 1, since otherwise the same value would be given out again and
  // again.
  const int64_t step = def.AutoincIncrement != 0 ? def.AutoincIncrement : 1;
  int64_t& last = FLastAutoIncValues[static_cast<size_t>(fieldNo)];
  int64_t next = 0;
  // Past the declared maximum, past 64 bits or past what the field's type holds, the counter
  // neither wraps into the field's low bytes nor runs over: it cycles or refuses.
  const bool overflow = __builtin_add_overflow(last, step, &next);
  const bool pastMax = def.AutoincMaxValue != 0 && next > def.AutoincMaxValue;
  if (overflow || pastMax || !AutoincFits(def, next)) {
    // A cycle restarts at the minimum itself, not one step after it. A minimum that the field's
    // type cannot hold is refused just as if the field did not cycle.
    if (!def.AutoincCycled || !AutoincFits(def, def.AutoincMinValue))
      throw EQorException(err::AutoincMaxValueExceeded, msg::AutoincMaxValueExceeded, {def.Name});
    next = def.AutoincMinValue;
  }
  last = next;
  return last;
}

// The value is also kept in the session under the field's object id, which is where GetLastAutoinc
// looks first. A refused increment throws before the session is touched.
int64_t TQorBaseFieldManager::GetNextAutoinc(TQorBaseSession* session, int32_t fieldNo) {
  const int64_t value = IncrementLastAutoinc(fieldNo);
  if (session != nullptr)
    session->SetObject(std::make_unique<TQorSessionNamedObjectSequenceValue>(
        FFieldDefs.GetDef(fieldNo).ObjectID, value));
  return value;
}

// The session's own last value wins, so a value another session generated later does not show. A
// multi-user session that has none raises instead of answering with the shared counter, which
// others may have moved. A single-user session, or none at all, reads the counter, and a field
// that is not autoincrement gives 0.
int64_t TQorBaseFieldManager::GetLastAutoinc(TQorBaseSession* session, int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FFieldDefs.Count())
    throw EQorException(err::AutoincFieldNotFound, msg::FieldNoNotFound, {fieldNo});
  const TQorFieldDef& def = FFieldDefs.GetDef(fieldNo);
  if (session != nullptr) {
    if (auto* seq = dynamic_cast<TQorSessionNamedObjectSequenceValue*>(
            session->GetObjectByID(def.ObjectID)))
      return seq->Value;
    if (session->MultiUser)
      throw EQorException(err::NoSequenceLastValue, msg::NoSequenceLastValue, {def.Name});
  }
  if (!IsAutoincAdvancedFieldType(def.AdvancedFieldType)) return 0;
  if (fieldNo >= static_cast<int32_t>(FLastAutoIncValues.size()))
    throw EQorException(err::AutoincValueNotFound, msg::FieldNoNotFound, {fieldNo});
  return FLastAutoIncValues[static_cast<size_t>(fieldNo)];
}

void TQorBaseFieldManager::UpdateLastAutoinc(TQorBaseSession* session, int32_t fieldNo,
                                             int64_t insertedValue) {
  if (fieldNo < 0 || fieldNo >= static_cast<int32_t>(FLastAutoIncValues.size()))
    throw EQorException(err::AutoincValueNotFound, msg::FieldNoNotFound, {fieldNo});
  int64_t& last = FLastAutoIncValues[static_cast<size_t>(fieldNo)];
  // A value at or below the counter changes neither the counter nor the value the session
  // remembers.
  if (insertedValue <= last) return;
  last = insertedValue;
  if (session != nullptr)
    session->SetObject(std::make_unique<TQorSessionNamedObjectSequenceValue>(
        FFieldDefs.GetDef(fieldNo).ObjectID, insertedValue));
}

// Null autoincrement fields receive a generated value, and given values above the counter raise
// it. With the counter at 7 and an increment of 1, a null field becomes 8 and loses its null flag,
// a given 20 moves the counter to 20, and a given 3 stays in the record while the counter remains
// 7. The first pass moves counters, the second writes the record and the session.
void TQorBaseFieldManager::ApplyAutoincsToRecordBuffer(TQorBaseSession* session,
                                                       uint8_t* recordBuffer) {
  // Every counter is worked out first; a refused value puts them back and leaves the record as
  // it was.
  struct TMove {
    int32_t FieldNo;
    int64_t Value;
    // Tells a value that must still be written into the record from one the record already holds.
    bool Generated;
  };
  std::vector<TMove> moves;
  std::vector<int64_t> saved;  // taken at the first counter: most tables have none
  bool savedTaken = false;
  try {
    for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
      const TQorFieldDef& def = FFieldDefs.GetDef(i);
      if (!IsAutoincAdvancedFieldType(def.AdvancedFieldType)) continue;
      if (!savedTaken) {
        saved = FLastAutoIncValues;
        savedTaken = true;
      }
      if (IsBitSet(i, recordBuffer)) {
        moves.push_back({i, IncrementLastAutoinc(i), true});
        continue;
      }
      const int64_t given = ReadAutoincField(def, recordBuffer);
      if (i >= static_cast<int32_t>(FLastAutoIncValues.size()))
        throw EQorException(err::AutoincValueNotFound, msg::FieldNoNotFound, {i});
      int64_t& last = FLastAutoIncValues[static_cast<size_t>(i)];
      if (given > last) {
        last = given;
        moves.push_back({i, given, false});
      }
    }
  } catch (...) {
    // The whole vector goes back, so counters moved for earlier fields of this record are undone
    // too. The collected moves are dropped before the record or the session has seen them.
    if (savedTaken) FLastAutoIncValues = saved;
    throw;
  }
  for (const TMove& m : moves) {
    const TQorFieldDef& def = FFieldDefs.GetDef(m.FieldNo);
    if (m.Generated) {
      // Written in the field's own width. For an integer field AutoincFits has already kept the
      // value within the type, so the low bytes carry all of it.
      PutLE(recordBuffer + def.MemoryOffset, static_cast<uint64_t>(m.Value),
            std::clamp(def.MemoryDataSize, 0, 8));
      // While the flag stays set the field still reads as null, whatever its bytes hold.
      SetBitValue(false, m.FieldNo, recordBuffer);
    }
    // Given values that raised a counter are remembered as well, so GetLastAutoinc in this session
    // answers with them.
    if (session != nullptr)
      session->SetObject(
          std::make_unique<TQorSessionNamedObjectSequenceValue>(def.ObjectID, m.Value));
  }
}

// The null flags are not consulted: a field with a default is overwritten even if the buffer
// already holds a value for it. Values that are to survive must therefore be put in after this
// call.
void TQorBaseFieldManager::ApplyDefaultValuesToRecordBuffer(TQorBaseSession*,
                                                            uint8_t* recordBuffer) {
  // BLOB fields are passed over. DefaultValue is tested for expression defaults too, so
  // DefaultValueExpr is evaluated just where DefaultValue is not null.
  auto hasDefault = [](const TQorFieldDef& def) {
    return !IsBLOBBaseFieldType(def.BaseFieldType) && !def.DefaultValue.IsNull();
  };
  bool any = false;
  // Looking for a default first spares tables without one the copy of the whole record.
  for (int32_t i = 0; i < FFieldDefs.Count() && !any; ++i) any = hasDefault(FFieldDefs.GetDef(i));
  if (!any) return;
  // Into a copy of the record: a default that fails (a value longer than its field, 20056, or
  // an expression that raises) leaves the record as it was.
  const size_t size = static_cast<size_t>(FFieldDefs.GetMemoryRecordBufferSize());
  std::vector<uint8_t> scratch(recordBuffer, recordBuffer + size);
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    TQorFieldDef& def = FFieldDefs.GetDef(i);
    if (!hasDefault(def)) continue;
    TQorVariant value;
    if (def.DefaultValueExpr != nullptr) {
      // The expression works on the copy, so it can see the defaults already set for fields of
      // lower number in this same pass.
      def.DefaultValueExpr->AssignCursorBuffer(scratch.data(), false);
      // Three-valued: an expression that gives null ('' among them) leaves the field null
      // rather than a false cast into it ("False" in a text).
      value.Assign(def.DefaultValueExpr->GetValue(true), true);
    } else {
      value.Assign(def.DefaultValue, true);
    }
    // The bytes are copied raw into the field below, so the value must have the field's own type
    // by then.
    if (value.DataType() != def.BaseFieldType) value.SetDataType(def.BaseFieldType);
    // Zero-filled, so the bytes behind a short value are zero and not left over from the record.
    // At least one byte is allocated, which gives a field of size 0 a real address.
    std::vector<uint8_t> field(static_cast<size_t>(std::max(def.MemoryDataSize, 1)), 0);
    // When the copy answers false, the field keeps both its bytes and its null flag.
    if (!value.CopyDataToAddress(field.data(), def.MemoryDataSize)) continue;
    std::memcpy(scratch.data() + def.MemoryOffset, field.data(),
                static_cast<size_t>(def.MemoryDataSize));
    SetBitValue(false, i, scratch.data());
  }
  std::memcpy(recordBuffer, scratch.data(), size);
}

// Both layouts start with the same null flags, rounded up to whole bytes: 9 fields take (9 + 7) /
// 8 = 2 bytes. After them each field is moved from its disk offset to its memory offset.
// DiskDataSize bytes are copied, so whatever more a field has in memory stays zero from the
// clearing at the start.
void TQorBaseFieldManager::DiskRecordBufferToMemRecordBuffer(const uint8_t* diskRecordBuffer,
                                                             uint8_t* memRecordBuffer) const {
  std::memset(memRecordBuffer, 0, static_cast<size_t>(FFieldDefs.GetMemoryRecordBufferSize()));
  const size_t flags = static_cast<size_t>((FFieldDefs.Count() + 7) / 8);
  std::memcpy(memRecordBuffer, diskRecordBuffer, flags);
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TQorFieldDef& def = FFieldDefs.GetDef(i);
    std::memcpy(memRecordBuffer + def.MemoryOffset, diskRecordBuffer + def.DiskOffset,
                static_cast<size_t>(def.DiskDataSize));
  }
}

// The reverse of DiskRecordBufferToMemRecordBuffer; field bytes in memory past DiskDataSize are
// dropped. Clearing first keeps old buffer contents out of the places that no field covers.
void TQorBaseFieldManager::MemRecordBufferToDiskRecordBuffer(const uint8_t* memRecordBuffer,
                                                             uint8_t* diskRecordBuffer) const {
  std::memset(diskRecordBuffer, 0, static_cast<size_t>(FFieldDefs.GetDiskRecordBufferSize()));
  const size_t flags = static_cast<size_t>((FFieldDefs.Count() + 7) / 8);
  std::memcpy(diskRecordBuffer, memRecordBuffer, flags);
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TQorFieldDef& def = FFieldDefs.GetDef(i);
    std::memcpy(diskRecordBuffer + def.DiskOffset, memRecordBuffer + def.MemoryOffset,
                static_cast<size_t>(def.DiskDataSize));
  }
}

// Compares bytes, not values: texts that differ by case are different, and so are two null fields
// with different bytes under their flags. Each field is compared over DiskDataSize, the part that
// goes to disk.
bool TQorBaseFieldManager::CompareRecordBuffers(const uint8_t* recordBuffer1,
                                                const uint8_t* recordBuffer2) const {
  const size_t flags = static_cast<size_t>((FFieldDefs.Count() + 7) / 8);
  if (std::memcmp(recordBuffer1, recordBuffer2, flags) != 0) return false;
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TQorFieldDef& def = FFieldDefs.GetDef(i);
    if (std::memcmp(recordBuffer1 + def.MemoryOffset, recordBuffer2 + def.MemoryOffset,
                    static_cast<size_t>(def.DiskDataSize)) != 0)
      return false;
  }
  return true;
}

// The answer is settled at the first BLOB field, so its block size is the one that is checked. A
// size of zero or less raises instead of returning true.
bool TQorBaseFieldManager::BlobFieldsPresent() const {
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TQorFieldDef& def = FFieldDefs.GetDef(i);
    if (!IsBLOBBaseFieldType(def.BaseFieldType)) continue;
    if (def.BLOBBlockSize <= 0)
      throw EQorException(err::BlobBlockSizeZero, msg::BlobBlockSizeZero, {def.Name});
    return true;
  }
  return false;
}

// ---- record bitmap ---------------------------------------------------------------------------

TQorRecordBitmap::TQorRecordBitmap(TQorTableData* aTableData) : FTableData(aTableData) {
  if (aTableData == nullptr) throw EQorException(err::BitmapTableNil, msg::NilPointerOccured);
}

// Bit numbers are 32-bit. Without this test a number such as 4294967301 (2^32 + 5) would be
// narrowed to 5 and reach another record's bit.
int32_t TQorRecordBitmap::BitNo(int64_t n) const {
  if (n < 0 || n > std::numeric_limits<int32_t>::max())
    throw EQorException(err::BitmapSizeTooLarge, msg::BitmapTooLarge, {std::to_string(n)});
  return static_cast<int32_t>(n);
}

// The number is checked before anything moves, so a refused size leaves the bitmap alone. Unbase
// must come before the resize, because the new size counts from bit 0.
void TQorRecordBitmap::SetSize(int64_t size) {
  const int32_t n = BitNo(size);
  Unbase();
  FBitmap.SetSize(n);
}

// A bitmap answers for the table state it was built at. Without a record manager there is nothing
// to compare with, and it counts as outdated.
bool TQorRecordBitmap::Outdated() const {
  const TQorBaseRecordManager* rm = FTableData->GetRecordManager();
  return rm == nullptr || TableState != rm->TableState;
}

// The bitmap stores bits from FFirst on: with FFirst 128, stored bit 3 stands for bit 131. This
// turns it into one that starts at 0 by listing the set bits, emptying and resizing the bitmap,
// and setting each bit again at FFirst plus its stored number. The memory for the list grows with
// the number of set bits.
void TQorRecordBitmap::Unbase() {
  if (FFirst == 0) return;
  std::vector<int32_t> set;
  set.reserve(static_cast<size_t>(FBitmap.NonZeroBitCount()));
  int32_t bit = 0;
  // The same variable is the current position and receives the found one, so each following step
  // goes on from the last hit.
  for (TQorFindStart start = TQorFindStart::Restart;
       FBitmap.Find(start, TQorFindDirection::Forward, bit, bit); start = TQorFindStart::After)
    set.push_back(bit);
  const int32_t size = FFirst + FBitmap.Size();
  const int32_t first = FFirst;
  // Emptied before it grows, or the old bits would stay at their unshifted places.
  FBitmap.SetSize(0);
  FFirst = 0;
  FBitmap.SetSize(size);
  for (const int32_t b : set) FBitmap.SetBit(first + b, true);
}

void TQorRecordBitmap::SetBitGrowing(int64_t bitNo, bool value) {
  const int32_t n = BitNo(bitNo);
  // Bits past the size (or before the first held) read as clear: hiding one there changes
  // nothing.
  if (!value && (n >= Size() || n < FFirst)) return;
  // Holding this bit would take a size of 2147483648, one more than a 32-bit size can express.
  if (n == std::numeric_limits<int32_t>::max() && n >= Size())
    throw EQorException(err::BitmapSizeTooLarge, msg::BitmapTooLarge, {std::to_string(bitNo + 1)});
  if (FBitmap.Size() == 0) {
    // The first bit set in an empty bitmap chooses the base, rounded down to a multiple of 64: bit
    // 200 gives 192, and bits 0 to 191 take no room. If a lower bit is set later, Unbase moves the
    // start to 0.
    FFirst = n & ~int32_t{63};
  } else if (n < FFirst) {
    Unbase();
  }
  if (n >= Size()) FBitmap.SetSize(n - FFirst + 1);
  FBitmap.SetBit(n - FFirst, value);
}

// Gives the record's number among the visible ones, counted from 1: with bits 2, 5 and 9 set, the
// record of bit 5 is number 2. The result is -1 for a record outside the bitmap.
int64_t TQorRecordBitmap::GetRecNoByRecordID(const TQorPageItemID& recordID) {
  const int64_t n = FTableData->GetBitmapRecNoByRecordID(recordID);
  if (n < 0 || n >= Size()) return -1;
  if (n < FFirst) return 0;  // no set bit up to it
  return int64_t(FBitmap.GetBitPositionByBitNo(static_cast<int32_t>(n - FFirst))) + 1;
}

// Here a bit stands for a place in the index, worked out from the key path and the entries a page
// can hold. Such a bitmap therefore fits the one index it was built over.
int64_t TQorRecordBitmap::GetRecNoByIndexPos(int32_t indexID, const TQorKeyPath& indexPos) {
  const int32_t maxEntries = FTableData->IndexManager()->OpenIndex(indexID)->GetMaxEntriesPerPage();
  const int64_t n = BitNoOfIndexPosition(indexPos, maxEntries);
  if (n >= Size()) return -1;
  if (n >= 0 && n < FFirst) return 0;
  return int64_t(FBitmap.GetBitPositionByBitNo(static_cast<int32_t>(n - FFirst))) + 1;
}

// Record numbers start at 1, so 1 asks for position 0, and 0 raises in BitNo because -1 is out of
// range. Adding FFirst turns the stored bit number into the table's.
TQorPageItemID TQorRecordBitmap::GetRecordIDByRecNo(int64_t recNo) {
  const int32_t bit = FBitmap.GetBitNoByBitPosition(BitNo(recNo - 1)) + FFirst;
  return FTableData->GetRecordIDByBitmapRecNo(bit);
}

void TQorRecordBitmap::GetIndexPosByRecNo(int32_t indexID, int64_t recNo, TQorKeyPath& indexPos) {
  const int32_t bit = FBitmap.GetBitNoByBitPosition(BitNo(recNo - 1)) + FFirst;
  const int32_t maxEntries = FTableData->IndexManager()->OpenIndex(indexID)->GetMaxEntriesPerPage();
  indexPos.FillItemsByBitmapRecNo(bit, maxEntries);
}

bool TQorRecordBitmap::IsRecordVisible(const TQorPageItemID& recordID) {
  const int64_t n = FTableData->GetBitmapRecNoByRecordID(recordID);
  // Numbers outside the held range, negative ones included, are answered here, so the subtraction
  // below stays within the stored bits.
  if (n < FFirst || n >= Size()) return false;
  return FBitmap.GetBit(static_cast<int32_t>(n - FFirst));
}

bool TQorRecordBitmap::IsRecordVisible(int32_t indexID, const TQorKeyPath& indexPos) {
  const int32_t maxEntries = FTableData->IndexManager()->OpenIndex(indexID)->GetMaxEntriesPerPage();
  const int32_t n = BitNoOfIndexPosition(indexPos, maxEntries);
  if (n >= 0 && n < FFirst) return false;
  return n < Size() && FBitmap.GetBit(n - FFirst);
}

// The search runs in stored numbering, so FFirst is taken off the start and added to the result.
// When nothing is found, foundBitNo keeps its old value.
bool TQorRecordBitmap::FindBit(TQorFindStart start, TQorFindDirection direction, int32_t curBitNo,
                               int32_t& foundBitNo) const {
  int32_t found = 0;
  if (!FBitmap.Find(start, direction, curBitNo - FFirst, found)) return false;
  foundBitNo = found + FFirst;
  return true;
}

// In an index-based bitmap the bits are index positions, so a record id names no bit there, and a
// changed record can shift the positions of others. The bitmap is dropped instead and has to be
// built again. HideRecord by record id follows the same rule.
void TQorRecordBitmap::ShowRecord(const TQorPageItemID& recordID) {
  if (IndexBased) {
    Clear();
    return;
  }
  SetBitGrowing(FTableData->GetBitmapRecNoByRecordID(recordID), true);
}

void TQorRecordBitmap::HideRecord(const TQorPageItemID& recordID) {
  if (IndexBased) {
    Clear();
    return;
  }
  SetBitGrowing(FTableData->GetBitmapRecNoByRecordID(recordID), false);
}

void TQorRecordBitmap::ShowRecord(int32_t indexID, const TQorKeyPath& indexPos) {
  ShowIndexPosition(indexPos,
                    FTableData->IndexManager()->OpenIndex(indexID)->GetMaxEntriesPerPage());
}

// Takes the page capacity from the caller, so a loop that marks many positions can look the index
// up once.
void TQorRecordBitmap::ShowIndexPosition(const TQorKeyPath& indexPos, int32_t maxEntries) {
  SetBitGrowing(BitNoOfIndexPosition(indexPos, maxEntries), true);
}

void TQorRecordBitmap::HideRecord(int32_t indexID, const TQorKeyPath& indexPos) {
  const int32_t maxEntries = FTableData->IndexManager()->OpenIndex(indexID)->GetMaxEntriesPerPage();
  SetBitGrowing(BitNoOfIndexPosition(indexPos, maxEntries), false);
}

// Switches the bitmap off and empties it. The base returns to 0, so the next bit set chooses a new
// one. TableState and IndexBased are left as they are.
void TQorRecordBitmap::Clear() {
  Active = false;
  FBitmap.SetSize(0);
  FFirst = 0;
  FilterAnswers = TFilterAnswers();
}

bool TQorRecordBitmap::FindRecord(bool restart, bool goForward, const TQorPageItemID& curRecordID,
                                  TQorPageItemID& foundRecordID) {
  int32_t cur = 0;
  if (!restart) {
    const int64_t n = FTableData->GetBitmapRecNoByRecordID(curRecordID);
    // A current record outside the bitmap becomes a start just before its first or just past its
    // last bit, and the narrowing to 32 bits cannot wrap.
    cur = static_cast<int32_t>(std::clamp<int64_t>(n, -1, Size()));
  }
  int32_t found = 0;
  if (!FindBit(restart ? TQorFindStart::Restart : TQorFindStart::After,
               goForward ? TQorFindDirection::Forward : TQorFindDirection::Backward, cur, found))
    return false;
  foundRecordID = FTableData->GetRecordIDByBitmapRecNo(found);
  return true;
}

bool TQorRecordBitmap::FindRecord(bool restart, bool goForward, const TQorKeyPath* curIndexPos,
                                  TQorKeyPath& foundRecordIndexPos, int32_t indexID) {
  const int32_t maxEntries = FTableData->IndexManager()->OpenIndex(indexID)->GetMaxEntriesPerPage();
  int32_t cur = 0;
  if (!restart && curIndexPos != nullptr) cur = BitNoOfIndexPosition(*curIndexPos, maxEntries);
  int32_t found = 0;
  if (!FindBit(restart ? TQorFindStart::Restart : TQorFindStart::After,
               goForward ? TQorFindDirection::Forward : TQorFindDirection::Backward, cur, found))
    return false;
  // The found bit is turned back into a key path with the same page capacity that numbered it;
  // another capacity would lead to a different entry.
  foundRecordIndexPos.FillItemsByBitmapRecNo(found, maxEntries);
  return true;
}

// ---- index manager ---------------------------------------------------------------------------

TQorBaseIndexManager::TQorBaseIndexManager(TQorTableData* aTableData,
                                           TQorPageManager* tempPageManager) {
  if (aTableData == nullptr) throw EQorException(err::IndexTableDataNil, msg::NilPointerOccured);
  FTableData = aTableData;
  FPageManager = aTableData->PageManager;
  // Without a page manager of their own, temporary indexes share the one of the table.
  FTemporaryPageManager = tempPageManager != nullptr ? tempPageManager : aTableData->PageManager;
  FLocalCursorFactory = aTableData->DatabaseData->LocalCursorFactory;
}

TQorBaseIndexManager::~TQorBaseIndexManager() {
  // The open indexes were made with a pointer to this manager, so they are freed while its other
  // members still stand.
  FOpenIndexList.clear();
}

TQorTableData* TQorBaseIndexManager::Table() const {
  return static_cast<TQorTableData*>(FTableData);
}

void TQorBaseIndexManager::LoadMetadata(TQorStream& stream) {
  // Open index objects belong to the definitions about to be replaced, so they go first. Pointers
  // returned earlier by OpenIndex end here.
  FOpenIndexList.clear();
  IndexDefs.LoadFromStream(stream);
}

void TQorBaseIndexManager::SaveMetadata(TQorStream& stream) const {
  IndexDefs.SaveToStream(stream);
}

void TQorBaseIndexManager::CreateIndexDefs(const TQorIndexDefs& aIndexDefs) {
  FOpenIndexList.clear();
  IndexDefs.Assign(aIndexDefs);
}

// The one place here that picks the index class. Code that needs calls of the B-tree class tests
// the result with dynamic_cast.
std::unique_ptr<TQorIndex> TQorBaseIndexManager::NewIndexObject() {
  return std::make_unique<TQorBTreeRecordIndex>(this);
}

bool TQorBaseIndexManager::IsIndexExists(const std::vector<std::string>& fieldNames,
                                         const std::vector<std::string>& ascDescList,
                                         const std::vector<std::string>& caseSensitivityList,
                                         TQorSessionID sessionID,
                                         const TQorFieldDefs& fieldDefs) const {
  return FindIndex(fieldNames, ascDescList, caseSensitivityList, sessionID, fieldDefs) != -1;
}

int32_t TQorBaseIndexManager::FindIndex(const std::vector<std::string>& fieldNames,
                                        const std::vector<std::string>& ascDescList,
                                        const std::vector<std::string>& caseSensitivityList,
                                        TQorSessionID sessionID,
                                        const TQorFieldDefs& fieldDefs) const {
  return IndexDefs.FindIndex(&fieldNames, &ascDescList, &caseSensitivityList, sessionID, fieldDefs);
}

int32_t TQorBaseIndexManager::CreateIndex(TQorCursor* cursor, TQorIndexDef& indexDef) {
  return CreateIndexOf(cursor, indexDef, nullptr);
}

// Lists a copy of indexDef under a new object id and then builds the index. The records come from
// feed when one is given and the index is a B-tree, otherwise the index loads itself through the
// cursor. The caller's definition receives the new id and the root page number.
int32_t TQorBaseIndexManager::CreateIndexOf(TQorCursor* cursor, TQorIndexDef& indexDef,
                                            TQorRecordFeed* feed) {
  indexDef.ObjectID = Table()->DatabaseData->GetNewObjectId();
  auto copy = std::make_unique<TQorIndexDef>();
  copy->Assign(indexDef);
  TQorIndexDef* stored = copy.get();
  IndexDefs.Add(std::move(copy));
  std::optional<TSynchronizationPause> pause;
  // During the pause SynchronizeTemporaryIndexes returns at once, so reading the table for the
  // build cannot set off a rebuild of the index being filled.
  if (indexDef.Temporary) pause.emplace(FSynchronizingTemporaryIndexes);
  try {
    std::unique_ptr<TQorIndex> index = NewIndexObject();
    auto* btree = feed != nullptr ? dynamic_cast<TQorBTreeRecordIndex*>(index.get()) : nullptr;
    if (btree != nullptr)
      btree->CreateIndexOf(cursor != nullptr ? SessionOf(*cursor) : TQorSessionID::System, *stored,
                           *feed);
    else
      index->CreateIndex(cursor, *stored);
    indexDef.RootPageNo = stored->RootPageNo;
  } catch (...) {
    // The definition was listed before the build, so a failure takes it out again. Left in the
    // list, it would let OpenIndex open an index that was never finished.
    const int32_t at = IndexDefs.GetDefNumberByObjectId(indexDef.ObjectID);
    if (at >= 0) IndexDefs.Delete(at);
    throw;
  }
  return indexDef.ObjectID;
}

// Builds every listed index under the object id it already has, unlike CreateIndexOf, which gives
// a new one. The listed definition itself is handed over, so no copy of the root page number is
// made here.
void TQorBaseIndexManager::CreateIndexesByIndexDefs(TQorCursor* cursor) {
  FOpenIndexList.clear();
  for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
    std::unique_ptr<TQorIndex> index = NewIndexObject();
    index->CreateIndex(cursor, IndexDefs.GetIndexDef(i));
  }
}

TQorIndex* TQorBaseIndexManager::FindOpenIndex(int32_t indexID) const {
  for (const auto& index : FOpenIndexList)
    if (index->IndexDef() != nullptr && index->IndexDef()->ObjectID == indexID) return index.get();
  return nullptr;
}

// Completes a partial index before handing it out, unless FGrant is a cursor on this very index
// whose view is the one it was loaded for. The open list owns the returned object, so the pointer
// ends when the index is closed, dropped or emptied.
TQorIndex* TQorBaseIndexManager::OpenIndex(int32_t indexID) {
  // A partial index opens as it stands only for the navigation of a cursor it serves.
  if (!FPartialIndexes.empty() && FindPartial(indexID) != nullptr &&
      !(FGrant != nullptr && FGrant->IndexID == indexID && PartialIndexServes(indexID, *FGrant)))
    CompletePartialIndex(indexID);
  return OpenIndexAsItStands(indexID);
}

TQorIndex* TQorBaseIndexManager::OpenIndexAsItStands(int32_t indexID) {
  if (TQorIndex* open = FindOpenIndex(indexID)) return open;
  const TQorIndexDef* def = IndexDefs.GetDefByObjectId(indexID);
  if (def == nullptr) throw EQorException(err::IndexNotFound, msg::IndexNotFound);
  std::unique_ptr<TQorIndex> index = NewIndexObject();
  index->OpenIndex(*def);
  // Listed after it has opened, so a failed open leaves nothing in the list. The list holds owning
  // pointers, so the objects handed out earlier do not move when it grows.
  FOpenIndexList.push_back(std::move(index));
  return FOpenIndexList.back().get();
}

void TQorBaseIndexManager::CloseIndex(int32_t indexID) {
  for (auto it = FOpenIndexList.begin(); it != FOpenIndexList.end(); ++it)
    if ((*it)->IndexDef() != nullptr && (*it)->IndexDef()->ObjectID == indexID) {
      // Erasing makes the iterator invalid, so the method returns at once.
      FOpenIndexList.erase(it);
      return;
    }
}

void TQorBaseIndexManager::DropIndex(TQorSessionID sessionID, int32_t indexID) {
  // Dropped, a partial index needs no completion.
  std::erase_if(FPartialIndexes,
                [indexID](const TPartialIndex& p) { return p.ObjectID == indexID; });
  // The definition must still be listed at this point, because OpenIndex may need it to open the
  // index. The object is closed next, and the definition goes last.
  OpenIndex(indexID)->DropIndex(sessionID);
  CloseIndex(indexID);
  const int32_t at = IndexDefs.GetDefNumberByObjectId(indexID);
  if (at >= 0) IndexDefs.Delete(at);
}

// Each drop shortens the list, so the first definition is taken until none is left; a counter
// moving forward would skip every second index.
void TQorBaseIndexManager::DropAllIndexes(TQorSessionID sessionID) {
  while (IndexDefs.Count() > 0) DropIndex(sessionID, IndexDefs.GetIndexDef(0).ObjectID);
}

void TQorBaseIndexManager::EmptyIndex(TQorSessionID sessionID, int32_t indexID) {
  // Emptied with its table, a partial index is the whole index of no record.
  std::erase_if(FPartialIndexes,
                [indexID](const TPartialIndex& p) { return p.ObjectID == indexID; });
  OpenIndex(indexID)->EmptyIndex(sessionID);
  // The open object goes as well, so the next OpenIndex makes a new one from the listed
  // definition.
  CloseIndex(indexID);
}

void TQorBaseIndexManager::EmptyAllIndexes(TQorSessionID sessionID) {
  for (int32_t i = 0; i < IndexDefs.Count(); ++i)
    EmptyIndex(sessionID, IndexDefs.GetIndexDef(i).ObjectID);
}

// Moves through the index from the current record, or from the closest key when that record no
// longer exists. A move to the first or last position needs no current record, so it skips the
// test.
void TQorBaseIndexManager::GetRecordBuffer(TQorSessionID sessionID,
                                           TQorNavigationInfo& navigationInfo,
                                           TQorIndexPositionCache* indexPositionCache,
                                           int32_t tableState) {
  TQorIndex* index = OpenIndex(navigationInfo.IndexID);
  bool exists = true;
  if (!navigationInfo.FirstPosition && !navigationInfo.LastPosition) {
    // A separate read of the current record tells whether it still exists. It works on the
    // caller's RecordBuffer, so when the record is gone, the kept copy in StoodRecordBuffer is put
    // there before the closest key is looked for.
    TQorNavigationInfo check;
    check.GetRecordMode = grmCurrent;
    check.RecordID = navigationInfo.RecordID;
    check.RecordBuffer = navigationInfo.RecordBuffer;
    Table()->GetRecordManager()->GetRecordBuffer(sessionID, check);
    exists = check.GetRecordResult != grrError;
  }
  if (exists) {
    index->GetRecordBuffer(sessionID, navigationInfo, indexPositionCache, tableState);
    return;
  }
  // The record is gone: the step goes on from its key, as the cursor last read it.
  if (navigationInfo.StoodRecordBuffer != nullptr &&
      navigationInfo.StoodRecordBuffer != navigationInfo.RecordBuffer)
    std::memcpy(navigationInfo.RecordBuffer, navigationInfo.StoodRecordBuffer,
                static_cast<size_t>(Table()->GetRecordManager()->RecordBufferSize));
  index->GetClosestRecordBuffer(sessionID, navigationInfo, indexPositionCache, tableState);
}

// Adds the record to each index in list order. When one raises, the entries made so far are
// deleted again and the error goes on to the caller. givenBack, if asked for, ends false when an
// index that had taken the entry could not delete it, which means an entry may be left without its
// record.
void TQorBaseIndexManager::InsertRecord(TQorCursor& cursor, bool* givenBack) {
  if (givenBack != nullptr) *givenBack = true;
  int32_t done = 0;
  try {
    for (; done < IndexDefs.Count(); ++done) {
      TQorIndexDef& def = IndexDefs.GetIndexDef(done);
      TQorIndex* index = OpenIndex(def.ObjectID);
      // SynchronizeTemporaryIndexes rebuilds a temporary index whose number differs from the
      // record manager's TableState, so each change has to be counted here too.
      def.TableState += 1;
      // Copies the root page number back in a destructor, so it happens even if the insert raises
      // after it has moved the root. Otherwise the list would keep the old root, and an index
      // opened from it later would start at the wrong page.
      struct TSyncRoot {
        TQorIndexDef& d;
        TQorIndex* i;
        ~TSyncRoot() {
          if (i->IndexDef() != nullptr && i->IndexDef()->RootPageNo != d.RootPageNo)
            d.RootPageNo = i->IndexDef()->RootPageNo;
        }
      } sync{def, index};
      index->InsertRecord(cursor);
    }
  } catch (...) {
    // Starts with the index that raised, since it may have taken the entry before failing, and
    // works back to the first. With three indexes and a failure in the second, done is 1: indexes
    // 1 and 0 are tried, and 2 is left alone.
    for (int32_t i = std::min(done, IndexDefs.Count() - 1); i >= 0; --i) {
      TQorIndexDef& def = IndexDefs.GetIndexDef(i);
      try {
        TQorIndex* index = OpenIndex(def.ObjectID);
        try {
          index->DeleteRecord(cursor);
        } catch (...) {
          // A failed delete may have moved the root as well. The number is copied before the error
          // goes to the outer handler, which carries on with the remaining indexes.
          if (index->IndexDef() != nullptr && index->IndexDef()->RootPageNo != def.RootPageNo)
            def.RootPageNo = index->IndexDef()->RootPageNo;
          throw;
        }
        if (index->IndexDef() != nullptr && index->IndexDef()->RootPageNo != def.RootPageNo)
          def.RootPageNo = index->IndexDef()->RootPageNo;
      } catch (...) {
        // The index that raised may never have taken the entry; any other one had it.
        if (i < done && givenBack != nullptr) *givenBack = false;
      }
    }
    throw;
  }
}

// Works in two phases, told apart by beforeNewRecordIsStored. The state number goes up in the
// second alone, so an update that runs both counts as one change. The root page number is copied
// back in both, as either may move it.
void TQorBaseIndexManager::UpdateRecord(TQorCursor& cursor, bool beforeNewRecordIsStored) {
  for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
    TQorIndexDef& def = IndexDefs.GetIndexDef(i);
    TQorIndex* index = OpenIndex(def.ObjectID);
    index->UpdateRecord(cursor, beforeNewRecordIsStored);
    if (!beforeNewRecordIsStored) def.TableState += 1;
    if (index->IndexDef()->RootPageNo != def.RootPageNo)
      def.RootPageNo = index->IndexDef()->RootPageNo;
  }
}

void TQorBaseIndexManager::DeleteRecord(TQorCursor& cursor) {
  // The buffer is read again so that the indexes see the record as it is stored; an edited buffer
  // could lead them to other keys. If the record cannot be read, the indexes stay as they are.
  if (!Table()->ReadRecordByID(SessionOf(cursor), cursor.CurrentRecordID,
                               cursor.CurrentRecordBuffer))
    return;
  for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
    TQorIndexDef& def = IndexDefs.GetIndexDef(i);
    TQorIndex* index = OpenIndex(def.ObjectID);
    index->DeleteRecord(cursor);
    def.TableState += 1;
    if (index->IndexDef()->RootPageNo != def.RootPageNo)
      def.RootPageNo = index->IndexDef()->RootPageNo;
  }
}

// Rebuilds the temporary indexes that do not match the table's current state. One at state 4 with
// the table at 6 is rebuilt once and then marked 6, however many changes lie between. isChanged
// tells the caller that positions it holds in a rebuilt index no longer apply.
void TQorBaseIndexManager::SynchronizeTemporaryIndexes(TQorCursor& cursor, bool& isChanged) {
  isChanged = false;
  if (FSynchronizingTemporaryIndexes) return;
  TSynchronizationPause pause(FSynchronizingTemporaryIndexes);
  const int32_t state = Table()->GetRecordManager()->TableState;
  for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
    TQorIndexDef& def = IndexDefs.GetIndexDef(i);
    if (!def.Temporary || def.TableState == state) continue;
    // The rebuild loads every record: a partial index is complete after it.
    const int32_t id = def.ObjectID;
    std::erase_if(FPartialIndexes, [id](const TPartialIndex& p) { return p.ObjectID == id; });
    TQorIndex* index = OpenIndex(def.ObjectID);
    index->RebuildTemporaryIndex(&cursor);
    def.RootPageNo = index->IndexDef()->RootPageNo;
    def.TableState = state;
    isChanged = true;
  }
}

// Changes the listed definitions and also those held by open index objects, which would otherwise
// go on using the old name until closed. Names are matched without regard to letter case.
void TQorBaseIndexManager::RenameField(const std::string& fieldName,
                                       const std::string& newFieldName) {
  const std::string lower = rtl::AnsiLowerCase(fieldName);
  auto rename = [&](TQorIndexDef& def) {
    for (int32_t c = 0; c < def.ColumnCount(); ++c) {
      TQorIndexColumn& column = def.GetIndexColumn(c);
      if (rtl::AnsiLowerCase(column.FieldName) == lower) column.FieldName = newFieldName;
    }
  };
  for (int32_t i = 0; i < IndexDefs.Count(); ++i) rename(IndexDefs.GetIndexDef(i));
  for (auto& index : FOpenIndexList)
    if (index->IndexDef() != nullptr) rename(*index->IndexDef());
}

void TQorBaseIndexManager::FillTemporaryIndexDef(
    TQorIndexDef& def, const TQorCursor& cursor, const std::vector<std::string>& fieldNamesList,
    const std::vector<std::string>& ascDescList,
    const std::vector<std::string>& caseSensitivityList) const {
  def.Name = NewUniqueObjectName("TEMPORARY_INDEX_");
  // The name is drawn again until no listed index has it.
  while (IndexDefs.GetIndexDefByName(def.Name) != nullptr)
    def.Name = NewUniqueObjectName("TEMPORARY_INDEX_");
  def.Temporary = true;
  def.IndexType = itBTree;
  def.Unique = false;
  def.Primary = false;
  def.AssignByNames(fieldNamesList, ascDescList, caseSensitivityList);
  // A temporary index gives a result its order, so its keys hold whole texts: cut to their first
  // characters, texts whose starts differ only by case or accents would stand in the order of
  // those starts, not of the whole texts. Only where whole keys would not fit a page do they stay
  // cut.
  const TQorFieldDefs* fields =
      Table()->GetFieldManager() != nullptr ? Table()->GetFieldManager()->FieldDefs() : nullptr;
  if (fields != nullptr && FTemporaryPageManager != nullptr)
    KeepWholeValuesInKeys(def, *fields, FTemporaryPageManager->PageDataSize());
  def.SessionID = SessionOf(cursor);
  // Marks the index as matching the records of this moment, so the next synchronization does not
  // rebuild it without need.
  def.TableState =
      Table()->GetRecordManager() != nullptr ? Table()->GetRecordManager()->TableState : 0;
}

int32_t TQorBaseIndexManager::CreateTemporaryIndex(
    TQorCursor& cursor, const std::vector<std::string>& fieldNamesList,
    const std::vector<std::string>& ascDescList,
    const std::vector<std::string>& caseSensitivityList) {
  TQorIndexDef def;
  FillTemporaryIndexDef(def, cursor, fieldNamesList, ascDescList, caseSensitivityList);
  return CreateIndex(&cursor, def);
}

// Loads just the records that accepted supplies and notes the filter key, table state and session
// for which that is enough. Without a filter key or a record manager, or with an index class other
// than the B-tree, a complete temporary index is made instead.
int32_t TQorBaseIndexManager::CreatePartialTemporaryIndex(
    TQorCursor& cursor, const std::vector<std::string>& fieldNamesList,
    const std::vector<std::string>& ascDescList,
    const std::vector<std::string>& caseSensitivityList, TQorRecordFeed& accepted) {
  if (cursor.SQLFilterAnswerKey.empty() || Table()->GetRecordManager() == nullptr ||
      dynamic_cast<TQorBTreeRecordIndex*>(NewIndexObject().get()) == nullptr)
    return CreateTemporaryIndex(cursor, fieldNamesList, ascDescList, caseSensitivityList);
  TQorIndexDef def;
  FillTemporaryIndexDef(def, cursor, fieldNamesList, ascDescList, caseSensitivityList);
  const int32_t id = CreateIndexOf(&cursor, def, &accepted);
  TPartialIndex partial;
  partial.ObjectID = id;
  partial.Key = cursor.SQLFilterAnswerKey;
  partial.TableState = def.TableState;
  partial.SessionID = def.SessionID;
  // Noted after the build has succeeded, so a failed one leaves no entry for an index that does
  // not exist.
  FPartialIndexes.push_back(std::move(partial));
  return id;
}

const TQorBaseIndexManager::TPartialIndex* TQorBaseIndexManager::FindPartial(
    int32_t indexID) const {
  for (const TPartialIndex& p : FPartialIndexes)
    if (p.ObjectID == indexID) return &p;
  return nullptr;
}

bool TQorBaseIndexManager::IsPartialIndex(int32_t indexID) const {
  return FindPartial(indexID) != nullptr;
}

// A record missing from a partial index cannot be told from one that does not belong to the view,
// so the view must be the very one it was loaded for. A second filter, a range, a distinct view,
// another session or a changed table each rule it out.
bool TQorBaseIndexManager::PartialIndexServes(int32_t indexID, const TQorCursor& cursor) const {
  const TPartialIndex* p = FindPartial(indexID);
  const TQorBaseRecordManager* records = Table()->GetRecordManager();
  // The view is the same filter alone, over the table as it was when the index was loaded.
  return p != nullptr && records != nullptr && records->TableState == p->TableState &&
         cursor.SQLFilterExpression != nullptr && !cursor.SQLFilterAnswerKey.empty() &&
         cursor.SQLFilterAnswerKey == p->Key && cursor.FilterExpression == nullptr &&
         !cursor.FilterRecord && !cursor.IsRangeApplied() && !cursor.IsDistinctApplied() &&
         SessionOf(cursor) == p->SessionID;
}

// The loop ends because CompletePartialIndex removes the entry from the list before it does
// anything else that could raise.
void TQorBaseIndexManager::CompletePartialIndexes() {
  while (!FPartialIndexes.empty()) CompletePartialIndex(FPartialIndexes.back().ObjectID);
}

// Loads all the table's records into a partial index through a new cursor and then moves the table
// state on. When this fails, the index is dropped and the error goes to the caller.
void TQorBaseIndexManager::CompletePartialIndex(int32_t indexID) {
  const TPartialIndex* partial = FindPartial(indexID);
  if (partial == nullptr) return;
  // Copied out now, because the erase below leaves the pointer dangling.
  const TQorSessionID sessionID = partial->SessionID;
  std::erase_if(FPartialIndexes,
                [indexID](const TPartialIndex& p) { return p.ObjectID == indexID; });
  const int32_t at = IndexDefs.GetDefNumberByObjectId(indexID);
  if (at < 0) return;
  TQorIndexDef& def = IndexDefs.GetIndexDef(at);
  TQorTableData* table = Table();
  // The records are read through a cursor of the index's session, as at its creation.
  TQorBaseSession* session = nullptr;
  for (TQorBaseSession* s : table->DatabaseData->SessionList)
    if (s != nullptr && s->SessionID == sessionID) session = s;
  const bool inTransaction = session != nullptr && session->InTransaction;
  // If the index's session is no longer in the list, the changes are applied or cancelled in the
  // system session, and the cursor is created without a session.
  const TQorSessionID readerSession = session != nullptr ? sessionID : TQorSessionID::System;
  try {
    if (FLocalCursorFactory == nullptr)
      throw EQorException(err::IndexNoCursorFactory, msg::NilPointerOccured);
    std::unique_ptr<TQorCursor> reader =
        FLocalCursorFactory->CreateLocalCursor(session, table->TableName, *table);
    TQorIndex* index = OpenIndexAsItStands(indexID);
    TSynchronizationPause pause(FSynchronizingTemporaryIndexes);
    index->RebuildTemporaryIndex(reader.get());
    def.RootPageNo = index->IndexDef()->RootPageNo;
    table->ApplyChanges(readerSession, inTransaction);
  } catch (...) {
    // An index left holding some records would serve no view right: it goes.
    try {
      // Cancelled first, so that the drop does not work on half-written changes. An error in
      // either step is swallowed, and the caller gets the one that started it.
      table->CancelChanges(readerSession, inTransaction);
      DropIndex(sessionID, indexID);
    } catch (...) {
    }
    throw;
  }
  // Positions in the index and views built over it are stale: the table state moves on, as
  // after a change, and the temporary indexes current at the old state are current at the new.
  TQorBaseRecordManager* records = table->GetRecordManager();
  if (records == nullptr) return;
  const int32_t was = records->TableState;
  // With the table at state 7, it becomes 8, and temporary indexes at 7 are moved to 8, so they
  // are not rebuilt. One left behind at 5 stays there and is still rebuilt at the next
  // synchronization.
  records->TableState = was + 1;
  for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
    TQorIndexDef& d = IndexDefs.GetIndexDef(i);
    if (d.Temporary && d.TableState == was) d.TableState = was + 1;
  }
  // The filter answers kept for the next open are by record and stay true.
  if (auto* memory = dynamic_cast<TQorMemoryRecordManager*>(records))
    if (memory->KeptFilterAnswers.Valid && memory->KeptFilterAnswers.TableState == was)
      memory->KeptFilterAnswers.TableState = was + 1;
}

// Looks for a matching index before making a temporary one. isCreated is true for a new index
// alone; a partial index completed here counts as found.
int32_t TQorBaseIndexManager::FindOrCreateIndex(TQorCursor& cursor,
                                                const std::vector<std::string>& fieldNamesList,
                                                const std::vector<std::string>& ascDescList,
                                                const std::vector<std::string>& caseSensitivityList,
                                                bool& isCreated) {
  const int32_t found = FindIndex(fieldNamesList, ascDescList, caseSensitivityList,
                                  SessionOf(cursor), cursor.FieldDefs);
  if (found != -1) {
    // Found for another view than the one it was loaded for, a partial index is completed.
    if (IsPartialIndex(found) && !PartialIndexServes(found, cursor)) CompletePartialIndex(found);
    isCreated = false;
    return found;
  }
  const int32_t id = CreateTemporaryIndex(cursor, fieldNamesList, ascDescList, caseSensitivityList);
  isCreated = true;
  return id;
}

// ---- constraint manager ----------------------------------------------------------------------

TQorBaseConstraintManager::TQorBaseConstraintManager(TQorTableData* aTableData)
    : FTableData(aTableData) {}

void TQorBaseConstraintManager::LoadMetadata(TQorStream& stream) {
  ConstraintDefs.LoadFromStream(stream);
}

void TQorBaseConstraintManager::SaveMetadata(TQorStream& stream) const {
  ConstraintDefs.SaveToStream(stream);
}

// Turns the names in a constraint into object ids, by which CheckConstraints, RenameColumn and
// DeleteConstraintForIndexID find their targets. A primary key or unique constraint needs its
// index to be listed already, so indexes must be created before their constraints are linked. A
// name that is not found raises.
void TQorBaseConstraintManager::LinkObjectId(TQorConstraintDef& constraintDef) {
  const TQorFieldDefs& fields = *FTableData->GetFieldManager()->FieldDefs();
  switch (constraintDef.ConstraintType) {
    case ctPK:
    case ctUnique: {
      auto& def = static_cast<TQorConstraintDefUnique&>(constraintDef);
      const bool pk = def.ConstraintType == ctPK;
      const TQorIndexDef* index =
          FTableData->IndexManager() != nullptr
              ? FTableData->IndexManager()->IndexDefs.GetIndexDefByName(def.IndexName)
              : nullptr;
      if (index == nullptr)
        throw EQorException(
            pk ? err::ConstraintPKIndexNotFound : err::ConstraintUniqueIndexNotFound,
            msg::IndexNameNotFound, {def.IndexName});
      def.IndexObjectID = index->ObjectID;
      for (TQorConstraintColumn& column : def.Columns) {
        const TQorFieldDef* field = fields.GetFieldDefByName(column.ColumnName);
        if (field == nullptr)
          throw EQorException(
              pk ? err::ConstraintPKFieldNotFound : err::ConstraintUniqueFieldNotFound,
              msg::FieldNotFound, {column.ColumnName});
        column.ColumnObjectID = field->ObjectID;
      }
      return;
    }
    case ctNotNull:
    case ctCheck: {
      // Check constraints go through the not-null class for their column, which relies on the
      // check class being derived from it.
      auto& def = static_cast<TQorConstraintDefNotNull&>(constraintDef);
      const TQorFieldDef* field = fields.GetFieldDefByName(def.ColumnName);
      if (field == nullptr)
        throw EQorException(err::ConstraintColumnNotFound, msg::FieldNotFound, {def.ColumnName});
      def.ColumnObjectID = field->ObjectID;
      return;
    }
    default:
      throw EQorException(err::ConstraintLinkNotImplemented, msg::NotImplementedYet);
  }
}

void TQorBaseConstraintManager::LinkObjectIds() {
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) LinkObjectId(ConstraintDefs.GetDef(i));
}

// Names are made for not-null and check constraints; another kind without a name raises. Column
// Age of table People gives $C_NotNull$People$Age. If that is taken, a random number is appended
// to the base, not to the previous try, until the name is free.
void TQorBaseConstraintManager::FillConstraintAutoNames() {
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    TQorConstraintDef& def = ConstraintDefs.GetDef(i);
    if (!def.Name.empty()) continue;
    std::string base;
    if (def.ConstraintType == ctNotNull || def.ConstraintType == ctCheck) {
      const auto& named = static_cast<const TQorConstraintDefNotNull&>(def);
      base = std::string("$") + (def.ConstraintType == ctNotNull ? "C_NotNull" : "C_Check") + "$" +
             named.TableName + "$" + named.ColumnName;
    } else {
      throw EQorException(err::ConstraintNameNotImplemented, msg::NotImplementedYet);
    }
    std::string name = base;
    while (ConstraintDefs.GetDefByName(name) != nullptr)
      name = base + std::to_string(rtl::Random(65535));
    def.Name = name;
  }
}

// Goes by object id, not by the old name, so the constraints must have been linked before.
void TQorBaseConstraintManager::RenameColumn(int32_t columnObjectID, const std::string& newName) {
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    TQorConstraintDef& def = ConstraintDefs.GetDef(i);
    if (auto* named = dynamic_cast<TQorConstraintDefNotNull*>(&def)) {
      if (named->ColumnObjectID == columnObjectID) named->ColumnName = newName;
    } else if (auto* unique = dynamic_cast<TQorConstraintDefUnique*>(&def)) {
      for (TQorConstraintColumn& column : unique->Columns)
        if (column.ColumnObjectID == columnObjectID) column.ColumnName = newName;
    }
  }
}

// An index that is neither primary nor unique adds nothing, and one that is both becomes a primary
// key. A primary index over Id and Code gives a constraint named C_PK$Id$Code.
void TQorBaseConstraintManager::AddConstraintFromIndex(const TQorIndexDef& indexDef) {
  if (!indexDef.Primary && !indexDef.Unique) return;
  TQorConstraintDefUnique& def = indexDef.Primary
                                     ? static_cast<TQorConstraintDefUnique&>(ConstraintDefs.AddPK())
                                     : ConstraintDefs.AddUnique();
  try {
    std::string name = indexDef.Primary ? "C_PK" : "C_Unique";
    for (int32_t c = 0; c < indexDef.ColumnCount(); ++c) {
      const std::string& field = indexDef.GetIndexColumn(c).FieldName;
      name += "$" + field;
      // The column id stays 0 until LinkObjectId below finds the field by its name.
      def.Columns.push_back({field, 0});
    }
    def.Name = name;
    def.IndexName = indexDef.Name;
    def.TableName = FTableData->TableName;
    def.ObjectID = FTableData->DatabaseData->GetNewObjectId();
    LinkObjectId(def);
  } catch (...) {
    // The definition was appended before it was filled in, so on failure the last one in the list
    // is the one to remove.
    ConstraintDefs.Delete(ConstraintDefs.Count() - 1);
    throw;
  }
}

// Removes the first primary key or unique constraint linked to the index and stops there, as the
// deletion shifts the rest of the list.
void TQorBaseConstraintManager::DeleteConstraintForIndexID(int32_t indexObjectID) {
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    TQorConstraintDef& def = ConstraintDefs.GetDef(i);
    if ((def.ConstraintType == ctPK || def.ConstraintType == ctUnique) &&
        static_cast<TQorConstraintDefUnique&>(def).IndexObjectID == indexObjectID) {
      ConstraintDefs.Delete(i);
      return;
    }
  }
}

// Tests the constraints in list order and ends at the first that fails, by raising or by returning
// false. raiseException covers violations alone: a field that cannot be found or a foreign key
// raises either way.
bool TQorBaseConstraintManager::CheckConstraints(TQorSessionID sessionID,
                                                 const uint8_t* newRecordBuffer,
                                                 const uint8_t* oldRecordBuffer, bool toInsert,
                                                 const TQorPageItemID& currentRecordID,
                                                 bool raiseException, bool checkUniqueIndexes) {
  const TQorFieldDefs& fields = *FTableData->GetFieldManager()->FieldDefs();
  auto fieldNo = [&](int32_t objectID, TQorError code) {
    const int32_t n = fields.GetDefNumberByObjectId(objectID);
    if (n < 0) throw EQorException(code, msg::FieldNoNotFound, {objectID});
    return n;
  };
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    TQorConstraintDef& c = ConstraintDefs.GetDef(i);
    switch (c.ConstraintType) {
      case ctPK: {
        // Leaving out the unique checks skips the null test of the primary key as well.
        if (!checkUniqueIndexes) break;
        auto& def = static_cast<TQorConstraintDefUnique&>(c);
        std::string names;
        bool allNull = true;
        for (const TQorConstraintColumn& column : def.Columns) {
          const int32_t n = fieldNo(column.ColumnObjectID, err::ConstraintPKCheckFieldNotFound);
          if (!names.empty()) names += ",";
          names += fields.GetDef(n).Name;
          // The key is refused as null when all its columns are null. With two columns, (null, 5)
          // passes this test and goes on to the search for duplicates.
          if (!IsBitSet(n, newRecordBuffer)) allNull = false;
        }
        if (allNull) {
          if (raiseException)
            throw EQorException(err::ConstraintPKNull, msg::ConstraintNotNull, {def.Name, names});
          return false;
        }
        if (FTableData->IsUniqueConstraintFailed(sessionID, def.IndexObjectID, newRecordBuffer,
                                                 oldRecordBuffer, toInsert, currentRecordID)) {
          if (raiseException)
            throw EQorException(err::ConstraintPKViolated, msg::PrimaryKeyDuplicate, {def.Name});
          return false;
        }
        break;
      }
      case ctFK:
        throw EQorException(err::ConstraintFKNotImplemented, msg::NotImplementedYet);
      case ctUnique: {
        if (!checkUniqueIndexes) break;
        auto& def = static_cast<TQorConstraintDefUnique&>(c);
        if (FTableData->IsUniqueConstraintFailed(sessionID, def.IndexObjectID, newRecordBuffer,
                                                 oldRecordBuffer, toInsert, currentRecordID)) {
          if (raiseException)
            throw EQorException(err::ConstraintUniqueViolated, msg::UniqueDuplicate, {def.Name});
          return false;
        }
        break;
      }
      case ctNotNull: {
        auto& def = static_cast<TQorConstraintDefNotNull&>(c);
        const int32_t n = fieldNo(def.ColumnObjectID, err::ConstraintNotNullFieldNotFound);
        if (IsBitSet(n, newRecordBuffer)) {
          if (raiseException)
            throw EQorException(err::ConstraintNotNullViolated, msg::ConstraintNotNull,
                                {def.Name, fields.GetDef(n).Name});
          return false;
        }
        break;
      }
      case ctCheck: {
        auto& def = static_cast<TQorConstraintDefCheck&>(c);
        const int32_t n = fieldNo(def.ColumnObjectID, err::ConstraintCheckFieldNotFound);
        // A null passes a check constraint, as in SQL, where an unknown result is no violation.
        if (IsBitSet(n, newRecordBuffer)) break;
        const TQorFieldDef& field = fields.GetDef(n);
        // A text filling its whole column has no zero after it: it is read within the column.
        const uint8_t* value = newRecordBuffer + field.MemoryOffset;
        // The bound is the first operand, so cmprGreater means the minimum lies above the value.
        // With a minimum of 10, 7 fails and 10 passes.
        if (!def.MinValue.IsNull() &&
            CompareValueBuffers(def.MinValue.pData(), value, def.MinValue.DataType(),
                                field.BaseFieldType, false, false, -1, false,
                                locale::UserDefaultLocale, def.MinValue.DataSize(),
                                field.MemoryDataSize) == cmprGreater) {
          if (raiseException)
            throw EQorException(err::ConstraintCheckLower, msg::ConstraintLower,
                                {def.Name, field.Name, def.MinValue.AsAnsiString()});
          return false;
        }
        // The operands keep the same order, so here the failing answer is cmprLower. With a
        // maximum of 100, 101 fails and 100 passes.
        if (!def.MaxValue.IsNull() &&
            CompareValueBuffers(def.MaxValue.pData(), value, def.MaxValue.DataType(),
                                field.BaseFieldType, false, false, -1, false,
                                locale::UserDefaultLocale, def.MaxValue.DataSize(),
                                field.MemoryDataSize) == cmprLower) {
          if (raiseException)
            throw EQorException(err::ConstraintCheckGreater, msg::ConstraintGreater,
                                {def.Name, field.Name, def.MaxValue.AsAnsiString()});
          return false;
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace qor
