/*
 * Keeps one nullable value as raw bytes in a memory block, and converts, stores, computes with and
 * compares it. The typed setters end in WriteTyped and the fixed-width getters in ReadFixed; both
 * go through the buffer conversions when the requested type differs from the stored one. Converted
 * blocks are handed over in TakeBlock and freed in Release, which leaves borrowed buffers alone. A
 * value is null when its flag is set or it has no block, so both are kept in step. Arithmetic
 * casts the value to the operands' common type, then reads, computes and writes back in that type.
 */
#include "engine/core/QorVariant.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "engine/core/ValueBuffers.h"
#include "platform/locale/WideText.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/Text.h"

namespace qor {
namespace {

constexpr std::int32_t kMsPerDay = 86400000;
// An x87 real has ten significant bytes, while sizeof(long double) is larger because of padding.
// Stored values hold these ten alone.
constexpr int kExtendedBytes = 10;

// Blocks come from the manager that Release gives them back to, which is what lets TakeBlock adopt
// them.
void* NewBlock(std::int32_t size) {
  return EngineMemoryManager().GetMem(size);
}

// The characters of an ANSI or wide text buffer up to its first zero (never past its size).
std::string AnsiChars(const std::uint8_t* p, std::int32_t size) {
  const auto* c = reinterpret_cast<const char*>(p);
  return std::string(c, std::find(c, c + size, '\0'));
}
std::u16string WideChars(const std::uint8_t* p, std::int32_t size) {
  std::u16string out;
  // The units are put together from single bytes, so the buffer needs no alignment. The bound
  // drops an odd last byte: with size 5 the loop reads units at 0 and 2 and stops at 4.
  for (std::int32_t i = 0; i + 1 < size; i += 2) {
    const auto ch = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    if (ch == 0) break;
    out += ch;
  }
  return out;
}

// Bytes a value of a fixed-width type always takes; 0 for texts, byte strings and BLOBs, whose
// size is their own.
std::int32_t FixedWidth(TQorBaseFieldType t) {
  // Relies on the order of the enumeration: a type inserted between bftSignedInt8 and bftDateTime
  // is taken as fixed width. Logical and currency are tested by name.
  const bool fixed =
      (t >= bftSignedInt8 && t <= bftDateTime) || t == bftLogical || t == bftCurrency;
  return fixed ? DataSizeOfBaseType(t, 0) : 0;
}

std::string TypeName(TQorBaseFieldType t) {
  return BaseFieldTypeToSQLName(t);
}

}  // namespace

TQorVariant::TQorVariant(TQorBaseFieldType dataType) : dataType_(dataType) {}

TQorVariant::~TQorVariant() {
  Release();
}

// Leaves type, size and flag as they are. IsNull is true afterwards because the pointer is gone,
// but callers still have to set dataSize_ for the next state.
void TQorVariant::Release() {
  if (pData_ != nullptr && !isDataLinked_) EngineMemoryManager().FreeMem(pData_);
  pData_ = nullptr;
  isDataLinked_ = false;
}

void TQorVariant::Clear(TQorBaseFieldType dataType) {
  Release();
  dataType_ = dataType;
  dataSize_ = 0;
  nullFlag_ = 255;
}

void TQorVariant::ClearKeepingBlock(TQorBaseFieldType dataType) {
  if (pData_ == nullptr || isDataLinked_) {
    Clear(dataType);
    return;
  }
  dataType_ = dataType;
  // dataSize_ stays on purpose: it is the size of the kept block, and SetData and Assign compare
  // it with the incoming size to decide whether the block can be reused.
  nullFlag_ = 255;
}

// The argument is ignored: the value keeps its own type, and its block stays for a later write.
void TQorVariant::SetNull(TQorBaseFieldType) {
  nullFlag_ = 255;
}

// Ownership of block passes to this value. Release runs first and frees the old block, so the one
// passed in must be a different one.
void TQorVariant::TakeBlock(void* block, std::int32_t size, TQorBaseFieldType type) {
  Release();
  pData_ = static_cast<std::uint8_t*>(block);
  dataSize_ = size;
  dataType_ = type;
  nullFlag_ = 0;
}

void TQorVariant::SetDataType(TQorBaseFieldType dataType) {
  if (IsNull()) {
    if (pData_ != nullptr)
      Clear(dataType);
    else
      dataType_ = dataType;
    return;
  }
  // A conversion that raises has not touched the value yet; the handler then swallows the
  // exception and trades the data for a null of the new type. Callers that need to see the failure
  // use Cast.
  try {
    Cast(dataType);
  } catch (...) {
    Clear(dataType);
  }
}

void TQorVariant::Assign(const TQorVariant& source, bool copyDataFlag) {
  if (&source == this) return;
  // A block of our own of the same size takes the bytes in place: a value assigned row after
  // row costs no allocation.
  if (copyDataFlag && !source.IsNull() && source.dataSize_ > 0 && pData_ != nullptr &&
      !isDataLinked_ && dataSize_ == source.dataSize_) {
    // memmove, because source may be linked to this very block, in which case both pointers are
    // equal.
    std::memmove(pData_, source.pData_, static_cast<std::size_t>(source.dataSize_));
    dataType_ = source.dataType_;
    nullFlag_ = source.nullFlag_;
    return;
  }
  Clear(bftUnknown);
  dataType_ = source.dataType_;
  dataSize_ = source.dataSize_;
  nullFlag_ = source.nullFlag_;
  // A null source, or one without bytes, passes on its type, size and flag but no block, so this
  // value reads as null too.
  if (source.IsNull() || source.dataSize_ <= 0) return;
  if (copyDataFlag) {
    pData_ = static_cast<std::uint8_t*>(NewBlock(source.dataSize_));
    std::memcpy(pData_, source.pData_, static_cast<std::size_t>(source.dataSize_));
  } else {
    // From here both values point at one block. The source has to keep that block in place for as
    // long as this value is linked to it.
    pData_ = source.pData_;
    isDataLinked_ = true;
  }
}

void TQorVariant::SetData(const void* buffer, std::int32_t size, TQorBaseFieldType dataType,
                          bool copyDataFlag) {
  if (!copyDataFlag) {
    Clear(dataType);
    // Dropping const is harmless here because the in-place writes in Assign, SetData and
    // WriteTyped first check that the block is not linked.
    pData_ = static_cast<std::uint8_t*>(const_cast<void*>(buffer));
    isDataLinked_ = true;
  } else {
    // A block of the right size that belongs to this value is reused, even one left behind by
    // ClearKeepingBlock or SetNull; otherwise a new one is allocated.
    if (pData_ == nullptr || isDataLinked_ || dataSize_ != size) {
      Clear(dataType);
      pData_ = static_cast<std::uint8_t*>(NewBlock(size));
    }
    // memmove, since buffer may overlap the block being reused.
    std::memmove(pData_, buffer, static_cast<std::size_t>(size));
  }
  dataType_ = dataType;
  dataSize_ = size;
  nullFlag_ = 0;
}

bool TQorVariant::CopyDataToAddress(void* buffer, std::int32_t maxSize) {
  if (IsNull()) return false;
  std::int32_t size = dataSize_;
  if (maxSize != -1 && maxSize < size && IsStringDataType()) {
    // A text read from a wider column comes with that column's whole buffer: what counts is the
    // text up to its terminator, which a narrower column may hold.
    const std::int32_t unit = IsWideStringDataType() ? 2 : 1;
    for (std::int32_t i = 0; i + unit <= dataSize_; i += unit)
      if (pData_[i] == 0 && (unit == 1 || pData_[i + 1] == 0)) {
        // The terminator is counted in. The text "abc" in a 20-byte buffer, copied to a 5-byte
        // column, is found to end at index 3, so size becomes 4 and fits; the fill below then
        // zeroes the one byte left.
        size = i + unit;
        break;
      }
  }
  if (maxSize != -1 && maxSize < size)
    throw EQorException(err::ValueTooLong, msg::BufferSizeExceeded);
  // An ANSI text of one byte is just its terminator and counts as no value; buffer is left
  // unwritten.
  if (IsStringDataType() && size <= 1) return false;
  // With maxSize -1 nothing has been checked, and the caller vouches for room for all dataSize_
  // bytes. The zero fill below is then skipped too, as size was not shortened.
  std::memcpy(buffer, pData_, static_cast<std::size_t>(size));
  // The column's bytes after the text are zeros, as a text of its own width leaves them.
  if (size < dataSize_)
    std::memset(static_cast<std::uint8_t*>(buffer) + size, 0,
                static_cast<std::size_t>(maxSize - size));
  return true;
}

void TQorVariant::SaveToStream(TQorStream& stream) const {
  const auto type = static_cast<std::uint8_t>(dataType_);
  WriteBufferToStream(&type, 1, stream, err::VariantSaveTypeWrite);
  // Asks IsNull instead of copying nullFlag_, so a value whose flag is clear but which has no
  // block is also written as null, with neither size nor data after it.
  const std::uint8_t flag = IsNull() ? 255 : 0;
  WriteBufferToStream(&flag, 1, stream, err::VariantSaveNullFlagWrite);
  if (flag != 0) return;
  std::uint8_t size[4];
  // Shifting writes the low byte first whatever the byte order of the machine: a size of 300 goes
  // out as 44, 1, 0, 0.
  for (int i = 0; i < 4; ++i)
    size[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(dataSize_) >> (8 * i));
  WriteBufferToStream(size, 4, stream, err::VariantSaveSizeWrite);
  WriteBufferToStream(pData_, dataSize_, stream, err::VariantSaveDataWrite);
}

void TQorVariant::LoadFromStream(TQorStream& stream) {
  // The value starts out null, and a block is attached only at the very end, so a read that raises
  // half way leaves a null value and not a partly filled one.
  Clear(bftUnknown);
  std::uint8_t type = 0;
  ReadBufferFromStream(&type, 1, stream, err::VariantLoadTypeRead);
  if (type > bftBFile)
    throw EQorException(err::StoredValueTypeInvalid, msg::InvalidStoredValueType, {int{type}});
  std::uint8_t flag = 0;
  ReadBufferFromStream(&flag, 1, stream, err::VariantLoadNullFlagRead);
  // The type is set before the flag is tested, so a stored null keeps its type.
  dataType_ = static_cast<TQorBaseFieldType>(type);
  if (flag != 0) return;
  std::uint8_t raw[4];
  ReadBufferFromStream(raw, 4, stream, err::VariantLoadSizeRead);
  // The top byte is widened to unsigned before the shift; as a plain int, a byte of 128 or more
  // moved up by 24 bits would reach the sign bit. A stored size with that bit set becomes negative
  // and is refused below.
  const auto size = static_cast<std::int32_t>(static_cast<std::uint32_t>(
      raw[0] | raw[1] << 8 | raw[2] << 16 | std::uint32_t{raw[3]} << 24));
  // Measured after the size field has been read, so it counts just the bytes that can still belong
  // to the data. The comparison is made in 64 bits.
  const std::int64_t left = stream.GetSize() - stream.Position();
  if (size < 0 || size > left)
    throw EQorException(err::StoredValueSizeInvalid, msg::InvalidStoredValueSize, {size, left});
  nullFlag_ = 0;
  // The flag is clear but there is no block, so IsNull still answers true for a stored size of
  // zero.
  if (size == 0) return;
  // Every reader of a number, date or logical takes the type's whole width from the block: a
  // stored value shorter than that is widened with zero bytes, never read past its end.
  const std::int32_t blockSize = std::max(size, FixedWidth(dataType_));
  // The smart pointer frees the block if the read raises; release() passes it to TakeBlock once it
  // is filled.
  QorMemPtr<std::uint8_t> block(static_cast<std::uint8_t*>(NewBlock(blockSize)));
  std::memset(block.get(), 0, static_cast<std::size_t>(blockSize));
  ReadBufferFromStream(block.get(), size, stream, err::VariantLoadDataRead);
  TakeBlock(block.release(), blockSize, dataType_);
}

// ---- typed access ----------------------------------------------------------------------

void TQorVariant::WriteTyped(TQorBaseFieldType type, const void* bytes, std::int32_t size,
                             bool emptyText) {
  // An untyped value takes the type of its first writer. From then on other writers convert into
  // that type, until Clear or SetDataType changes it.
  if (dataType_ == bftUnknown) dataType_ = type;
  // A number, date or logical of unchanged type is overwritten in place without an allocation.
  // Texts do not take this path, so an empty one reaches the emptyText test below.
  if (pData_ != nullptr && !isDataLinked_ && dataType_ == type && !IsStringDataType() &&
      dataSize_ == size) {
    std::memcpy(pData_, bytes, static_cast<std::size_t>(size));
    nullFlag_ = 0;
    return;
  }
  // The old data goes before the conversion, so if CastValueBuffer raises, the value is left null
  // in its own type.
  Clear(dataType_);
  if (emptyText) return;
  if (type == dataType_) {
    void* block = NewBlock(size);
    std::memcpy(block, bytes, static_cast<std::size_t>(size));
    TakeBlock(block, size, type);
  } else {
    std::int32_t destSize = 0;
    // The value's type wins over the writer's: SetAsInteger(5) on a bftSignedInt64 value stores
    // the eight bytes of a 64-bit 5, and DataType() does not change.
    void* block = CastValueBuffer(bytes, -1, type, destSize, dataType_);
    TakeBlock(block, destSize, dataType_);
  }
}

void TQorVariant::ReadFixed(TQorBaseFieldType type, void* out, std::int32_t size) const {
  if (IsNull()) throw EQorException(err::ValueReadNull, msg::ValueIsNull);
  // Zeroing first gives defined bytes when the stored value is shorter than size, since the copies
  // below take the smaller of the two sizes.
  std::memset(out, 0, static_cast<std::size_t>(size));
  if (type == dataType_) {
    std::memcpy(out, pData_, static_cast<std::size_t>(std::min(size, dataSize_)));
    return;
  }
  // The first attempt writes straight into out and needs no heap block. When it returns false,
  // CastValueBuffer allocates a result, which the smart pointer frees after the copy or on an
  // exception.
  if (CastFixedValue(pData_, dataType_, out, size, type)) return;
  std::int32_t destSize = 0;
  QorMemPtr<void> block(CastValueBuffer(pData_, dataSize_, dataType_, destSize, type));
  std::memcpy(out, block.get(), static_cast<std::size_t>(std::min(size, destSize)));
}

// Defines one reader and one writer per property. CType has to be exactly as wide as the stored
// form of BaseType, because sizeof v is both the number of bytes read and the size of the block
// written.
#define QOR_FIXED_PROPERTY(Name, CType, BaseType) \
  CType TQorVariant::As##Name() const {           \
    CType v;                                      \
    ReadFixed(BaseType, &v, sizeof v);            \
    return v;                                     \
  }                                               \
  void TQorVariant::SetAs##Name(CType v) {        \
    WriteTyped(BaseType, &v, sizeof v, false);    \
  }

QOR_FIXED_PROPERTY(Shortint, std::int8_t, bftSignedInt8)
QOR_FIXED_PROPERTY(Smallint, std::int16_t, bftSignedInt16)
QOR_FIXED_PROPERTY(Integer, std::int32_t, bftSignedInt32)
QOR_FIXED_PROPERTY(Int64, std::int64_t, bftSignedInt64)
QOR_FIXED_PROPERTY(Byte, std::uint8_t, bftUnsignedInt8)
QOR_FIXED_PROPERTY(Word, std::uint16_t, bftUnsignedInt16)
QOR_FIXED_PROPERTY(Cardinal, std::uint32_t, bftUnsignedInt32)
QOR_FIXED_PROPERTY(Single, float, bftSingle)
QOR_FIXED_PROPERTY(Double, double, bftDouble)
QOR_FIXED_PROPERTY(QorDate, std::int32_t, bftDate)
QOR_FIXED_PROPERTY(QorTime, std::int32_t, bftTime)
QOR_FIXED_PROPERTY(Currency, double, bftCurrency)

#undef QOR_FIXED_PROPERTY

TQorDateTime TQorVariant::AsQorDateTime() const {
  TQorDateTime v{};
  ReadFixed(bftDateTime, &v, sizeof v);
  return v;
}
void TQorVariant::SetAsQorDateTime(const TQorDateTime& v) {
  WriteTyped(bftDateTime, &v, sizeof v, false);
}

long double TQorVariant::AsExtended() const {
  // Set to zero because ReadFixed fills just the first ten bytes; the padding after them is left
  // as initialized.
  long double v = 0;
  ReadFixed(bftExtended, &v, kExtendedBytes);
  return v;
}
void TQorVariant::SetAsExtended(long double v) {
  // Stops the build where long double has another layout: 64 mantissa digits identify the 80-bit
  // form, whose first ten bytes are the whole number.
  static_assert(
      sizeof(long double) >= kExtendedBytes && std::numeric_limits<long double>::digits == 64,
      "the extended form is the x87 80-bit real");
  WriteTyped(bftExtended, &v, kExtendedBytes, false);
}

bool TQorVariant::AsBoolean() const {
  std::int16_t v = 0;
  ReadFixed(bftLogical, &v, sizeof v);
  return v != 0;
}
void TQorVariant::SetAsBoolean(bool v) {
  // True is stored with all 16 bits set. Reading is more lenient: a word other than zero counts as
  // true.
  const std::int16_t w = v ? -1 : 0;
  WriteTyped(bftLogical, &w, sizeof w, false);
}

std::string TQorVariant::AsAnsiString() const {
  // A null text reads as an empty string, whereas the fixed-width readers raise on null. Callers
  // that must tell null from empty ask IsNull first.
  if (IsNull()) return {};
  if (dataType_ == bftVarchar) return AnsiChars(pData_, dataSize_);
  std::int32_t destSize = 0;
  QorMemPtr<std::uint8_t> block(static_cast<std::uint8_t*>(
      CastValueBuffer(pData_, dataSize_, dataType_, destSize, bftVarchar)));
  return AnsiChars(block.get(), destSize);
}
void TQorVariant::SetAsAnsiString(const std::string& v) {
  // The size includes the terminating zero that c_str() provides, so "abc" takes 4 bytes. A string
  // that begins with a zero character counts as empty, because readers stop at the first zero.
  WriteTyped(bftVarchar, v.c_str(), static_cast<std::int32_t>(v.size() + 1),
             v.empty() || v[0] == '\0');
}

std::u16string TQorVariant::AsWideString() const {
  if (IsNull()) return {};
  if (dataType_ == bftWideVarchar) return WideChars(pData_, dataSize_);
  std::int32_t destSize = 0;
  QorMemPtr<std::uint8_t> block(static_cast<std::uint8_t*>(
      CastValueBuffer(pData_, dataSize_, dataType_, destSize, bftWideVarchar)));
  return WideChars(block.get(), destSize);
}
// Sizes are in bytes: three characters and the terminator make (3 + 1) * 2 = 8.
void TQorVariant::SetAsWideString(const std::u16string& v) {
  WriteTyped(bftWideVarchar, v.c_str(), static_cast<std::int32_t>((v.size() + 1) * 2),
             v.empty() || v[0] == 0);
}

rtl::TDateTime TQorVariant::AsTDate() const {
  return QorDateToTDateTime(AsQorDate());
}
void TQorVariant::SetAsTDate(rtl::TDateTime v) {
  SetAsQorDate(TDateTimeToQorDate(v));
}
rtl::TDateTime TQorVariant::AsTTime() const {
  return QorTimeToTDateTime(AsQorTime());
}
void TQorVariant::SetAsTTime(rtl::TDateTime v) {
  SetAsQorTime(TDateTimeToQorTime(v));
}
rtl::TDateTime TQorVariant::AsTDateTime() const {
  const TQorDateTime v = AsQorDateTime();
  // A time without a date (a time value, or a date-time made of one) is that time of day on the
  // class library's day 0, as its conversion to a real reads it.
  if (v.Date == EmptyQorDate) return QorTimeToTDateTime(v.Time);
  return QorDateTimeToTDateTime(v);
}
void TQorVariant::SetAsTDateTime(rtl::TDateTime v) {
  SetAsQorDateTime(TDateTimeToQorDateTime(v));
}

rtl::Variant TQorVariant::AsVariant() const {
  if (IsNull()) return rtl::Variant::Null();
  switch (dataType_) {
    case bftChar:
    case bftVarchar:
    case bftClob:
      return rtl::Variant(rtl::Cp1252ToUtf8(AsAnsiString()));
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob:
      return rtl::Variant::FromWideString(AsWideString());
    case bftSignedInt8:
      return rtl::Variant::FromShortInt(AsShortint());
    case bftSignedInt16:
      return rtl::Variant::FromSmallint(AsSmallint());
    case bftSignedInt32:
      return rtl::Variant(AsInteger());
    case bftSignedInt64:
      return rtl::Variant(static_cast<long long>(AsInt64()));
    case bftUnsignedInt8:
      return rtl::Variant::FromByte(AsByte());
    case bftUnsignedInt16:
      return rtl::Variant::FromWord(AsWord());
    case bftUnsignedInt32:
      return rtl::Variant::FromLongWord(AsCardinal());
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      // The real types all leave as a double, so an extended value is rounded to 53 mantissa bits.
      return rtl::Variant(AsDouble());
    case bftDate:
      return rtl::Variant::FromDateTime(AsTDate());
    case bftTime:
      return rtl::Variant::FromDateTime(AsTTime());
    case bftDateTime:
      return rtl::Variant::FromDateTime(AsTDateTime());
    case bftLogical:
      return rtl::Variant(AsBoolean());
    case bftBlob:
      // Unlike the text cases above, no conversion to UTF-8 is applied to these characters.
      return rtl::Variant(AsAnsiString());
    default:
      throw EQorException(err::VariantTypeUnsupported, msg::UnsupportedVariantType,
                          {TypeName(dataType_)});
  }
}

void TQorVariant::SetAsVariant(const rtl::Variant& v) {
  using rtl::VarType;
  switch (v.Type()) {
    case VarType::Empty:
    case VarType::Null:
      // Only the flag changes, so the value keeps its type, and its block can be reused by the
      // next write.
      SetNull(dataType_);
      return;
    case VarType::Integer:
      SetAsInteger(v.AsInteger());
      return;
    case VarType::Int64:
      SetAsInt64(v.AsInt64());
      return;
    case VarType::Double:
      SetAsDouble(v.AsDouble());
      return;
    case VarType::ShortInt:
      // The variant hands out its small integers as 64 bits, and the cast brings them back to the
      // width of their kind. The setter then converts to this value's own type if it has one.
      SetAsShortint(static_cast<std::int8_t>(v.AsInt64()));
      return;
    case VarType::Smallint:
      SetAsSmallint(static_cast<std::int16_t>(v.AsInt64()));
      return;
    case VarType::Byte:
      SetAsByte(static_cast<std::uint8_t>(v.AsInt64()));
      return;
    case VarType::Word:
      SetAsWord(static_cast<std::uint16_t>(v.AsInt64()));
      return;
    case VarType::LongWord:
      SetAsCardinal(static_cast<std::uint32_t>(v.AsInt64()));
      return;
    case VarType::Single:
      SetAsSingle(static_cast<float>(v.AsDouble()));
      return;
    case VarType::Currency:
      SetAsCurrency(v.AsCurrency().ToDouble());
      return;
    case VarType::DateTime:
      SetAsTDateTime(v.AsDateTime());
      return;
    case VarType::WideString:
      SetAsWideString(v.AsWideString());
      return;
    case VarType::Boolean:
      SetAsBoolean(v.AsBoolean());
      return;
    case VarType::String:
      // Mirrors AsVariant, which turns the engine's ANSI text into UTF-8 on the way out.
      SetAsAnsiString(rtl::Utf8ToCp1252(v.AsString()));
      return;
    case VarType::Array:
      break;  // no engine value holds a list
  }
  throw EQorException(err::VariantFromTypeUnsupported, msg::UnsupportedVariantType,
                      {static_cast<int>(v.Type())});
}

// ---- type tests ----------------------------------------------------------------------------

bool TQorVariant::IsNumericDataType() const {
  // This test and the ones below compare positions in the enumeration, so reordering the types or
  // inserting one changes the answers. Currency lies outside the numeric range and is named
  // separately.
  return (dataType_ >= bftSignedInt8 && dataType_ <= bftExtended) || dataType_ == bftCurrency;
}
bool TQorVariant::IsStringDataType() const {
  return dataType_ >= bftChar && dataType_ <= bftWideVarchar;
}
bool TQorVariant::IsWideStringDataType() const {
  return dataType_ == bftWideChar || dataType_ == bftWideVarchar;
}
bool TQorVariant::IsBlobDataType() const {
  return dataType_ >= bftBlob && dataType_ <= bftWideClob;
}
bool TQorVariant::IsDateTimeDataType() const {
  return dataType_ >= bftDate && dataType_ <= bftDateTime;
}

std::int32_t TQorVariant::StrLen() const {
  if (IsNull() || !IsStringDataType()) return -1;
  // A text ends at its first zero: a value read whole from a record buffer holds the column's
  // width, the text and the zeros after it.
  if (IsWideStringDataType()) {
    // The last unit is taken as the terminator: "ab" is stored in 6 bytes, and 6 / 2 - 1 gives 2.
    // If no earlier zero turns up, this is the length.
    const std::int32_t units = dataSize_ / 2 - 1;
    for (std::int32_t i = 0; i < units; ++i)
      if (pData_[2 * i] == 0 && pData_[2 * i + 1] == 0) return i;
    return units;
  }
  const std::int32_t chars = dataSize_ - 1;
  // Also keeps a negative count from reaching memchr, where the cast to size_t would make it huge.
  if (chars <= 0) return chars;
  const void* zero = std::memchr(pData_, 0, static_cast<std::size_t>(chars));
  return zero != nullptr
             ? static_cast<std::int32_t>(static_cast<const std::uint8_t*>(zero) - pData_)
             : chars;
}

// ---- operations ----------------------------------------------------------------------------

void TQorVariant::Cast(TQorBaseFieldType newDataType) {
  if (newDataType == dataType_) return;
  // There is nothing to convert, so a null is just retyped; a block it may still hold is dropped,
  // as its size belongs to the old type.
  if (IsNull()) {
    Clear(newDataType);
    return;
  }
  if (dataType_ == bftClob && newDataType == bftVarchar) {
    // A memo has no zero after its text, but a bftVarchar needs one: the 3 bytes of "abc" become
    // 4.
    auto* block = static_cast<std::uint8_t*>(NewBlock(dataSize_ + 1));
    std::memcpy(block, pData_, static_cast<std::size_t>(dataSize_));
    block[dataSize_] = 0;
    TakeBlock(block, dataSize_ + 1, bftVarchar);
    return;
  }
  std::int32_t destSize = 0;
  // The old block is read here and freed by TakeBlock only after the conversion has succeeded,
  // which is why a failed cast leaves the value intact. A linked value becomes an owner this way.
  void* block = CastValueBuffer(pData_, dataSize_, dataType_, destSize, newDataType);
  TakeBlock(block, destSize, newDataType);
}

void TQorVariant::CheckFitsField(TQorBaseFieldType fieldType, const std::string& fieldName) const {
  // Checks integer targets alone. Nulls, values already of the field's type and targets outside
  // the integer range of the enumeration pass without a test.
  if (IsNull() || dataType_ == fieldType || fieldType < bftSignedInt8 ||
      fieldType > bftUnsignedInt32)
    return;
  if (IntegerTargetKeepsValue(pData_, dataSize_, dataType_, fieldType)) return;
  // A text's number may come with any amount of blanks around it: the message shows a bounded
  // part.
  constexpr std::size_t kShownChars = 40;
  std::string shown = AsAnsiString();
  if (shown.size() > kShownChars) shown = shown.substr(0, kShownChars) + "...";
  throw EQorException(err::FieldValueOutOfRange, msg::FieldValueOutOfRange,
                      {shown, fieldName, BaseFieldTypeToSQLName(fieldType)});
}

namespace {

// Unsigned negation keeps the two's complement bits without overflow.
template <class T>
T WrapNegate(T v) {
  using U = std::make_unsigned_t<T>;
  // For 8 bits, -128 becomes 128 unsigned and turns back into -128, and an unsigned 1 becomes 255.
  // The inner cast to U is needed because narrow operands are promoted to int for the subtraction.
  return static_cast<T>(static_cast<U>(U{0} - static_cast<U>(v)));
}

}  // namespace

void TQorVariant::InvertValue() {
  if (IsNull()) return;
  switch (dataType_) {
    case bftSignedInt8:
      SetAsShortint(WrapNegate(AsShortint()));
      return;
    case bftSignedInt16:
      SetAsSmallint(WrapNegate(AsSmallint()));
      return;
    case bftSignedInt32: {
      const std::int32_t v = AsInteger();
      // The most negative value has no positive counterpart in its width, and negating it would be
      // undefined behaviour.
      if (v == INT32_MIN) throw EIntOverflow();
      SetAsInteger(-v);
      return;
    }
    case bftSignedInt64: {
      const std::int64_t v = AsInt64();
      if (v == INT64_MIN) throw EIntOverflow();
      SetAsInt64(-v);
      return;
    }
    case bftUnsignedInt8:
      SetAsByte(WrapNegate(AsByte()));
      return;
    case bftUnsignedInt16:
      SetAsWord(WrapNegate(AsWord()));
      return;
    case bftUnsignedInt32:
      SetAsCardinal(WrapNegate(AsCardinal()));
      return;
    case bftSingle:
      SetAsSingle(-AsSingle());
      return;
    case bftDouble:
      SetAsDouble(-AsDouble());
      return;
    case bftExtended:
      SetAsExtended(-AsExtended());
      return;
    case bftCurrency:
      SetAsCurrency(-AsCurrency());
      return;
    case bftDate:
      // A date is negated as a plain 32-bit number, without the calendar range check that sums and
      // differences go through.
      SetAsQorDate(WrapNegate(AsQorDate()));
      return;
    case bftLogical:
      SetAsBoolean(!AsBoolean());
      return;
    default:
      // Times and date-times have no case above, so they raise here just as texts and BLOBs do.
      throw EQorException(err::VariantNegateNotNumeric, msg::CannotInvertNotNumeric,
                          {TypeName(dataType_)});
  }
}

namespace {

using TOpKind = int;  // 0 add, 1 sub, 2 mul, 3 div

// Integer arithmetic in the type's width: computed on 64 unsigned bits and cut back, so that
// nothing overflows; division truncates toward zero.
template <class T>
T IntegerOp(T a, T b, TOpKind op) {
  // Going through the unsigned type of the same width keeps sign bits out of the upper half. With
  // 8 signed bits, 100 + 100 is 200, which cut back to 8 bits reads as -56.
  const auto ua = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(a));
  const auto ub = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(b));
  switch (op) {
    case 0:
      return static_cast<T>(static_cast<std::make_unsigned_t<T>>(ua + ub));
    case 1:
      return static_cast<T>(static_cast<std::make_unsigned_t<T>>(ua - ub));
    case 2:
      return static_cast<T>(static_cast<std::make_unsigned_t<T>>(ua * ub));
    default:
      if (b == 0) throw EDivByZero();
      // The quotient would be one more than the largest value of T, for example 128 for 8 bits.
      // Unsigned types cannot meet this case, so the test is compiled for signed ones alone.
      if constexpr (std::is_signed_v<T>)
        if (a == std::numeric_limits<T>::min() && b == -1) throw EIntOverflow();
      return static_cast<T>(a / b);
  }
}

// The 32- and 64-bit signed integers raise on a sum, difference or product that does not fit,
// as their negation and division do; the narrower and unsigned types keep wrapping.
template <class T>
T CheckedIntegerOp(T a, T b, TOpKind op) {
  T r{};
  switch (op) {
    case 0:
      // The builtin reports true when the exact result does not fit in r, as with 2147483647 + 1
      // in 32 bits.
      if (__builtin_add_overflow(a, b, &r)) throw EIntOverflow();
      return r;
    case 1:
      if (__builtin_sub_overflow(a, b, &r)) throw EIntOverflow();
      return r;
    case 2:
      if (__builtin_mul_overflow(a, b, &r)) throw EIntOverflow();
      return r;
    default:
      // Division needs no extra check here, because IntegerOp itself raises on a zero divisor and
      // on the one quotient that does not fit.
      return IntegerOp(a, b, op);
  }
}

// The day a date or time-stamp sum or difference comes to; one before 0001-01-01 or after
// 9999-12-31 raises instead of wrapping into a day nobody asked for.
// Between two dates or time stamps the result is a count of days (a difference) and is only
// cut to 32 bits.
std::int32_t CheckedDay(std::int64_t day, bool dayCount) {
  constexpr std::int64_t kFirstDay = 1, kLastDay = 3652059;
  // A count may be zero or negative, so the calendar limits do not apply: day 10 minus day 15 is
  // -5.
  if (dayCount) return static_cast<std::int32_t>(static_cast<std::uint32_t>(day));
  if (day < kFirstDay || day > kLastDay)
    throw EQorException(err::DateTimeOutOfRange, msg::DateTimeOutOfRange,
                        {double(day) - rtl::kDateDelta});
  return static_cast<std::int32_t>(day);
}

// Real arithmetic; finite numbers whose result is no number (an overflow to infinity, or
// infinity minus infinity after one) raise, as the class library's reals do.
template <class T>
T RealOp(T a, T b, TOpKind op) {
  T r{};
  switch (op) {
    case 0:
      r = a + b;
      break;
    case 1:
      r = a - b;
      break;
    case 2:
      r = a * b;
      break;
    default:
      if (b == 0) throw EZeroDivide();
      r = a / b;
      break;
  }
  // Operands that were already infinite do not raise here, so infinity plus one stays infinity. A
  // NaN operand passes through both tests and gives NaN.
  if (!std::isfinite(r) && std::isfinite(a) && std::isfinite(b)) throw EOverflow();
  if (std::isnan(r) && !std::isnan(a) && !std::isnan(b)) throw EInvalidOp();
  return r;
}

}  // namespace

void TQorVariant::Arithmetic(const TQorVariant& value, TOp opKind) {
  // The numbers follow the order of TOp, and the helpers above switch on them. The two tables
  // below are indexed by them as well, so a reordered TOp has to be followed in all of these
  // places.
  const auto op = static_cast<TOpKind>(opKind);
  if (opKind == TOp::Add) {
    if (value.IsNull()) {
      // Adding a null leaves a text as it is, while a value of another type becomes null.
      if (!IsStringDataType()) Clear(dataType_);
      return;
    }
    if (IsNull()) {
      // A null text plus a value becomes a copy of that value and takes over its type as well. A
      // null of another type stays null.
      if (IsStringDataType()) Assign(value, true);
      return;
    }
  } else {
    if (value.IsNull()) {
      Clear(dataType_);
      return;
    }
    if (IsNull()) return;
  }
  const auto isDay = [](TQorBaseFieldType t) { return t == bftDate || t == bftDateTime; };
  // Has to be worked out before Cast, which overwrites dataType_. True for date minus date, whose
  // result is a number of days; false for date plus integer, whose result must be a valid day.
  const bool dayCount = isDay(dataType_) && isDay(value.dataType_);
  const TQorBaseFieldType common = GetResultBaseFieldType(dataType_, value.dataType_, false);
  // If the computation below raises, the value stays in the common type with its operand still in
  // it.
  Cast(common);
  static const char* const kOperator[] = {"+", "-", "*", "/"};
  static constexpr TQorError kNotNumeric[] = {err::VariantAddNotNumeric, err::VariantSubNotNumeric,
                                              err::VariantMulNotNumeric, err::VariantDivNotNumeric};
  const auto notNumeric = [&] {
    return EQorException(kNotNumeric[op], msg::NotNumericArgument, {kOperator[op]});
  };
  // Reads value through self's (now common) type, computes, writes back.
  const auto integer = [&](auto sample) {
    using T = decltype(sample);
    T a{}, b{};
    ReadFixed(common, &a, sizeof a);
    value.ReadFixed(common, &b, sizeof b);
    T r{};
    // Dates share the 32-bit branch but are computed in 64 bits, so that CheckedDay sees the true
    // result before it is cut: day 3652059 plus 1 arrives as 3652060 and raises.
    if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>)
      r = common == bftDate ? CheckedDay(IntegerOp(std::int64_t{a}, std::int64_t{b}, op), dayCount)
                            : CheckedIntegerOp(a, b, op);
    else
      r = IntegerOp(a, b, op);
    WriteTyped(common, &r, sizeof r, false);
  };
  switch (common) {
    case bftChar:
    case bftVarchar:
      if (opKind != TOp::Add) throw notNumeric();
      SetAsAnsiString(AsAnsiString() + value.AsAnsiString());
      return;
    case bftWideChar:
    case bftWideVarchar:
      if (opKind != TOp::Add) throw notNumeric();
      SetAsWideString(AsWideString() + value.AsWideString());
      return;
    case bftSignedInt8:
      return integer(std::int8_t{});
    case bftSignedInt16:
      return integer(std::int16_t{});
    case bftSignedInt32:
    case bftDate:
      return integer(std::int32_t{});
    case bftTime: {
      // A time of day wraps at midnight: 23:00 plus two hours is 01:00, and 00:30 minus one
      // hour 23:30, so that it shows and compares as the time it is.
      std::int32_t a = 0, b = 0;
      ReadFixed(common, &a, sizeof a);
      value.ReadFixed(common, &b, sizeof b);
      std::int64_t r = op == 0   ? std::int64_t{a} + b
                       : op == 1 ? std::int64_t{a} - b
                                 : IntegerOp(std::int64_t{a}, std::int64_t{b}, op);
      // The remainder takes the sign of the dividend, hence the correction after it. 00:30 minus
      // one hour is 1800000 - 3600000 = -1800000 ms, and adding a day gives 84600000, which is
      // 23:30.
      r %= kMsPerDay;
      if (r < 0) r += kMsPerDay;
      const auto t = static_cast<std::int32_t>(r);
      WriteTyped(common, &t, sizeof t, false);
      return;
    }
    case bftSignedInt64:
      return integer(std::int64_t{});
    case bftUnsignedInt8:
      return integer(std::uint8_t{});
    case bftUnsignedInt16:
      return integer(std::uint16_t{});
    case bftUnsignedInt32:
      return integer(std::uint32_t{});
    case bftSingle:
      SetAsSingle(RealOp(AsSingle(), value.AsSingle(), op));
      return;
    case bftDouble:
      SetAsDouble(RealOp(AsDouble(), value.AsDouble(), op));
      return;
    case bftExtended:
      SetAsExtended(RealOp(AsExtended(), value.AsExtended(), op));
      return;
    case bftCurrency:
      // Money keeps four decimals: 0.1 + 0.2 is 0.3, as its own conversions give.
      SetAsCurrency(
          rtl::Currency::FromDouble(RealOp(AsCurrency(), value.AsCurrency(), op)).ToDouble());
      return;
    case bftDateTime: {
      const TQorDateTime a = AsQorDateTime();
      const TQorDateTime b = value.AsQorDateTime();
      // The time of day is brought into one day, whole days moving to the date.
      const std::int64_t ms = IntegerOp(std::int64_t{a.Time}, std::int64_t{b.Time}, op);
      std::int64_t days = ms / kMsPerDay;
      auto time = static_cast<std::int32_t>(ms % kMsPerDay);
      // A negative remainder borrows one day from the date. Time parts of 00:30 and 01:00 subtract
      // to -1800000 ms: days is 0 and becomes -1, and the time becomes 23:30. Adding 23:00 and
      // 02:00 gives 90000000 ms, that is one day and 01:00.
      if (time < 0) {
        time += kMsPerDay;
        --days;
      }
      TQorDateTime r{
          CheckedDay(IntegerOp(std::int64_t{a.Date}, std::int64_t{b.Date}, op) + days, dayCount),
          time};
      SetAsQorDateTime(r);
      return;
    }
    case bftLogical: {
      std::int16_t a = 0, b = 0;
      ReadFixed(bftLogical, &a, sizeof a);
      value.ReadFixed(bftLogical, &b, sizeof b);
      const auto r = static_cast<std::int16_t>(a | b);
      WriteTyped(bftLogical, &r, sizeof r, false);
      return;
    }
    default:
      throw notNumeric();
  }
}

void TQorVariant::Add(const TQorVariant& value) {
  Arithmetic(value, TOp::Add);
}
void TQorVariant::Sub(const TQorVariant& value) {
  Arithmetic(value, TOp::Sub);
}
void TQorVariant::Mul(const TQorVariant& value) {
  Arithmetic(value, TOp::Mul);
}

void TQorVariant::Division(const TQorVariant& value) {
  // Engine errors pass through with their own codes. Other class library faults, such as
  // EDivByZero from IntegerOp or EZeroDivide from RealOp, are wrapped with their message kept.
  try {
    Arithmetic(value, TOp::Div);
  } catch (const EQorException&) {
    throw;
  } catch (const rtl::Exception& e) {
    throw EQorException(err::VariantDivisionFailed, msg::DivisionError, {e.Message()});
  }
}

TQorCompareResult TQorVariant::Compare(const TQorVariant& value, bool trueFalseNullLogic,
                                       bool caseInsensitive, bool partialKey) const {
  // A memo's bytes end at its data size, with no zero after them, and the buffer comparison
  // would read past them: memos are compared as the texts they hold.
  const auto isClob = [](TQorBaseFieldType t) { return t == bftClob || t == bftWideClob; };
  if ((isClob(dataType_) && !IsNull()) || (isClob(value.dataType_) && !value.IsNull())) {
    TQorVariant left, right;
    // Works on copies, so neither operand is changed. After the cast no memo with data is left, so
    // the call below takes the ordinary path and does not recurse again.
    left.Assign(*this, true);
    right.Assign(value, true);
    for (TQorVariant* v : {&left, &right})
      if (isClob(v->dataType_) && !v->IsNull())
        v->Cast(v->dataType_ == bftClob ? bftVarchar : bftWideVarchar);
    return left.Compare(right, trueFalseNullLogic, caseInsensitive, partialKey);
  }
  // A partial key limits the comparison to the length of value's text, so "ab" compares two
  // characters. StrLen gives -1 for a null or a non-text value, the same as no limit.
  const std::int32_t length = partialKey ? value.StrLen() : -1;
  // A value read whole from a record holds the column's bytes, with no zero after a text that
  // fills them: each side is read within its own size.
  const TQorCompareResult r = CompareValueBuffers(
      pData_, value.pData_, dataType_, value.dataType_, IsNull(), value.IsNull(), length,
      caseInsensitive, locale::UserDefaultLocale, dataSize_, value.dataSize_);
  if (trueFalseNullLogic) return r;
  // Without three-valued logic the null outcomes become an order: a null is lower than a value
  // with data, and two nulls are equal.
  switch (r) {
    case cmprLeftNull:
      return cmprLower;
    case cmprRightNull:
      return cmprGreater;
    case cmprBothNull:
      return cmprEqual;
    default:
      return r;
  }
}

void TQorVariant::TryToReduceWideStringToAnsiString() {
  if (!IsWideStringDataType() || IsNull()) return;
  const std::u16string wide = AsWideString();
  const std::string ansi = locale::Utf16ToCp1252(wide);
  // Converting back and comparing finds the characters that Windows-1252 cannot hold, since they
  // do not return as they were. In that case the wide text is left alone.
  if (locale::Cp1252ToUtf16(ansi) != wide) return;
  // The type has to be reset first: WriteTyped keeps the type of a typed value and would convert
  // the text straight back to the wide form.
  Clear(bftUnknown);
  SetAsAnsiString(ansi);
}

}  // namespace qor
