// A value of one of the kinds the fiscal writer and reader pass around.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"

namespace rtl {

// The kinds after Boolean are those the database engine's values exchange: Null (a value that
// is known to be missing, unlike Empty), the narrow integers, single-precision reals and UTF-16
// text. Array is a variant array (a list of values, as Locate takes for several key fields).
enum class VarType {
  Empty,
  Integer,
  Int64,
  Double,
  Currency,
  String,
  DateTime,
  Boolean,
  Null,
  ShortInt,
  Smallint,
  Byte,
  Word,
  LongWord,
  Single,
  WideString,
  Array
};

class Variant {
 public:
  struct DateTimeValue {
    TDateTime value;
    bool operator==(const DateTimeValue&) const = default;
  };

  Variant() = default;
  Variant(int v) : v_(v) {}
  Variant(long v) : v_(static_cast<int64_t>(v)) {}
  Variant(long long v) : v_(static_cast<int64_t>(v)) {}
  Variant(double v) : v_(v) {}
  Variant(rtl::Currency v) : v_(v) {}
  Variant(std::string v) : v_(std::move(v)) {}
  Variant(const char* v) : v_(std::string(v)) {}
  Variant(bool v) : v_(v) {}
  static Variant FromDateTime(TDateTime v) {
    Variant r;
    r.v_ = DateTimeValue{v};
    return r;
  }
  static Variant Null() { return Make(NullValue{}); }
  static Variant FromShortInt(int8_t v) { return Make(v); }
  static Variant FromSmallint(int16_t v) { return Make(v); }
  static Variant FromByte(uint8_t v) { return Make(v); }
  static Variant FromWord(uint16_t v) { return Make(v); }
  static Variant FromLongWord(uint32_t v) { return Make(v); }
  static Variant FromSingle(float v) { return Make(v); }
  static Variant FromWideString(std::u16string v) { return Make(std::move(v)); }
  // A variant array of the values, indexed from 0.
  static Variant VarArrayOf(std::vector<Variant> items);

  VarType Type() const { return static_cast<VarType>(v_.index()); }
  bool IsEmpty() const { return Type() == VarType::Empty; }
  bool IsNull() const { return Type() == VarType::Null; }
  bool IsArray() const { return Type() == VarType::Array; }
  // An integer of any width, signed or not.
  bool IsWholeNumber() const {
    switch (Type()) {
      case VarType::Integer:
      case VarType::Int64:
      case VarType::ShortInt:
      case VarType::Smallint:
      case VarType::Byte:
      case VarType::Word:
      case VarType::LongWord:
        return true;
      default:
        return false;
    }
  }
  // The items of an array. A value that is not an array raises EConvertError "Variant is not an
  // array"; an index outside it "Variant array index out of bounds".
  int ArrayCount() const;
  const Variant& ArrayItem(int index) const;

  // Conversions as the class library performs them; a text that does not convert raises
  // EConvertError, an empty value gives 0, "" or false.
  std::string AsString() const;
  int64_t AsInt64() const;
  int AsInteger() const;
  double AsDouble() const;
  rtl::Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  // UTF-16 text; other kinds through AsString.
  std::u16string AsWideString() const;

  bool operator==(const Variant&) const = default;

 private:
  struct NullValue {
    bool operator==(const NullValue&) const = default;
  };
  // Shared and never changed after it is made, so copies are cheap; equal when the items are.
  struct ArrayValue {
    std::shared_ptr<const std::vector<Variant>> items;
    bool operator==(const ArrayValue& other) const;
  };
  template <class T>
  static Variant Make(T v) {
    Variant r;
    r.v_ = std::move(v);
    return r;
  }

  std::variant<std::monostate, int, int64_t, double, rtl::Currency, std::string, DateTimeValue,
               bool, NullValue, int8_t, int16_t, uint8_t, uint16_t, uint32_t, float, std::u16string,
               ArrayValue>
      v_;
};

}  // namespace rtl
