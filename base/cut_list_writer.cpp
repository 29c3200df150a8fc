#include "base/cut_list_writer.h"

#include <atomic>
#include <chrono>

namespace CutListWriter {
namespace {
std::atomic<ClockFn> g_testClock{nullptr};
}

int64_t NowMs() {
  if (ClockFn clock = g_testClock.load(std::memory_order_acquire)) return clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SetClockForTest(ClockFn clock) { g_testClock.store(clock, std::memory_order_release); }

}  // namespace CutListWriter
