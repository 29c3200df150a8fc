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

// Caption flashes reach the window as WM_NCACTIVATE, sent on its own thread; counted by a subclass of the parent.
int g_captionFlashes = 0;
WNDPROC g_parentProc = nullptr;

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCACTIVATE) ++g_captionFlashes;
  return CallWindowProcA(g_parentProc, window, message, wParam, lParam);
}

// On a window it flashes the caption (the flash record was taken, its size the build target's); on no window or
// one that is gone it returns without touching another window; the window stays as it was.
TEST_F(UiHelpersWindow, AlertReturnsOnAnyWindow) {
  ShowWindow(parent_, SW_SHOWNOACTIVATE);
  g_parentProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(parent_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProc)));
  ASSERT_NE(g_parentProc, nullptr);
  const LONG style = GetWindowLongA(parent_, GWL_STYLE);
  g_captionFlashes = 0;
  UiHelpers::Alert(parent_);
  EXPECT_GE(g_captionFlashes, 1);
  HWND gone = CreateWindowExA(0, "STATIC", "gone", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(gone, nullptr);
  DestroyWindow(gone);
  g_captionFlashes = 0;
  UiHelpers::Alert(nullptr);
  UiHelpers::Alert(gone);
  EXPECT_EQ(g_captionFlashes, 0);
  EXPECT_TRUE(IsWindow(parent_));
  EXPECT_EQ(GetWindowLongA(parent_, GWL_STYLE), style);
  SetWindowLongPtrA(parent_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_parentProc));
}

}  // namespace
