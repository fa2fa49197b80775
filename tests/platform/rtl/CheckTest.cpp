/*
 * Exercises the two invariant macros and the owning handle. Death tests confirm the abort message,
 * while counters show how often a condition or a deleter ran.
 */
#include "platform/rtl/Check.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/rtl/Handle.h"

namespace rtl {
namespace {

TEST(Check, AlwaysOnCheckAbortsWithFileAndLine) {
  int calls = 0;
  RTL_CHECK(++calls == 1);
  EXPECT_EQ(calls, 1);
  EXPECT_DEATH(RTL_CHECK(calls == 2), "CheckTest.cpp:[0-9]+: invariant failed: calls == 2");
}

TEST(Check, DebugCheckFollowsTheBuild) {
  int calls = 0;
  RTL_DCHECK(++calls > 0);
#if RTL_DEBUG_CHECKS
  EXPECT_EQ(calls, 1);
  EXPECT_DEATH(RTL_DCHECK(calls == 0), "invariant failed: calls == 0");
#else
  EXPECT_EQ(calls, 0);  // not even evaluated
  // The condition is false here, since calls is still 0, yet nothing aborts.
  RTL_DCHECK(calls == 1);
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TRELM_ASAN)
  static_assert(RTL_DEBUG_CHECKS, "sanitizer builds check");
#endif
}

int gFreed = 0;
void FreeInt(int* p) {
  ++gFreed;
  delete p;
}

TEST(Handle, FreesOnceWithTheLibraryFunction) {
  gFreed = 0;
  {
    CHandle<int, FreeInt> a(new int(1));
    CHandle<int, FreeInt> empty;
    CHandle<int, FreeInt> b = std::move(a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(*b, 1);
    // Resetting frees the 1 that b took over from a; the 2 is freed when b leaves the block, which
    // makes two calls.
    b.reset(new int(2));
    EXPECT_EQ(gFreed, 1);
  }
  EXPECT_EQ(gFreed, 2);  // the empty handle called nothing

  // A C library's own pair, and a lambda where the free function is not a plain function.
  CHandle<FILE, std::fclose> f(std::tmpfile());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fputs("x", f.get()), 1);
  int lambdaCalls = 0;
  // The deleter is a template argument, so its lambda cannot capture; it reaches the local count
  // through this static pointer.
  static int* counter = nullptr;
  counter = &lambdaCalls;
  {
    CHandle<int,
            [](int* p) {
              ++*counter;
              delete p;
            }>
    h(new int(3));
  }
  EXPECT_EQ(lambdaCalls, 1);
  static_assert(sizeof(CHandle<int, FreeInt>) == sizeof(int*));
}

}  // namespace
}  // namespace rtl
