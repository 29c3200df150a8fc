// The calling thread's stack as the platform can give it, for crash reports: each frame as the module (file name)
// that holds its code and the offset of the return address from the module's start, with a symbol where the
// platform names one. Any thread; allocates; best effort (no frames where the system cannot walk the stack).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct StackFrame {
  std::string Module;  // file name without folder; "?" when no module holds the address
  uintptr_t Offset = 0;
  std::string Symbol;  // empty when unknown
};

// Innermost first, starting with the caller of this function; at most 48 frames.
std::vector<StackFrame> CurrentStack();
// The raw return addresses of the calling thread's stack, innermost first, starting at `from` (a return address of
// one of the calling thread's frames, as __builtin_return_address(0) gives it): at most `capacity`; the count, 0
// when the walk does not reach `from` within the first few frames. No allocation and no symbol lookup.
int CaptureReturnAddresses(const void* from, void** addresses, int capacity);
// The module, offset and symbol of one code address.
StackFrame FrameOf(const void* address);
// "module+0xOFFSET", followed by " (symbol)" when there is one; the offset in upper-case hex.
std::string FrameText(const StackFrame& frame);
