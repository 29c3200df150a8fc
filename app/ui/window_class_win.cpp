/*
 * Registers one ANSI window class for the executable's own module; RegisterClassA's result is
 * dropped, so a repeat registration passes silently.
 */
#include "app/ui/window_class_win.h"

void RegisterWindowClass(const char* name, WNDPROC windowProc, UINT style, HBRUSH background) {
  WNDCLASSA windowClass = {};
  windowClass.style = style;
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = background;
  windowClass.lpszClassName = name;
  RegisterClassA(&windowClass);
}
