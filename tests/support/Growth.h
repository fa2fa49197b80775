// What a process holds, for the tests of a cycle repeated many times (open and close, make and
// drop) that must not keep growing: the bytes its heap has handed out and not taken back, and
// its open file descriptors. Compare what a few hundred more rounds add, with a wide margin,
// never an exact figure.
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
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

// GrowthOver measured in a forked child of its own, so that what the other threads of the test
// program gather meanwhile (a local server's records read from its pipe) is not counted: the
// child has the calling thread alone. The child leaves with _exit, past the exit handlers. A
// check of the test that fails inside the cycle, or an exception, ends the rounds and comes back
// as `Failure` (the check's own message is on the child's output).
struct TGrowthInChild {
  TGrowth Growth;
  std::string Failure;  // empty when every round ran
};
template <typename F>
TGrowthInChild GrowthInChild(int warmUp, int rounds, F&& cycle) {
  TGrowthInChild result;
  int fds[2];
  if (::pipe(fds) != 0) {
    result.Failure = "pipe failed";
    return result;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    result.Failure = "fork failed";
    return result;
  }
  if (pid == 0) {
    ::close(fds[0]);
    char line[512];
    int n = 0;
    // The checks that failed before the fork are the parent's; only new ones stop the rounds.
    const auto failures = [] {
      const ::testing::TestResult* r =
          ::testing::UnitTest::GetInstance()->current_test_info()->result();
      int n = 0;
      for (int i = 0; i < r->total_part_count(); ++i) n += r->GetTestPartResult(i).failed();
      return n;
    };
    const int before = failures();
    try {
      struct TFailed {};
      const TGrowth g = GrowthOver(warmUp, rounds, [&] {
        cycle();
        if (failures() > before) throw TFailed{};
      });
      n = std::snprintf(line, sizeof line, "ok %lld %d", g.Bytes, g.FileDescriptors);
    } catch (const std::exception& e) {
      n = std::snprintf(line, sizeof line, "exception: %s", e.what());
    } catch (...) {
      n = std::snprintf(line, sizeof line, "a check of the cycle failed");
    }
    std::fflush(nullptr);
    const size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof line - 1);
    ::_exit(::write(fds[1], line, length) == static_cast<ssize_t>(length) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t r; (r = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    text.append(buf, static_cast<size_t>(r));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  long long bytes = 0;
  int descriptors = 0;
  if (std::sscanf(text.c_str(), "ok %lld %d", &bytes, &descriptors) == 2) {
    result.Growth = {bytes, descriptors};
  } else {
    result.Failure =
        text.empty() ? "the child ended without a word, status " + std::to_string(status) : text;
  }
  return result;
}

}  // namespace testsupport
