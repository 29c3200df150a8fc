#include "app/tick_count.h"

#include <atomic>
#include <chrono>

namespace PakonScan {
namespace {
std::atomic<TickFn> g_tick{nullptr};
}  // namespace

uint32_t TickCount32() {
  if (const TickFn tick = g_tick.load()) return tick();
  // A steady clock, truncated: the wall clock may jump when the operator or the network sets the time.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SetTickCountForTest(TickFn tick) { g_tick.store(tick); }

}  // namespace PakonScan
