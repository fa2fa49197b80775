// Seams for time, sleeping and random numbers, so tests run fast and deterministically.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/rtl/DateTime.h"

namespace rtl {

class IClock {
 public:
  virtual ~IClock() = default;
  // Local date-time of the machine.
  virtual TDateTime Now() = 0;
  // Offset of local time from UTC in minutes (negative west of Greenwich) at that local time.
  virtual int UtcOffsetMinutes(TDateTime local) = 0;
  // Offset of local time from UTC at this moment. Unlike UtcOffsetMinutes(Now()), it is right
  // in the hour that a change back from summer time repeats, where a local time alone names two
  // moments. By default UtcOffsetMinutes(Now()), also for replacement clocks.
  virtual int CurrentUtcOffsetMinutes() { return UtcOffsetMinutes(Now()); }
  // Offset of local time from UTC at the moment `utc` names in UTC (a time read from a
  // certificate, say). UtcOffsetMinutes(utc) would read it as a local time and so be off in the
  // hours next to a change of summer time. By default the offset at the local time that
  // UtcOffsetMinutes(utc) suggests, which is exact for clocks of one fixed offset.
  virtual int UtcOffsetMinutesAtUtc(TDateTime utc) {
    return UtcOffsetMinutes(utc + UtcOffsetMinutes(utc) / 1440.0);
  }
  // Milliseconds from an arbitrary start on a clock that only moves forward and that setting
  // the wall clock does not move: deadlines and intervals are measured on it. By default the
  // machine's steady clock, also for replacement clocks that do not override it.
  virtual int64_t MonotonicMs();
};

class ISleeper {
 public:
  virtual ~ISleeper() = default;
  virtual void Sleep(unsigned milliseconds) = 0;
  // Sleeps at most `milliseconds`, ending early once `done` answers true (asked every `stepMs`
  // or so). The default sleeps the whole time in one Sleep, so that a replacement of a test
  // still sees one pause per wait.
  virtual void SleepUnless(unsigned milliseconds, unsigned stepMs,
                           const std::function<bool()>& done) {
    (void)stepMs;
    (void)done;
    Sleep(milliseconds);
  }
};

// The process's clock and sleeper. Set* installs a replacement (nullptr restores the real one)
// and returns the previous replacement, if any.
IClock& GetClock();
ISleeper& GetSleeper();
std::unique_ptr<IClock> SetClock(std::unique_ptr<IClock> clock);
std::unique_ptr<ISleeper> SetSleeper(std::unique_ptr<ISleeper> sleeper);

// A clock standing still at a given time, with a fixed offset; for tests.
class FixedClock : public IClock {
 public:
  explicit FixedClock(TDateTime now, int offsetMinutes = -180)
      : now_(now), offset_(offsetMinutes) {}
  TDateTime Now() override { return now_; }
  int UtcOffsetMinutes(TDateTime) override { return offset_; }
  void Set(TDateTime now) { now_ = now; }
  void Advance(double days) { now_ += days; }

 private:
  TDateTime now_;
  int offset_;
};

// A sleeper that only counts; for tests.
class CountingSleeper : public ISleeper {
 public:
  void Sleep(unsigned milliseconds) override {
    ++calls;
    total += milliseconds;
  }
  int calls = 0;
  unsigned long long total = 0;
};

// The class library's generator: a 32-bit linear congruence (seed * 134775813 + 1).
// Random(n) gives 0 <= r < n.
class IRandom {
 public:
  virtual ~IRandom() = default;
  virtual uint32_t Random(uint32_t range) = 0;
  virtual double RandomFloat() = 0;  // 0 <= r < 1
};

// Safe from several threads: the process's generator serves the engine's sessions in every
// thread. Each draw takes its own step of the sequence (no two draws share one), so that the
// values drawn by all threads together are those one thread would draw in a row.
class LcgRandom : public IRandom {
 public:
  explicit LcgRandom(uint32_t seed = 0) : seed_(seed) {}
  uint32_t Random(uint32_t range) override;
  double RandomFloat() override;
  void SetSeed(uint32_t seed) { seed_.store(seed, std::memory_order_relaxed); }
  uint32_t Seed() const { return seed_.load(std::memory_order_relaxed); }

 private:
  uint32_t Next();
  std::atomic<uint32_t> seed_;
};

IRandom& GetRandom();
std::unique_ptr<IRandom> SetRandom(std::unique_ptr<IRandom> random);
// Seeds the process generator from the clock and the process id.
void Randomize();
inline uint32_t Random(uint32_t range) {
  return GetRandom().Random(range);
}

}  // namespace rtl
