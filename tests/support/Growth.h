// What a process holds, for the tests of a cycle repeated many times (open and close, make and
// drop) that must not keep growing: the bytes its heap has handed out and not taken back, and
// its open file descriptors. Compare what a few hundred more rounds add, with a wide margin,
// never an exact figure.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <filesystem>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__) || defined(TRELM_ASAN)
#include <sanitizer/allocator_interface.h>
#endif

namespace testsupport {

// Heap bytes in use now (the sanitizer's allocator counts them under AddressSanitizer; the C
// library's does otherwise).
inline size_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(TRELM_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

inline int OpenFileDescriptors() {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return n;
}

// The growth of what `cycle` leaves behind over `rounds` rounds, after `warmUp` rounds that fill
// the caches the cycle is allowed to have.
struct TGrowth {
  long long Bytes = 0;
  int FileDescriptors = 0;
};
template <typename F>
TGrowth GrowthOver(int warmUp, int rounds, F&& cycle) {
  for (int i = 0; i < warmUp; ++i) cycle();
  const size_t bytes = HeapBytesInUse();
  const int fds = OpenFileDescriptors();
  for (int i = 0; i < rounds; ++i) cycle();
  return {static_cast<long long>(HeapBytesInUse()) - static_cast<long long>(bytes),
          OpenFileDescriptors() - fds};
}

}  // namespace testsupport
