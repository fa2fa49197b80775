// The engine's exception family. Every failure the engine finds itself raises EQorException
// with a native code that names the raising place; the message already ends with that code, so
// a handler that shows only the message shows the code too.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

namespace qor {

// What went wrong, for a caller that reacts to the kind of failure rather than to the place
// that raised it (retry a lock, stop writing after an I/O error, report corruption).
enum class TQorErrorKind : uint8_t {
  Internal,     // a broken assumption of the engine itself
  Corruption,   // stored data that breaks its layout or checksum
  IO,           // the system refused a read, write, seek, sync or open
  Constraint,   // a value, key or size the data's own rules refuse
  Lock,         // held by another session or program
  Misuse,       // a call in a state or with arguments the interface does not allow
  Resource,     // memory, size or count limits
  Unsupported,  // a type, method or format this engine does not handle
};
const char* ErrorKindName(TQorErrorKind kind);

// A native code with its kind; the raising places name these (QorErrors.h) instead of writing
// numbers. Converts to the plain code, which is what stored logs and callers compare.
struct TQorError {
  int32_t Code;
  TQorErrorKind Kind;
  constexpr operator int32_t() const { return Code; }
};

class EQorException : public rtl::Exception {
 public:
  // Message = ErrorMsg + " - Native error: " + the code, zero-padded to five digits.
  EQorException(TQorError error, std::string_view errorMsg);
  // ErrorMsg is a format pattern filled from args; the code is then appended blank-padded to
  // five characters. A pattern the arguments do not fit keeps its text unformatted, followed by
  // " Arguments are invalid!".
  EQorException(TQorError error, std::string_view errorMsg,
                std::initializer_list<rtl::FormatArg> args);
  // A code without a named constant is of kind Internal.
  EQorException(int32_t nativeErrorCode, std::string_view errorMsg)
      : EQorException(TQorError{nativeErrorCode, TQorErrorKind::Internal}, errorMsg) {}
  EQorException(int32_t nativeErrorCode, std::string_view errorMsg,
                std::initializer_list<rtl::FormatArg> args)
      : EQorException(TQorError{nativeErrorCode, TQorErrorKind::Internal}, errorMsg, args) {}

  int32_t NativeError() const noexcept { return nativeError_; }
  TQorErrorKind Kind() const noexcept { return kind_; }

 private:
  int32_t nativeError_;
  TQorErrorKind kind_;
};

// The protection chain found a loop.
class EProtection : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// A text encoding that does not exist or an input it cannot take.
class EStringFormat : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// A cipher used before its key was set.
class ECipherException : public rtl::Exception {
 public:
  ECipherException(int32_t errorCode, std::string message)
      : rtl::Exception(std::move(message)), errorCode_(errorCode) {}
  int32_t ErrorCode() const noexcept { return errorCode_; }

 private:
  int32_t errorCode_;
};

}  // namespace qor
