// GetTickCount64 for the C++ threads of this toolchain. Its winpthreads library imports GetTickCount64 directly,
// which Windows XP does not have: the loader would refuse to start the program there. This object defines the
// import slot itself, so no import is made; the slot binds the function by name and falls back to GetTickCount
// with wrap-around counting where it is missing.
#include <windows.h>

#include <cstdint>

namespace {

using TickCount64Fn = ULONGLONG(WINAPI*)();

ULONGLONG WINAPI WrappedTickCount() {
  // GetTickCount wraps every 49.7 days; count the wraps. Callers measure short intervals, so a wrap is seen.
  static CRITICAL_SECTION* lock = [] {
    auto* section = new CRITICAL_SECTION;
    InitializeCriticalSection(section);
    return section;
  }();
  static uint32_t last = 0;
  static uint64_t high = 0;
  EnterCriticalSection(lock);
  const uint32_t now = GetTickCount();
  if (now < last) high += 1ull << 32;
  last = now;
  const uint64_t result = high | now;
  LeaveCriticalSection(lock);
  return result;
}

ULONGLONG WINAPI TickCount64() {
  static const TickCount64Fn system = reinterpret_cast<TickCount64Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount64")));
  return system != nullptr ? system() : WrappedTickCount();
}

}  // namespace

// The import slot of kernel32's GetTickCount64, under its decorated name.
#if defined(__i386__)
#define NORVALE_TICK_COUNT64_SLOT "__imp__GetTickCount64@0"
#else
#define NORVALE_TICK_COUNT64_SLOT "__imp_GetTickCount64"
#endif
extern "C" {
TickCount64Fn tickCount64Import __asm__(NORVALE_TICK_COUNT64_SLOT) = TickCount64;
}
