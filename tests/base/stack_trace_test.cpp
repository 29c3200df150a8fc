/*
 * Checks that CurrentStack walks the calling thread's stack from its caller outward, on the main
 * thread and on another thread, and that FrameOf and FrameText describe an address by module name
 * and offset. The noinline Inner and Outer give two frames at known code, and Within tests whether
 * a frame's address falls inside a given function. FrameOf is also tried on an address no module
 * holds, and FrameText is checked against fixed frames.
 */
#include "base/stack_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/code_frames.h"

namespace {

using TestSupport::Within;

// Two frames of known code: the empty asm after each call keeps it a call (no tail call, nothing folded).
__attribute__((noinline)) std::vector<StackFrame> Inner() {
  std::vector<StackFrame> frames = CurrentStack();
  asm volatile("");
  return frames;
}

__attribute__((noinline)) std::vector<StackFrame> Outer() {
  std::vector<StackFrame> frames = Inner();
  asm volatile("");
  return frames;
}

TEST(StackTrace, FramesStartAtTheCallerAndNameThisProgramAndTheOffsetOfEachCall) {
  const std::vector<StackFrame> frames = Outer();
  // At least three frames: Inner, Outer and the test body that called Outer.
  ASSERT_GE(frames.size(), 3u);
  EXPECT_TRUE(Within(frames[0], reinterpret_cast<const void*>(&Inner)));
  EXPECT_TRUE(Within(frames[1], reinterpret_cast<const void*>(&Outer)));
  // rfind with position 0 is a prefix test, so the module name may carry an extension after the
  // program's name.
  EXPECT_EQ(frames[0].Module.rfind("stack_trace_test", 0), 0u) << frames[0].Module;
  for (const StackFrame& frame : frames) EXPECT_FALSE(frame.Module.empty());
}

TEST(StackTrace, AnotherThreadWalksItsOwnStack) {
  std::vector<StackFrame> frames;
  // The lambda fills frames by reference; join comes before any read, so the two threads never
  // touch it at once.
  std::thread([&] { frames = Outer(); }).join();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_TRUE(Within(frames[0], reinterpret_cast<const void*>(&Inner)));
  EXPECT_TRUE(Within(frames[1], reinterpret_cast<const void*>(&Outer)));
}

TEST(StackTrace, AnAddressNoModuleHoldsHasNoModule) {
  // 0x10 lies where no module is mapped, so the offset falls back to the raw address itself.
  const StackFrame frame = FrameOf(reinterpret_cast<const void*>(uintptr_t{0x10}));
  EXPECT_EQ(frame.Module, "?");
  EXPECT_EQ(frame.Offset, 0x10u);
}

TEST(StackTrace, FrameText) {
  const struct {
    StackFrame frame;
    const char* text;
  } cases[] = {
      {{"PakonScan.exe", 0x1A2B3, ""}, "PakonScan.exe+0x1A2B3"},
      {{"libc.so.6", 0, "abort"}, "libc.so.6+0x0 (abort)"},
      {{"?", 0x10, ""}, "?+0x10"},
  };
  // Offsets print in upper-case hex without padding, and the name in parentheses appears only when
  // the third field is non-empty.
  for (const auto& c : cases) EXPECT_EQ(FrameText(c.frame), c.text);
}

}  // namespace
