// The native code, or the kind, of the EQorException a call raises.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>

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
