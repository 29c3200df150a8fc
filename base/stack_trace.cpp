#include "base/stack_trace.h"

#include <cstdio>

std::string FrameText(const StackFrame& frame) {
  char offset[24];
  std::snprintf(offset, sizeof offset, "+0x%llX", static_cast<unsigned long long>(frame.Offset));
  std::string text = frame.Module + offset;
  if (!frame.Symbol.empty()) text += " (" + frame.Symbol + ")";
  return text;
}
