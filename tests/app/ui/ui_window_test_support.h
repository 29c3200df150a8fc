// Small helpers for the Windows tests of the dialogs and the credits: an owner window standing in for the main
// window, and pumping its messages while waiting for something.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

// Dispatches this thread's messages until `done` holds or `timeoutMs` passes; true when `done` held.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(5);
  }
  return true;
}

inline void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

inline std::string WindowText(HWND window) {
  char text[1024] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

inline std::wstring WindowTextW(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

// A visible top-level window of 580 x 480 with a notes field and an output-path field, like the main window's.
class OwnerWindow {
 public:
  OwnerWindow() {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"NorvaleTestOwnerClass";
    RegisterClassW(&windowClass);
    window = CreateWindowExW(0, L"NorvaleTestOwnerClass", L"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 580,
                             480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    notes = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 20, 400, 300, 22,
                            window, reinterpret_cast<HMENU>(130), nullptr, nullptr);
    outputPath = CreateWindowExW(0, L"STATIC", L"C:\\output", WS_CHILD | WS_VISIBLE, 20, 360, 400, 18, window,
                                 reinterpret_cast<HMENU>(131), nullptr, nullptr);
    SetForegroundWindow(window);
    SetFocus(window);
    Pump(50);
  }
  ~OwnerWindow() { DestroyWindow(window); }
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;

  HWND window = nullptr;
  HWND notes = nullptr;
  HWND outputPath = nullptr;
};
