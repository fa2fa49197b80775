// Helpers of the engine tests.
#pragma once

#include <functional>

#include "engine/core/QorException.h"

namespace enginetest {

// The native code of the EQorException the call raised; 0 when it raised none.
inline int32_t NativeErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const qor::EQorException& e) {
    return e.NativeError();
  }
  return 0;
}

}  // namespace enginetest
