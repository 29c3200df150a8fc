/*
 * Sends every driver tick reading and wait to the clock installed for tests, or to the platform
 * clock when none is; the choice is read anew on each call.
 */
#include "scanner/driver_clock.h"

#include <algorithm>

// The system's tick: GetTickCount64 bound by name on Windows, the monotonic clock elsewhere.
IDriverClock& PlatformDriverClock();

namespace {

constexpr uint32_t kCancelPollMs = 50;

std::atomic<IDriverClock*> g_clock{nullptr};

IDriverClock& Current() {
  IDriverClock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : PlatformDriverClock();
}

}  // namespace

namespace DriverClock {

uint64_t NowMs() { return Current().NowMs(); }

void SleepMs(uint32_t ms) { Current().SleepMs(ms); }

bool SleepUnless(uint32_t ms, const std::atomic<bool>& cancel) {
  IDriverClock& clock = Current();
  // The clock is fetched once, so a whole wait uses one clock. A cancel already set returns false
  // before any sleep; 120 ms sleeps 50, 50, then 20.
  const uint64_t end = clock.NowMs() + ms;
  while (!cancel.load()) {
    const uint64_t now = clock.NowMs();
    if (now >= end) return true;
    clock.SleepMs(static_cast<uint32_t>(std::min<uint64_t>(end - now, kCancelPollMs)));
  }
  return false;
}

void SetForTest(IDriverClock* clock) { g_clock.store(clock, std::memory_order_release); }

uint64_t WidenTick32(uint64_t last, uint32_t tick) {
  const uint32_t low = static_cast<uint32_t>(last);
  uint64_t high = last >> 32;
  if (tick < low) {
    // With last low 0x10 and tick 0x05 (11 apart), last is kept; with low 0xFFFFFFF0 and tick
    // 0x10, it is a wrap and the high half goes up by one.
    if (low - tick < 0x80000000u) return last;
    ++high;
  }
  return (high << 32) | tick;
}

}  // namespace DriverClock
