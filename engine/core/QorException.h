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

class EQorException : public rtl::Exception {
 public:
  // Message = ErrorMsg + " - Native error: " + the code, zero-padded to five digits.
  EQorException(int32_t nativeErrorCode, std::string_view errorMsg);
  // ErrorMsg is a format pattern filled from args; the code is then appended blank-padded to
  // five characters. A pattern the arguments do not fit keeps its text unformatted, followed by
  // " Arguments are invalid!".
  EQorException(int32_t nativeErrorCode, std::string_view errorMsg,
                std::initializer_list<rtl::FormatArg> args);

  int32_t NativeError() const noexcept { return nativeError_; }

 private:
  int32_t nativeError_;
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
