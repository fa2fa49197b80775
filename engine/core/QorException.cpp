/*
 * Builds the message text of engine exceptions before the base class receives it, and turns error
 * kinds into fixed lowercase words. Both constructors finish through the same suffix helper; only
 * the one with arguments formats the text first.
 */
#include "engine/core/QorException.h"

#include <cstdio>

namespace qor {

namespace {

std::string WithCode(std::string text, const char* pattern, int32_t code) {
  char number[16];
  // The longest 32-bit value, -2147483648, takes 11 characters plus the terminator, so 16 bytes
  // suffice for both patterns used here.
  std::snprintf(number, sizeof number, pattern, static_cast<int>(code));
  text += " - Native error: ";
  text += number;
  return text;
}

std::string Formatted(std::string_view errorMsg, std::initializer_list<rtl::FormatArg> args) {
  try {
    return rtl::Format(errorMsg, args);
  } catch (const std::exception&) {
    // Swallowing the formatting failure lets the original error still be raised with its code,
    // instead of being replaced by a formatting exception.
    return std::string(errorMsg) + " Arguments are invalid!";
  }
}

}  // namespace

const char* ErrorKindName(TQorErrorKind kind) {
  switch (kind) {
    case TQorErrorKind::Internal:
      return "internal";
    case TQorErrorKind::Corruption:
      return "corruption";
    case TQorErrorKind::IO:
      return "I/O";
    case TQorErrorKind::Constraint:
      return "constraint";
    case TQorErrorKind::Lock:
      return "lock";
    case TQorErrorKind::Misuse:
      return "misuse";
    case TQorErrorKind::Resource:
      return "resource";
    case TQorErrorKind::Unsupported:
      return "unsupported";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "internal";
}

// The text is taken literally, with no format pass; code 42 ends the message as 00042.
EQorException::EQorException(TQorError error, std::string_view errorMsg)
    : rtl::Exception(WithCode(std::string(errorMsg), "%.5d", error.Code)),
      nativeError_(error.Code),
      kind_(error.Kind) {}

EQorException::EQorException(TQorError error, std::string_view errorMsg,
                             std::initializer_list<rtl::FormatArg> args)
    : rtl::Exception(WithCode(Formatted(errorMsg, args), "%5d", error.Code)),
      nativeError_(error.Code),
      kind_(error.Kind) {}

}  // namespace qor
