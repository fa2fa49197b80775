// Simulated time for code that waits: the process clock and sleeper are replaced for the life of
// the object; every sleep moves both the wall clock and the monotonic clock forward at once and
// then runs a hook, through which a test plays the other side (writes an answer, moves the wall
// clock) at the moment it chooses. Nothing really waits.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/Clock.h"

namespace dfe::teste {

class TempoSimulado {
 public:
  explicit TempoSimulado(rtl::TDateTime parede) : parede_(parede) {
    anteriorRelogio_ = rtl::SetClock(std::make_unique<Relogio>(*this));
    anteriorSono_ = rtl::SetSleeper(std::make_unique<Sono>(*this));
  }
  ~TempoSimulado() {
    rtl::SetSleeper(std::move(anteriorSono_));
    rtl::SetClock(std::move(anteriorRelogio_));
  }
  TempoSimulado(const TempoSimulado&) = delete;
  TempoSimulado& operator=(const TempoSimulado&) = delete;

  // Milliseconds slept since the start.
  int64_t Decorrido() const { return monotonico_ - kInicio; }
  const std::vector<unsigned>& Pausas() const { return pausas_; }
  // Setting the machine's clock: the monotonic clock does not follow.
  void AjustarParede(double dias) { parede_ += dias; }
  rtl::TDateTime Parede() const { return parede_; }

  // Runs after every sleep.
  std::function<void()> AoDormir;

 private:
  static constexpr int64_t kInicio = 1'000'000;

  class Relogio : public rtl::IClock {
   public:
    explicit Relogio(TempoSimulado& t) : t_(t) {}
    rtl::TDateTime Now() override { return t_.parede_; }
    int UtcOffsetMinutes(rtl::TDateTime) override { return -180; }
    int64_t MonotonicMs() override { return t_.monotonico_; }

   private:
    TempoSimulado& t_;
  };
  class Sono : public rtl::ISleeper {
   public:
    explicit Sono(TempoSimulado& t) : t_(t) {}
    void Sleep(unsigned ms) override {
      t_.pausas_.push_back(ms);
      t_.monotonico_ += ms;
      t_.parede_ += ms / 86'400'000.0;
      if (t_.AoDormir) t_.AoDormir();
    }

   private:
    TempoSimulado& t_;
  };

  rtl::TDateTime parede_;
  int64_t monotonico_ = kInicio;
  std::vector<unsigned> pausas_;
  std::unique_ptr<rtl::IClock> anteriorRelogio_;
  std::unique_ptr<rtl::ISleeper> anteriorSono_;
};

}  // namespace dfe::teste
