// The engine's typed, nullable value: a storage type, and the value's bytes in exactly the form
// a record buffer holds (ValueConversion.h), owned or borrowed.
//
// Stream form (metadata of the database file), little-endian, packed:
//   offset 0, 1 byte   DataType   TQorBaseFieldType
//   offset 1, 1 byte   null flag  0 holds data, 255 null (any other non-zero byte reads as null)
//   offset 2, 4 bytes  DataSize   signed 32-bit; only when the null flag is 0
//   offset 6, DataSize bytes      the value's bytes; only when the null flag is 0 (a number,
//                                 date or logical stored shorter than its type's width reads
//                                 as if widened with zero bytes)
//
// Ownership: an owned buffer is a block of EngineMemoryManager; a linked one (Assign or SetData
// without copying) belongs to someone else, who keeps it alive while the value links to it, and
// is never freed or resized here. A value is used by one thread at a time.
// Text: AsAnsiString takes and gives Windows-1252 bytes (the engine's ANSI form), AsWideString
// UTF-16; AsVariant exchanges ANSI text as UTF-8 strings.
// Errors: EQorException with the codes of each operation; conversions raise 30051/30052.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/FieldTypes.h"
#include "engine/core/Streams.h"
#include "engine/core/ValueConversion.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Variant.h"

namespace qor {

// Faults of integer and real arithmetic, as the class library names them.
class EIntOverflow : public rtl::Exception {
 public:
  EIntOverflow() : rtl::Exception("Integer overflow") {}
};
class EDivByZero : public rtl::Exception {
 public:
  EDivByZero() : rtl::Exception("Division by zero") {}
};
class EZeroDivide : public rtl::Exception {
 public:
  EZeroDivide() : rtl::Exception("Floating point division by zero") {}
};
class EOverflow : public rtl::Exception {
 public:
  EOverflow() : rtl::Exception("Floating point overflow") {}
};
class EInvalidOp : public rtl::Exception {
 public:
  EInvalidOp() : rtl::Exception("Invalid floating point operation") {}
};

class TQorVariant {
 public:
  explicit TQorVariant(TQorBaseFieldType dataType = bftUnknown);
  ~TQorVariant();
  TQorVariant(const TQorVariant&) = delete;
  TQorVariant& operator=(const TQorVariant&) = delete;

  // Life and raw data.
  void Clear(TQorBaseFieldType dataType);
  // Sets the null flag only; type, buffer and size stay.
  void SetNull(TQorBaseFieldType dataType = bftUnknown);
  // Null of the given type, as Clear; a block of its own stays with its size for the next
  // SetData or Assign of that size (a value read row after row costs no allocation), a borrowed
  // one is let go.
  void ClearKeepingBlock(TQorBaseFieldType dataType);
  TQorBaseFieldType DataType() const { return dataType_; }
  // On a null value only the type changes (dropping a buffer); a value with data is cast, and
  // cleared to the new type when the cast fails.
  void SetDataType(TQorBaseFieldType dataType);
  std::int32_t DataSize() const { return dataSize_; }
  const std::uint8_t* pData() const { return pData_; }
  bool IsDataLinked() const { return isDataLinked_; }
  bool IsNull() const { return nullFlag_ != 0 || pData_ == nullptr; }
  void Assign(const TQorVariant& source, bool copyDataFlag);
  void SetData(const void* buffer, std::int32_t size, TQorBaseFieldType dataType,
               bool copyDataFlag);
  // False for a null value or an empty text; 20056 when maxSize (other than -1) is too small
  // (for a text, for its characters up to the terminator).
  bool CopyDataToAddress(void* buffer, std::int32_t maxSize);
  // 10179 to 10182 (writing), 10183 to 10186 (reading); a type byte outside the types (40206)
  // or a size below 0 or past the bytes left in the stream (40207) raise before allocating.
  void SaveToStream(TQorStream& stream) const;
  void LoadFromStream(TQorStream& stream);

  // Typed access: a reader of another type converts; a non-text reader of a null value raises
  // 30016; a writer keeps a typed value's type and converts into it; an empty text makes the
  // value null.
  std::int8_t AsShortint() const;
  void SetAsShortint(std::int8_t v);
  std::int16_t AsSmallint() const;
  void SetAsSmallint(std::int16_t v);
  std::int32_t AsInteger() const;
  void SetAsInteger(std::int32_t v);
  std::int64_t AsInt64() const;
  void SetAsInt64(std::int64_t v);
  std::uint8_t AsByte() const;
  void SetAsByte(std::uint8_t v);
  std::uint16_t AsWord() const;
  void SetAsWord(std::uint16_t v);
  std::uint32_t AsCardinal() const;
  void SetAsCardinal(std::uint32_t v);
  std::uint32_t AsLongWord() const { return AsCardinal(); }
  void SetAsLongWord(std::uint32_t v) { SetAsCardinal(v); }
  float AsSingle() const;
  void SetAsSingle(float v);
  double AsDouble() const;
  void SetAsDouble(double v);
  long double AsExtended() const;
  void SetAsExtended(long double v);
  std::string AsAnsiString() const;
  void SetAsAnsiString(const std::string& v);
  std::u16string AsWideString() const;
  void SetAsWideString(const std::u16string& v);
  std::int32_t AsQorDate() const;
  void SetAsQorDate(std::int32_t v);
  std::int32_t AsQorTime() const;
  void SetAsQorTime(std::int32_t v);
  TQorDateTime AsQorDateTime() const;
  void SetAsQorDateTime(const TQorDateTime& v);
  bool AsBoolean() const;
  void SetAsBoolean(bool v);
  bool AsLogical() const { return AsBoolean(); }
  void SetAsLogical(bool v) { SetAsBoolean(v); }
  double AsCurrency() const;
  void SetAsCurrency(double v);
  rtl::TDateTime AsTDate() const;
  void SetAsTDate(rtl::TDateTime v);
  rtl::TDateTime AsTTime() const;
  void SetAsTTime(rtl::TDateTime v);
  rtl::TDateTime AsTDateTime() const;
  void SetAsTDateTime(rtl::TDateTime v);
  // Null gives a Null variant; 30114 for a type without a variant kind.
  rtl::Variant AsVariant() const;
  // Empty or Null makes the value null.
  void SetAsVariant(const rtl::Variant& v);

  bool IsNumericDataType() const;
  bool IsStringDataType() const;
  bool IsWideStringDataType() const;
  bool IsBlobDataType() const;
  bool IsDateTimeDataType() const;
  // Characters without the terminating zero; -1 for a null value or a type other than text.
  std::int32_t StrLen() const;

  // Converts to the type; a failed conversion raises and leaves the value as it was.
  void Cast(TQorBaseFieldType newDataType);
  // Raises 40807, naming the value, fieldName and the type, when Cast to the integer type
  // fieldType would give another number (IntegerTargetKeepsValue). An explicit conversion keeps
  // the low bytes; a value written into a field is checked here first.
  void CheckFitsField(TQorBaseFieldType fieldType, const std::string& fieldName) const;
  // Unary minus. 30123 for a type that is not numeric; EIntOverflow for the most negative
  // 32- or 64-bit integer (8 and 16 bits wrap).
  void InvertValue();
  // self op value, in their common type. A 32- or 64-bit signed result that does not fit raises
  // EIntOverflow, as the negation does; the other integers wrap in their width. 30124 to 30127 for
  // a type without the operation; Division raises 30128 around any fault that is not an engine
  // error (division by zero, the most negative integer divided by -1).
  void Add(const TQorVariant& value);
  void Sub(const TQorVariant& value);
  void Mul(const TQorVariant& value);
  void Division(const TQorVariant& value);
  TQorCompareResult Compare(const TQorVariant& value, bool trueFalseNullLogic, bool caseInsensitive,
                            bool partialKey) const;
  // A wide text that Windows-1252 holds without loss becomes a bftVarchar value.
  void TryToReduceWideStringToAnsiString();

 private:
  enum class TOp { Add, Sub, Mul, Div };
  void Arithmetic(const TQorVariant& value, TOp op);
  void Release();
  void TakeBlock(void* block, std::int32_t size, TQorBaseFieldType type);
  // The typed writer: bytes of the property's type (text with its zero).
  void WriteTyped(TQorBaseFieldType type, const void* bytes, std::int32_t size, bool emptyText);
  // The typed reader of a fixed-size type into out (size bytes).
  void ReadFixed(TQorBaseFieldType type, void* out, std::int32_t size) const;

  TQorBaseFieldType dataType_ = bftUnknown;
  std::int32_t dataSize_ = 0;
  std::uint8_t* pData_ = nullptr;
  bool isDataLinked_ = false;
  std::uint8_t nullFlag_ = 255;
};

}  // namespace qor
