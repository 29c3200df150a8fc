#include <windows.h>

#include "base/stack_trace.h"

namespace {

// Frames skipped and captured together stay below 63, the limit of Windows XP and Server 2003.
constexpr ULONG kMaxWalked = 62;
// Frames walked before `from` (the walker's own, and the capturing function's callers up to it) are dropped; past
// this many the capture gives up rather than report a stack from the wrong place.
constexpr USHORT kMaxSkipped = 8;

using CaptureFn = USHORT(WINAPI*)(ULONG framesToSkip, ULONG framesToCapture, PVOID* backTrace, PULONG hash);

// Bound by name: the export is ntdll's on every version from XP on, the kernel32 name a forwarder to it.
CaptureFn BindCapture() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<CaptureFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlCaptureStackBackTrace")));
}

}  // namespace

// Walks into an array on this thread's stack (no allocation) and keeps the part from `from` on.
int CaptureReturnAddresses(const void* from, void** addresses, int capacity) {
  static const CaptureFn capture = BindCapture();
  if (capture == nullptr || capacity <= 0) return 0;
  PVOID walked[kMaxWalked] = {};
  // Each frame walked costs: no more than the skipped ones and those asked for.
  const ULONG wanted = static_cast<ULONG>(capacity) + kMaxSkipped;
  const USHORT count = capture(0, wanted < kMaxWalked ? wanted : kMaxWalked, walked, nullptr);
  USHORT first = 0;
  while (first < count && first < kMaxSkipped && walked[first] != from) ++first;
  if (first == count || walked[first] != from) return 0;
  int taken = 0;
  // Past a thread's first frame some walkers (Wine's) go on into words that are no return addresses; the first
  // null one ends the stack.
  for (USHORT i = first; i < count && walked[i] != nullptr && taken < capacity; ++i) addresses[taken++] = walked[i];
  return taken;
}

StackFrame FrameOf(const void* address) {
  StackFrame frame;
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module) ||
      module == nullptr) {
    frame.Module = "?";
    frame.Offset = reinterpret_cast<uintptr_t>(address);
    return frame;
  }
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  const std::string name(path, length < MAX_PATH ? length : 0);
  frame.Module = name.empty() ? "?" : name.substr(name.find_last_of("\\/") + 1);
  frame.Offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(module);
  return frame;
}
