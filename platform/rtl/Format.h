// Typed Format with the class library's directives:
//   "%" [index ":"] ["-"] [width | "*"] ["." (prec | "*")] type
// types d u x (integers), e f g n m (floating point, with the process-wide separators),
// s (text; precision cuts), and "%%". A mismatch between directive and argument raises
// EConvertError "Format '<fmt>' invalid or incompatible with argument"; a missing argument
// raises "No argument for format '<fmt>'".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "platform/rtl/Currency.h"
#include "platform/rtl/FormatSettings.h"

namespace rtl {

class FormatArg {
 public:
  FormatArg(int v) : v_(static_cast<int64_t>(v)) {}
  FormatArg(unsigned v) : v_(static_cast<int64_t>(v)) {}
  FormatArg(long v) : v_(static_cast<int64_t>(v)), wide_(sizeof(long) > 4) {}
  FormatArg(long long v) : v_(static_cast<int64_t>(v)), wide_(true) {}
  FormatArg(unsigned long v) : v_(static_cast<int64_t>(v)), wide_(sizeof(long) > 4) {}
  FormatArg(unsigned long long v) : v_(static_cast<int64_t>(v)), wide_(true) {}
  FormatArg(double v) : v_(v) {}
  FormatArg(Currency v) : v_(v) {}
  FormatArg(const char* v) : v_(std::string(v)) {}
  FormatArg(std::string v) : v_(std::move(v)) {}
  FormatArg(std::string_view v) : v_(std::string(v)) {}
  FormatArg(char v) : v_(std::string(1, v)) {}

  const std::variant<int64_t, double, Currency, std::string>& Value() const { return v_; }
  // Whether an integer came as a 64-bit one: %x writes a negative 32-bit integer as its 32-bit
  // two's complement (8 digits), a 64-bit one as 16 digits; %u reads them as unsigned of the
  // same width.
  bool Wide() const { return wide_; }

 private:
  std::variant<int64_t, double, Currency, std::string> v_;
  bool wide_ = false;
};

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args);
std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args,
                   const TFormatSettings& fs);

}  // namespace rtl
