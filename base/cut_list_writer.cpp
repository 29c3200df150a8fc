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

// The recorder itself belongs to capture mode, which this build does not open yet: it stays closed.
bool IsActive() { return false; }
void OneShot(std::string_view, std::string_view) {}
void LoopStart(std::string_view, std::string_view) {}
void LoopStop(std::string_view) {}
void RegisterClip(std::string_view, std::span<const uint8_t>) {}
void Shutdown() {}

void SetClockForTest(ClockFn clock) { g_testClock.store(clock, std::memory_order_release); }

}  // namespace CutListWriter
