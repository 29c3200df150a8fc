// Checks that a stack frame lies in a known function: by module and offset, which every platform gives (symbols
// are missing on Windows and for a program's own functions natively).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "base/stack_trace.h"

namespace TestSupport {

// Small test functions: a return address within this many bytes after a function's start lies in that function.
constexpr uintptr_t kSmallFunction = 512;

// True when the frame's return address lies in the first `bytes` of the function's code.
inline ::testing::AssertionResult Within(const StackFrame& frame, const void* function,
                                         uintptr_t bytes = kSmallFunction) {
  const StackFrame start = FrameOf(function);
  if (frame.Module != start.Module || frame.Offset <= start.Offset || frame.Offset - start.Offset >= bytes) {
    return ::testing::AssertionFailure() << FrameText(frame) << " is not within " << bytes << " bytes after "
                                         << FrameText(start);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace TestSupport
