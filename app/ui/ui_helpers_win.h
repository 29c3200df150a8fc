// The window-creating half of the shared UI operations (Windows trees only).
#pragma once

#include <windows.h>

#include <string_view>

#include "app/ui/ui_helpers.h"

namespace UiHelpers {

// A visible child STATIC / plain push BUTTON with the control id `id`. `text` is UTF-8 and reaches the window as
// single-byte text (Win32::ToAnsi). Returns nullptr when the window cannot be created.
HWND CreateStatic(HWND parent, std::string_view text, int x, int y, int width, int height, int id);
HWND CreateButton(HWND parent, std::string_view text, int x, int y, int width, int height, int id);

// Flashes the caption and taskbar button three times and sounds the exclamation beep.
void Alert(HWND window);

}  // namespace UiHelpers
