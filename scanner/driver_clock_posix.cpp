/*
 * Supplies the platform clock off Windows: whole milliseconds of std::chrono::steady_clock, which
 * never goes back, and plain sleeps of the calling thread.
 */
#include <chrono>
#include <thread>

#include "scanner/driver_clock.h"

namespace {

class SteadyClock final : public IDriverClock {
 public:
  uint64_t NowMs() override {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

IDriverClock& PlatformDriverClock() {
  static SteadyClock clock;
  return clock;
}
