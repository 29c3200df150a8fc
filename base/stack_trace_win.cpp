#include <windows.h>

#include "base/stack_trace.h"

namespace {

// Frames skipped and captured together stay below 63, the limit of Windows XP and Server 2003.
constexpr ULONG kMaxFrames = 48;

using CaptureFn = USHORT(WINAPI*)(ULONG framesToSkip, ULONG framesToCapture, PVOID* backTrace, PULONG hash);

// Bound by name: the export is ntdll's on every version from XP on, the kernel32 name a forwarder to it.
CaptureFn BindCapture() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<CaptureFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlCaptureStackBackTrace")));
}

}  // namespace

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

// Kept out of line, so that the stack starts at its caller's return address: the frames before that one are
// this function's own.
__attribute__((noinline)) std::vector<StackFrame> CurrentStack() {
  static const CaptureFn capture = BindCapture();
  void* const caller = __builtin_return_address(0);
  std::vector<StackFrame> frames;
  if (capture == nullptr) return frames;
  PVOID addresses[kMaxFrames] = {};
  const USHORT count = capture(0, kMaxFrames, addresses, nullptr);
  USHORT first = 1;
  for (USHORT i = 0; i < count; ++i) {
    if (addresses[i] == caller) {
      first = i;
      break;
    }
  }
  // Past a thread's first frame some walkers (Wine's) go on into words that are no return addresses; the first
  // null one ends the stack.
  for (USHORT i = first; i < count && addresses[i] != nullptr; ++i) frames.push_back(FrameOf(addresses[i]));
  return frames;
}
