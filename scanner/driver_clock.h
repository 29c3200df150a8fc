// The system millisecond tick and the fixed waits of the USB driver and the motor guard, behind one seam so that
// tests run the driver's second-long waits on a scaled or a hand-driven clock.
#pragma once

#include <atomic>
#include <cstdint>

class IDriverClock {
 public:
  virtual ~IDriverClock() = default;
  // Milliseconds from an arbitrary start; 64 bits, so it never wraps, and it never goes back.
  virtual uint64_t NowMs() = 0;
  // Blocks the calling thread for `ms` milliseconds of this clock.
  virtual void SleepMs(uint32_t ms) = 0;
};

namespace DriverClock {

uint64_t NowMs();
void SleepMs(uint32_t ms);
// Sleeps `ms` unless `cancel` turns true first; it is looked at least every 50 ms of this clock. False when
// cancelled.
bool SleepUnless(uint32_t ms, const std::atomic<bool>& cancel);
// Replaces the system clock until called again with nullptr; only while no driver thread runs.
void SetForTest(IDriverClock* clock);

// Widens a 32-bit millisecond tick, which wraps every 49.7 days, against the last widened value. A tick below the
// last one by more than half the 32-bit range is a wrap; a tick a little below it comes from a thread that read
// the tick earlier and lost the race, and gets the last value back, so the result never goes back.
uint64_t WidenTick32(uint64_t last, uint32_t tick);

}  // namespace DriverClock
