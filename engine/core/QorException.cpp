#include "engine/core/QorException.h"

#include <cstdio>

namespace qor {

namespace {

std::string WithCode(std::string text, const char* pattern, int32_t code) {
  char number[16];
  std::snprintf(number, sizeof number, pattern, static_cast<int>(code));
  text += " - Native error: ";
  text += number;
  return text;
}

std::string Formatted(std::string_view errorMsg, std::initializer_list<rtl::FormatArg> args) {
  try {
    return rtl::Format(errorMsg, args);
  } catch (const std::exception&) {
    return std::string(errorMsg) + " Arguments are invalid!";
  }
}

}  // namespace

EQorException::EQorException(int32_t nativeErrorCode, std::string_view errorMsg)
    : rtl::Exception(WithCode(std::string(errorMsg), "%.5d", nativeErrorCode)),
      nativeError_(nativeErrorCode) {}

EQorException::EQorException(int32_t nativeErrorCode, std::string_view errorMsg,
                             std::initializer_list<rtl::FormatArg> args)
    : rtl::Exception(WithCode(Formatted(errorMsg, args), "%5d", nativeErrorCode)),
      nativeError_(nativeErrorCode) {}

}  // namespace qor
