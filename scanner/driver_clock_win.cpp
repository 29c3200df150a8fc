#include <windows.h>

#include <atomic>

#include "scanner/driver_clock.h"

namespace {

// GetTickCount64 exists from Vista on; on XP the 32-bit tick is widened, which needs a reading at least every
// 24 days (the motor guard's watchdog reads it twice a second).
using GetTickCount64Fn = ULONGLONG(WINAPI*)();

GetTickCount64Fn BindTickCount64() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<GetTickCount64Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetTickCount64")));
}

class SystemTick final : public IDriverClock {
 public:
  uint64_t NowMs() override {
    static const GetTickCount64Fn tick64 = BindTickCount64();
    if (tick64 != nullptr) return tick64();
    return Widened(GetTickCount());
  }
  void SleepMs(uint32_t ms) override { Sleep(ms); }

 private:
  uint64_t Widened(uint32_t tick) {
    uint64_t last = last_.load();
    while (true) {
      const uint64_t next = DriverClock::WidenTick32(last, tick);
      if (next == last || last_.compare_exchange_weak(last, next)) return next;
    }
  }

  std::atomic<uint64_t> last_{0};
};

}  // namespace

IDriverClock& PlatformDriverClock() {
  static SystemTick clock;
  return clock;
}
