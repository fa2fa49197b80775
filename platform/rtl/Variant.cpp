/*
 * Converts a tagged value from whichever kind it holds to the kind a caller asks for, and builds
 * and reads the array kind. AsString and AsDouble switch over every kind; the other conversions
 * end in one of these two for the kinds they do not read themselves. AsInt64 and AsDouble call
 * each other: AsDouble takes the narrow integers from AsInt64, and AsInt64 rounds what AsDouble
 * gives for the kinds it does not list. A Null or an array raises EConvertError in all of the
 * conversions.
 */
#include "platform/rtl/Variant.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/Text.h"

namespace rtl {

namespace {

std::string Utf16ToUtf8Text(const std::u16string& w) {
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    char32_t c = w[i];
    // The bound on i + 1 comes first, so a high surrogate ending the text is not read past. A full
    // pair uses up two units through the ++i: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, written below as F0 9F 98 80.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;  // a lone surrogate
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Invalid UTF-8 yields U+FFFD for each offending byte, as Utf8Decode reads it: a bad byte never
// swallows the characters after it.
std::u16string Utf8ToUtf16Text(const std::string& s) {
  std::u16string out;
  // Enough for any valid text: no UTF-8 sequence gives more UTF-16 units than it has bytes (four
  // bytes become two units).
  out.reserve(s.size());
  for (const char32_t c : Utf8Decode(s)) {
    if (c >= 0x10000) {
      // Ten bits go to each half: 0x1F600 less 0x10000 is 0xF600, giving 0xD800 + 0x3D and 0xDC00
      // + 0x200.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace

Variant Variant::VarArrayOf(std::vector<Variant> items) {
  return Make(ArrayValue{std::make_shared<const std::vector<Variant>>(std::move(items))});
}

bool Variant::ArrayValue::operator==(const ArrayValue& other) const {
  // Compares the lists, not the pointers, and descends into nested arrays. Items match only when
  // their kinds do too, so an Integer 1 differs from an Int64 1. Both pointers must be set, as
  // VarArrayOf leaves them.
  return *items == *other.items;
}

int Variant::ArrayCount() const {
  if (!IsArray()) throw EConvertError("Variant is not an array");
  return static_cast<int>(std::get<ArrayValue>(v_).items->size());
}

const Variant& Variant::ArrayItem(int index) const {
  if (index < 0 || index >= ArrayCount()) throw EConvertError("Variant array index out of bounds");
  // The reference points into the shared list, so it stays valid only while some Variant still
  // holds that list.
  return (*std::get<ArrayValue>(v_).items)[static_cast<size_t>(index)];
}

std::u16string Variant::AsWideString() const {
  if (Type() == VarType::WideString) return std::get<std::u16string>(v_);
  return Utf8ToUtf16Text(AsString());
}

std::string Variant::AsString() const {
  switch (Type()) {
    case VarType::Empty:
      return {};
    case VarType::Integer:
      return std::to_string(std::get<int>(v_));
    case VarType::Int64:
      return std::to_string(std::get<int64_t>(v_));
    case VarType::Double:
      return FloatToStr(std::get<double>(v_));
    case VarType::Currency:
      // Every digit of the amount, none through a double (which holds 15 of its 19).
      return FormatCurr("0.####", std::get<rtl::Currency>(v_), FormatSettings());
    case VarType::String:
      return std::get<std::string>(v_);
    case VarType::DateTime:
      return DateTimeToStr(std::get<DateTimeValue>(v_).value);
    case VarType::Boolean:
      return std::get<bool>(v_) ? "True" : "False";
    case VarType::Null:
      throw EConvertError("Could not convert variant of type (Null) into type (String)");
    case VarType::ShortInt:
    case VarType::Smallint:
    case VarType::Byte:
    case VarType::Word:
    case VarType::LongWord:
      // Widened to 64 bits first, since a LongWord can reach 4294967295, beyond a 32-bit int.
      return std::to_string(AsInt64());
    case VarType::Single:
      return FloatToStr(std::get<float>(v_));
    case VarType::WideString:
      return Utf16ToUtf8Text(std::get<std::u16string>(v_));
    case VarType::Array:
      throw EConvertError("Could not convert variant of type (Array Variant) into type (String)");
  }
  return {};
}

double Variant::AsDouble() const {
  switch (Type()) {
    case VarType::Empty:
      return 0;
    case VarType::Integer:
      return std::get<int>(v_);
    case VarType::Int64:
      return static_cast<double>(std::get<int64_t>(v_));
    case VarType::Double:
      return std::get<double>(v_);
    case VarType::Currency:
      return std::get<rtl::Currency>(v_).ToDouble();
    case VarType::String: {
      const std::string& s = std::get<std::string>(v_);
      double d = 0;
      if (TryStrToFloat(s, d, FormatSettings())) return d;
      throw EConvertError("Could not convert variant of type (String) into type (Double)");
    }
    case VarType::DateTime:
      return std::get<DateTimeValue>(v_).value;
    case VarType::Boolean:
      // True is -1, the automation convention (all bits set); AsInt64 must give the same number.
      // AsBoolean takes any nonzero number as true.
      return std::get<bool>(v_) ? -1 : 0;
    case VarType::Null:
      throw EConvertError("Could not convert variant of type (Null) into type (Double)");
    case VarType::ShortInt:
    case VarType::Smallint:
    case VarType::Byte:
    case VarType::Word:
    case VarType::LongWord:
      return static_cast<double>(AsInt64());
    case VarType::Single:
      return std::get<float>(v_);
    case VarType::WideString: {
      double d = 0;
      if (TryStrToFloat(AsString(), d, FormatSettings())) return d;
      throw EConvertError("Could not convert variant of type (OleStr) into type (Double)");
    }
    case VarType::Array:
      throw EConvertError("Could not convert variant of type (Array Variant) into type (Double)");
  }
  return 0;
}

namespace {

// Out of range, the cast itself would be undefined: such values raise instead.
int64_t RoundToInt64(double d) {
  // The literal is 2^63 as a double. The largest int64_t has no exact double and would round up to
  // this same value, hence >= and not >. NaN and the infinities fail the first test.
  if (!std::isfinite(d) || std::fabs(d) >= 9.2233720368547758e18)
    throw EConvertError("Invalid variant operation");
  // In the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int64_t>(std::nearbyint(d));  // banker's rounding, as the library
}

}  // namespace

int64_t Variant::AsInt64() const {
  // The narrow integers must keep their own cases here: AsDouble reads them through this method,
  // so letting one fall to the default would recurse without end.
  switch (Type()) {
    case VarType::Integer:
      return std::get<int>(v_);
    case VarType::Int64:
      return std::get<int64_t>(v_);
    case VarType::String: {
      long long v = 0;
      // Whole numbers are tried first because a double cannot hold them all: 9007199254740993
      // would come back as 9007199254740992.
      if (TryStrToInt64(std::get<std::string>(v_), v)) return v;
      return RoundToInt64(AsDouble());  // "2,5" or "1e30"
    }
    case VarType::Boolean:
      return std::get<bool>(v_) ? -1 : 0;
    case VarType::ShortInt:
      return std::get<int8_t>(v_);
    case VarType::Smallint:
      return std::get<int16_t>(v_);
    case VarType::Byte:
      return std::get<uint8_t>(v_);
    case VarType::Word:
      return std::get<uint16_t>(v_);
    case VarType::LongWord:
      return std::get<uint32_t>(v_);
    default:
      return RoundToInt64(AsDouble());
  }
}

int Variant::AsInteger() const {
  const int64_t v = AsInt64();
  // Checked before the cast, which would otherwise change the number silently: 3000000000 fits
  // AsInt64 but raises here.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw EConvertError("Invalid variant operation");
  return static_cast<int>(v);
}

rtl::Currency Variant::AsCurrency() const {
  if (Type() == VarType::Currency) return std::get<rtl::Currency>(v_);
  if (Type() == VarType::Integer || Type() == VarType::Int64) {
    // The limit is found by dividing, so the test itself cannot overflow: 922337203685477 is
    // accepted and 922337203685478 raises.
    const int64_t unidades = AsInt64();
    // Ten-thousandths of larger whole numbers do not fit in 64 bits.
    if (unidades > INT64_MAX / 10000 || unidades < INT64_MIN / 10000)
      throw EConvertError("Floating point value out of range for Currency");
    return rtl::Currency::FromInt(unidades);
  }
  if (Type() == VarType::String || Type() == VarType::WideString) {
    // An amount written out is read from its own digits, exactly.
    rtl::Currency amount;
    // A text that cannot be read this way falls through to AsDouble, which parses it as a number
    // or raises.
    if (ReadExactAmount(AsString(), FormatSettings().DecimalSeparator, amount)) return amount;
  }
  return rtl::Currency::FromDouble(AsDouble());
}

TDateTime Variant::AsDateTime() const {
  if (Type() == VarType::DateTime) return std::get<DateTimeValue>(v_).value;
  if (Type() == VarType::String) {
    // A text holds a date as it is written ("05/03/2018 14:07:09"), not as a day count.
    TDateTime d = 0;
    if (TryStrToDateTime(std::get<std::string>(v_), d, FormatSettings())) return d;
    throw EConvertError("Could not convert variant of type (String) into type (Date)");
  }
  // A number becomes the date value as it stands, and an Empty gives 0.
  return AsDouble();
}

bool Variant::AsBoolean() const {
  switch (Type()) {
    case VarType::Empty:
      return false;
    case VarType::Boolean:
      return std::get<bool>(v_);
    case VarType::String: {
      const std::string& s = std::get<std::string>(v_);
      if (SameText(s, "true")) return true;
      if (SameText(s, "false")) return false;
      // Any other text has to be a number: "-1" is true, "0" is false, and a word raises
      // EConvertError.
      return AsDouble() != 0;
    }
    default:
      return AsDouble() != 0;
  }
}

}  // namespace rtl
