#include "platform/rtl/Variant.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/Text.h"

namespace rtl {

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
      return FloatToStr(std::get<rtl::Currency>(v_).ToDouble());
    case VarType::String:
      return std::get<std::string>(v_);
    case VarType::DateTime:
      return DateTimeToStr(std::get<DateTimeValue>(v_).value);
    case VarType::Boolean:
      return std::get<bool>(v_) ? "True" : "False";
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
      return std::get<bool>(v_) ? -1 : 0;
  }
  return 0;
}

namespace {

// Out of range, the cast itself would be undefined: such values raise instead.
int64_t RoundToInt64(double d) {
  if (!std::isfinite(d) || std::fabs(d) >= 9.2233720368547758e18)
    throw EConvertError("Invalid variant operation");
  return static_cast<int64_t>(std::nearbyint(d));  // banker's rounding, as the library
}

}  // namespace

int64_t Variant::AsInt64() const {
  switch (Type()) {
    case VarType::Integer:
      return std::get<int>(v_);
    case VarType::Int64:
      return std::get<int64_t>(v_);
    case VarType::String: {
      long long v = 0;
      if (TryStrToInt64(std::get<std::string>(v_), v)) return v;
      return RoundToInt64(AsDouble());  // "2,5" or "1e30"
    }
    case VarType::Boolean:
      return std::get<bool>(v_) ? -1 : 0;
    default:
      return RoundToInt64(AsDouble());
  }
}

int Variant::AsInteger() const {
  const int64_t v = AsInt64();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw EConvertError("Invalid variant operation");
  return static_cast<int>(v);
}

rtl::Currency Variant::AsCurrency() const {
  if (Type() == VarType::Currency) return std::get<rtl::Currency>(v_);
  if (Type() == VarType::Integer || Type() == VarType::Int64) {
    const int64_t unidades = AsInt64();
    // Ten-thousandths of larger whole numbers do not fit in 64 bits.
    if (unidades > INT64_MAX / 10000 || unidades < INT64_MIN / 10000)
      throw EConvertError("Floating point value out of range for Currency");
    return rtl::Currency::FromInt(unidades);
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
      return AsDouble() != 0;
    }
    default:
      return AsDouble() != 0;
  }
}

}  // namespace rtl
