// The native code of the EQorException a call raises; 0 when it raises none.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/core/QorException.h"

namespace enginetest {

inline std::int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const qor::EQorException& e) {
    return e.NativeError();
  }
  return 0;
}

}  // namespace enginetest
