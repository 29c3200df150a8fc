#include "base/stack_trace.h"

#include <cstdio>

namespace {
constexpr int kMaxFrames = 48;
}  // namespace

// Kept out of line, so that the stack starts at its caller's return address: whatever frames precede that one
// are this function's and the walker's.
__attribute__((noinline)) std::vector<StackFrame> CurrentStack() {
  void* addresses[kMaxFrames];
  const int count = CaptureReturnAddresses(__builtin_return_address(0), addresses, kMaxFrames);
  std::vector<StackFrame> frames;
  for (int i = 0; i < count; ++i) frames.push_back(FrameOf(addresses[i]));
  return frames;
}

std::string FrameText(const StackFrame& frame) {
  char offset[24];
  std::snprintf(offset, sizeof offset, "+0x%llX", static_cast<unsigned long long>(frame.Offset));
  std::string text = frame.Module + offset;
  if (!frame.Symbol.empty()) text += " (" + frame.Symbol + ")";
  return text;
}
