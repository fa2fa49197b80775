/*
 * Reports a broken invariant, then ends the process.
 */
#include "platform/rtl/Check.h"

#include <cstdio>
#include <cstdlib>

namespace rtl {

void InvariantFailed(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
  // abort() need not flush stdio buffers.
  std::fflush(stderr);
  std::abort();
}

}  // namespace rtl
