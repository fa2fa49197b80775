// The native code, or the kind, of the EQorException a call raises.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "engine/core/QorException.h"

namespace qor {
// Failed expectations name the kind rather than print its byte.
inline void PrintTo(TQorErrorKind kind, std::ostream* os) {
  *os << ErrorKindName(kind);
}
}  // namespace qor

namespace enginetest {

inline std::int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const qor::EQorException& e) {
    return e.NativeError();
  }
  return 0;
}

// The native code and the message of the EQorException a call raises; 0 and empty for none.
struct TRaised {
  std::int32_t code = 0;
  std::string message;
};
inline TRaised RaisedBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const qor::EQorException& e) {
    return {e.NativeError(), e.what()};
  }
  return {};
}

// Empty when the call raises none.
inline std::optional<qor::TQorErrorKind> KindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const qor::EQorException& e) {
    return e.Kind();
  }
  return std::nullopt;
}

}  // namespace enginetest
