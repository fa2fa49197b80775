// Invariant checks of our own code (never of input: bad input raises the documented error).
//
// RTL_DCHECK(cond)  checked in debug and sanitizer builds, where a failure prints
//                   "<file>:<line>: invariant failed: <cond>" and aborts; compiled away in
//                   release builds (the condition is not evaluated, so it must have no effects).
// RTL_CHECK(cond)   always checked, same report; for code where going on after a broken
//                   invariant would damage stored data.
//
// Define RTL_DEBUG_CHECKS to 0 or 1 to override the choice.
#pragma once

namespace rtl {
[[noreturn]] void InvariantFailed(const char* condition, const char* file, int line) noexcept;
}

#ifndef RTL_DEBUG_CHECKS
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
#define RTL_DEBUG_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define RTL_DEBUG_CHECKS 1
#endif
#endif
#endif
#ifndef RTL_DEBUG_CHECKS
#define RTL_DEBUG_CHECKS 0
#endif

#define RTL_CHECK(cond)                         \
  (__builtin_expect(static_cast<bool>(cond), 1) \
       ? void(0)                                \
       : ::rtl::InvariantFailed(#cond, __FILE__, __LINE__))

#if RTL_DEBUG_CHECKS
#define RTL_DCHECK(cond) RTL_CHECK(cond)
#else
#define RTL_DCHECK(cond) static_cast<void>(sizeof(static_cast<bool>(cond)))
#endif
