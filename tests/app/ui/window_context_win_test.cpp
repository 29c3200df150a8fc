/*
 * Checks WindowContext, a record of window handles. Its equality must span every member, and
 * ToString prints each member as "Name = 0xHEX" in declaration order. Step maps indices 0 to 12
 * onto the step-label handles, returning null outside that range.
 */
#include "app/ui/window_context_win.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// These handles are only compared and printed, never used as windows.
HWND Fake(uintptr_t value) { return reinterpret_cast<HWND>(value); }

TEST(WindowContext, ValueEqualityOverEveryMember) {
  WindowContext a, b;
  EXPECT_EQ(a, b);
  b.HBtnWhy = Fake(0x1A2B);  // the last member
  EXPECT_NE(a, b);
  a.HBtnWhy = Fake(0x1A2B);
  a.HWnd = Fake(0x10);  // the first
  EXPECT_NE(a, b);
}

TEST(WindowContext, PrintsEveryMemberByName) {
  WindowContext w;
  w.HWnd = Fake(0x1004E);
  w.HStep5_1 = Fake(0xABC);
  const std::string text = w.ToString();
  EXPECT_EQ(text.rfind("WindowContext { HWnd = 0x1004E, HBtnScan = 0x0, HBtnCancel = 0x0, ", 0), 0u) << text;
  EXPECT_NE(text.find(", HStep5_1 = 0xABC, "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(", HEjectLabel = 0x0, HBtnWhy = 0x0 }")) << text;
  size_t members = 0;
  for (size_t at = text.find(" = "); at != std::string::npos; at = text.find(" = ", at + 1)) ++members;
  // Each member contributes one " = ", so 43 matches means 43 members printed.
  EXPECT_EQ(members, 43u);
}

TEST(WindowContext, StepListInOrder) {
  WindowContext w;
  w.HStep0 = Fake(1);
  w.HStep5_3 = Fake(9);
  w.HStep6_3 = Fake(13);
  EXPECT_EQ(w.Step(0), Fake(1));
  EXPECT_EQ(w.Step(8), Fake(9));
  EXPECT_EQ(w.Step(12), Fake(13));
  EXPECT_EQ(w.Step(13), nullptr);
  EXPECT_EQ(w.Step(-1), nullptr);
}

}  // namespace
