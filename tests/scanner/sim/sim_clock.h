// Clocks for the driver's tests. ScaledClock runs the driver's waits faster than real time (an 11 s eject in
// 11 ms at scale 1000) with every thread on one time line; ManualClock stands still until a test moves it, and
// its sleeps move it (for the motor guard and single-threaded waits).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "scanner/driver_clock.h"

namespace sim {

class ScaledClock final : public IDriverClock {
 public:
  explicit ScaledClock(double scale) : scale_(scale), base_(std::chrono::steady_clock::now()) {}
  uint64_t NowMs() override {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<uint64_t>(NowLocked());
  }
  // Sleeps until the time line has moved `ms` on: a system whose sleeps are coarser than the scaled wait (Windows
  // rounds to milliseconds) overshoots rather than waking early.
  void SleepMs(uint32_t ms) override {
    const uint64_t until = NowMs() + ms;
    for (uint64_t now = NowMs(); now < until; now = NowMs()) {
      double scale;
      {
        std::lock_guard<std::mutex> hold(lock_);
        scale = scale_;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>((until - now) * 1000.0 / scale) + 1));
    }
  }
  // From now on at another pace; the time line goes on from where it is.
  void SetScale(double scale) {
    std::lock_guard<std::mutex> hold(lock_);
    baseMs_ = NowLocked();
    base_ = std::chrono::steady_clock::now();
    scale_ = scale;
  }

 private:
  double NowLocked() const {
    const double real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - base_).count();
    return baseMs_ + real * scale_;
  }

  mutable std::mutex lock_;
  double scale_;
  double baseMs_ = 0;
  std::chrono::steady_clock::time_point base_;
};

class ManualClock final : public IDriverClock {
 public:
  explicit ManualClock(uint64_t startMs = 1000000) : now_(startMs) {}
  uint64_t NowMs() override { return now_.load(); }
  void SleepMs(uint32_t ms) override {
    now_ += ms;
    std::this_thread::yield();
  }
  void Advance(uint64_t ms) { now_ += ms; }
  void Set(uint64_t ms) { now_ = ms; }

 private:
  std::atomic<uint64_t> now_;
};

// Installs a clock for the scope.
class ClockScope {
 public:
  explicit ClockScope(IDriverClock& clock) { DriverClock::SetForTest(&clock); }
  ~ClockScope() { DriverClock::SetForTest(nullptr); }
  ClockScope(const ClockScope&) = delete;
  ClockScope& operator=(const ClockScope&) = delete;
};

}  // namespace sim
