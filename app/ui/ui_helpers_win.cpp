/*
 * Creates plain child controls and alerts the operator. Both control kinds go through one helper,
 * which converts the UTF-8 text to single-byte text and passes the control id in the menu-handle
 * slot.
 */
#include "app/ui/ui_helpers_win.h"

#include <cstdint>

#include "app/ui/ansi_text.h"

namespace UiHelpers {
namespace {

HWND CreateChild(const char* className, HWND parent, std::string_view text, int x, int y, int width, int height,
                 int id) {
  const std::vector<char> ansi = Win32::ToAnsi(text);
  // For a child window the menu argument carries the control id, widened through intptr_t to fill
  // the pointer-sized handle.
  return CreateWindowExA(0, className, ansi.data(), WS_CHILD | WS_VISIBLE, x, y, width, height, parent,
                         reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}

}  // namespace

HWND CreateStatic(HWND parent, std::string_view text, int x, int y, int width, int height, int id) {
  return CreateChild("STATIC", parent, text, x, y, width, height, id);
}

HWND CreateButton(HWND parent, std::string_view text, int x, int y, int width, int height, int id) {
  return CreateChild("BUTTON", parent, text, x, y, width, height, id);
}

void Alert(HWND window) {
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;  // the build target's own record size, not the 32-bit 20
  flash.hwnd = window;
  flash.dwFlags = FLASHW_ALL;
  flash.uCount = 3;
  flash.dwTimeout = 0;  // the system's caret blink rate
  FlashWindowEx(&flash);
  MessageBeep(MB_ICONEXCLAMATION);
}

}  // namespace UiHelpers
