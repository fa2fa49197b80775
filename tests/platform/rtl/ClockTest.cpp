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

// A wait that may end early: the system's sleeper asks as it goes and stops at the first yes;
// never told yes, it sleeps the whole time. A replacement that does not look sleeps it at once.
TEST(Sleeper, AWaitThatMayEndEarlyEndsAtTheFirstYesAndOtherwiseLastsItsTime) {
  int asked = 0;
  int64_t start = GetClock().MonotonicMs();
  GetSleeper().SleepUnless(5000, 1, [&] { return ++asked == 3; });
  EXPECT_EQ(asked, 3);
  EXPECT_LT(GetClock().MonotonicMs() - start, 4000);

  asked = 0;
  start = GetClock().MonotonicMs();
  GetSleeper().SleepUnless(30, 1, [&] {
    ++asked;
    return false;
  });
  EXPECT_GE(GetClock().MonotonicMs() - start, 30);
  EXPECT_GE(asked, 1);

  CountingSleeper counting;
  counting.SleepUnless(30, 1, [] { return true; });
  EXPECT_EQ(counting.calls, 1);
  EXPECT_EQ(counting.total, 30u);
}

}  // namespace
}  // namespace rtl
