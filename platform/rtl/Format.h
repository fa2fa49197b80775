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
  FormatArg(long v) : v_(static_cast<int64_t>(v)) {}
  FormatArg(long long v) : v_(static_cast<int64_t>(v)) {}
  FormatArg(unsigned long v) : v_(static_cast<int64_t>(v)) {}
  FormatArg(unsigned long long v) : v_(static_cast<int64_t>(v)) {}
  FormatArg(double v) : v_(v) {}
  FormatArg(Currency v) : v_(v) {}
  FormatArg(const char* v) : v_(std::string(v)) {}
  FormatArg(std::string v) : v_(std::move(v)) {}
  FormatArg(std::string_view v) : v_(std::string(v)) {}
  FormatArg(char v) : v_(std::string(1, v)) {}

  const std::variant<int64_t, double, Currency, std::string>& Value() const { return v_; }

 private:
  std::variant<int64_t, double, Currency, std::string> v_;
};

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args);
std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args,
                   const TFormatSettings& fs);

}  // namespace rtl
