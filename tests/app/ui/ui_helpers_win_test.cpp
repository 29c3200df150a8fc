// The window-creating helpers against a real parent window.
#include "app/ui/ui_helpers_win.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class UiHelpersWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = CreateWindowExA(0, "STATIC", "parent", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override { DestroyWindow(parent_); }

  static std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
  }
  static std::string TextOf(HWND window) {
    char text[128] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
  }

  HWND parent_ = nullptr;
};

struct ChildCase {
  const char* name;
  HWND (*create)(HWND, std::string_view, int, int, int, int, int);
  const char* className;
};

TEST_F(UiHelpersWindow, ChildrenCarryIdTextStylePlace) {
  const ChildCase cases[] = {{"static", UiHelpers::CreateStatic, "Static"},
                             {"button", UiHelpers::CreateButton, "Button"}};
  for (const ChildCase& c : cases) {
    SCOPED_TRACE(c.name);
    HWND child = c.create(parent_, "Scan \xE2\x80\x94 caf\xC3\xA9", 12, 34, 56, 20, 1042);
    ASSERT_NE(child, nullptr);
    EXPECT_STRCASEEQ(ClassOf(child).c_str(), c.className);
    EXPECT_EQ(GetDlgCtrlID(child), 1042);
    EXPECT_EQ(GetParent(child), parent_);
    EXPECT_EQ(TextOf(child), "Scan \x14 caf\xE9");
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE)) & 0xFFFF0000u, 0x50000000u);
    RECT r{};
    GetWindowRect(child, &r);
    POINT topLeft{r.left, r.top};
    ScreenToClient(parent_, &topLeft);
    EXPECT_EQ(topLeft.x, 12);
    EXPECT_EQ(topLeft.y, 34);
    EXPECT_EQ(r.right - r.left, 56);
    EXPECT_EQ(r.bottom - r.top, 20);
  }
}

TEST_F(UiHelpersWindow, NoParentGivesNoWindow) {
  // A child without a parent cannot exist; the caller gets null rather than a stray top-level window.
  EXPECT_EQ(UiHelpers::CreateStatic(nullptr, "x", 0, 0, 10, 10, 1), nullptr);
}

TEST_F(UiHelpersWindow, AlertReturnsOnAnyWindow) {
  UiHelpers::Alert(parent_);
  UiHelpers::Alert(nullptr);
}

}  // namespace
