// A value of one of the kinds the fiscal writer and reader pass around.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"

namespace rtl {

enum class VarType { Empty, Integer, Int64, Double, Currency, String, DateTime, Boolean };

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

  VarType Type() const { return static_cast<VarType>(v_.index()); }
  bool IsEmpty() const { return Type() == VarType::Empty; }

  // Conversions as the class library performs them; a text that does not convert raises
  // EConvertError, an empty value gives 0, "" or false.
  std::string AsString() const;
  int64_t AsInt64() const;
  int AsInteger() const;
  double AsDouble() const;
  rtl::Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;

  bool operator==(const Variant&) const = default;

 private:
  std::variant<std::monostate, int, int64_t, double, rtl::Currency, std::string, DateTimeValue,
               bool>
      v_;
};

}  // namespace rtl
