#include "platform/rtl/Clock.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace rtl {
namespace {

// Deadlines rest on this: it never goes back and moves with real sleeping, also while the wall
// clock is replaced by one standing still.
TEST(MonotonicClock, MovesForwardWithSleepingWhateverTheWallClockSays) {
  testsupport::ScopedClock parado(EncodeDateTime(2018, 3, 7, 10, 11, 12, 0));
  const int64_t antes = GetClock().MonotonicMs();
  GetSleeper().Sleep(20);
  const int64_t depois = GetClock().MonotonicMs();
  EXPECT_GE(depois - antes, 20);
  EXPECT_EQ(GetClock().Now(), EncodeDateTime(2018, 3, 7, 10, 11, 12, 0));
}

}  // namespace
}  // namespace rtl
