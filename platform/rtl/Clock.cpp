/*
 * Supplies the process's clock, sleeper and random generator. Each getter looks in its slot on
 * every call and falls back to a built-in static object while the slot is empty; the setters move
 * the old replacement out and hand its ownership to the caller. A reference obtained from a getter
 * therefore dies with the replacement it names. The slots have no lock, so a swap must not run
 * while another thread may be calling a getter.
 */
#include "platform/rtl/Clock.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/rtl/Check.h"

namespace rtl {
namespace {

// The calendar fields of a date-time, for the C library's time conversions.
tm CalendarFields(TDateTime when) {
  // tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2. Milliseconds are
  // dropped.
  const DateParts d = DecodeDate(when);
  const TimeParts t = DecodeTime(when);
  tm parts{};
  parts.tm_year = d.year - 1900;
  parts.tm_mon = d.month - 1;
  parts.tm_mday = d.day;
  parts.tm_hour = t.hour;
  parts.tm_min = t.min;
  parts.tm_sec = t.sec;
  return parts;
}

class SystemClock : public IClock {
 public:
  TDateTime Now() override {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    const time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    TDateTime d = 0;
    // A leap second (tm_sec 60) is held at :59 rather than turned into "no date".
    const bool ok = TryEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                      local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                                      static_cast<int>(tv.tv_usec / 1000), d);
    RTL_DCHECK(ok);
    return d;
  }
  int UtcOffsetMinutes(TDateTime local) override {
    tm parts = CalendarFields(local);
    // -1 lets mktime decide whether summer time applies; the 0 left by CalendarFields would
    // declare standard time and shift summer readings.
    parts.tm_isdst = -1;
    const time_t secs = mktime(&parts);
    tm back{};
    localtime_r(&secs, &back);
    return static_cast<int>(back.tm_gmtoff / 60);
  }
  int UtcOffsetMinutesAtUtc(TDateTime utc) override {
    tm parts = CalendarFields(utc);
    // timegm reads the fields as UTC, so no local time zone rule can make the moment ambiguous.
    const time_t secs = timegm(&parts);
    tm local{};
    localtime_r(&secs, &local);
    return static_cast<int>(local.tm_gmtoff / 60);
  }
  int CurrentUtcOffsetMinutes() override {
    const time_t secs = time(nullptr);
    tm local{};
    localtime_r(&secs, &local);
    return static_cast<int>(local.tm_gmtoff / 60);
  }
};

class SystemSleeper : public ISleeper {
 public:
  void Sleep(unsigned milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  void SleepUnless(unsigned milliseconds, unsigned stepMs,
                   const std::function<bool()>& done) override {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
    // A step of 0 would make the loop spin without pausing, so it is raised to 1 ms.
    const auto step = std::chrono::milliseconds(std::max(stepMs, 1u));
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
      // The last pause is cut to the time left: 250 ms in steps of 100 sleeps about 100, 100 and
      // 50. `done` is first asked after a pause, and not at all for a wait of 0.
      std::this_thread::sleep_for(std::min<Clock::duration>(step, until - now));
      if (done()) return;
    }
  }
};

std::unique_ptr<IClock>& ClockSlot() {
  static std::unique_ptr<IClock> slot;
  return slot;
}
std::unique_ptr<ISleeper>& SleeperSlot() {
  static std::unique_ptr<ISleeper> slot;
  return slot;
}
std::unique_ptr<IRandom>& RandomSlot() {
  static std::unique_ptr<IRandom> slot;
  return slot;
}
// Kept apart from RandomSlot so that Randomize reseeds this generator even while a replacement is
// installed.
LcgRandom& ProcessRandom() {
  static LcgRandom random;
  return random;
}

}  // namespace

int64_t IClock::MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

IClock& GetClock() {
  static SystemClock system;
  return ClockSlot() ? *ClockSlot() : static_cast<IClock&>(system);
}

ISleeper& GetSleeper() {
  static SystemSleeper system;
  return SleeperSlot() ? *SleeperSlot() : static_cast<ISleeper&>(system);
}

std::unique_ptr<IClock> SetClock(std::unique_ptr<IClock> clock) {
  auto old = std::move(ClockSlot());
  ClockSlot() = std::move(clock);
  return old;
}

std::unique_ptr<ISleeper> SetSleeper(std::unique_ptr<ISleeper> sleeper) {
  auto old = std::move(SleeperSlot());
  SleeperSlot() = std::move(sleeper);
  return old;
}

uint32_t LcgRandom::Next() {
  uint32_t seed = seed_.load(std::memory_order_relaxed);
  uint32_t next;
  // A failed exchange reloads `seed`, so `next` is recomputed from the value another thread
  // stored. The product wraps modulo 2^32 by design of the sequence.
  do {
    next = seed * 134775813u + 1u;
  } while (!seed_.compare_exchange_weak(seed, next, std::memory_order_relaxed));
  return next;
}

uint32_t LcgRandom::Random(uint32_t range) {
  // Scales by the upper bits instead of a remainder: a draw of 2147483648 with range 10 gives 5.
  // Range 0 gives 0.
  const uint64_t r = Next();
  return static_cast<uint32_t>((r * range) >> 32);
}

double LcgRandom::RandomFloat() {
  return static_cast<double>(Next()) / 4294967296.0;
}

IRandom& GetRandom() {
  return RandomSlot() ? *RandomSlot() : ProcessRandom();
}

std::unique_ptr<IRandom> SetRandom(std::unique_ptr<IRandom> random) {
  auto old = std::move(RandomSlot());
  RandomSlot() = std::move(random);
  return old;
}

void Randomize() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // With equal clock readings, processes whose ids differ in the low 16 bits still get different
  // seeds.
  ProcessRandom().SetSeed(static_cast<uint32_t>(ts.tv_nsec) ^ static_cast<uint32_t>(ts.tv_sec) ^
                          (static_cast<uint32_t>(getpid()) << 16));
}

}  // namespace rtl
