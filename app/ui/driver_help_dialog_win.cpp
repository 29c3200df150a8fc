#include "app/ui/driver_help_dialog_win.h"

#include <shellapi.h>

#include <vector>

#include "base/console.h"
#include "app/ui/qr_image.h"
#include "app/ui/ui_helpers_win.h"
#include "app/ui/window_class_win.h"

namespace DriverHelpDialog {
namespace {

constexpr int kOpenGuideId = 2001;
constexpr int kOkId = 2002;
constexpr int kWidth = 560;
constexpr int kHeight = 400;
constexpr int kQrLeft = 352;
constexpr int kQrTop = 20;
constexpr int kQrBox = 200;

struct State {
  bool open = false;
  HWND dialog = nullptr;
  HWND owner = nullptr;
  HBITMAP qrBitmap = nullptr;
  int qrSize = 0;
  std::string helpAddress;
  std::vector<HFONT> fonts;  // deleted when the dialog has closed
};

State g_state;

HFONT MakeFont(int height) {
  HFONT font = CreateFontA(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Tahoma");
  if (font != nullptr) g_state.fonts.push_back(font);
  return font;
}

void SetFont(HWND control, int height) {
  if (control != nullptr) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(MakeFont(height)), TRUE);
}

void OnPaint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (g_state.qrBitmap != nullptr) {
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(memory, g_state.qrBitmap);
    // A monochrome source takes the destination's text colour for 0 bits and its background colour for 1 bits:
    // black modules on white.
    BitBlt(dc, kQrLeft + (kQrBox - g_state.qrSize) / 2, kQrTop, g_state.qrSize, g_state.qrSize, memory, 0, 0,
           SRCCOPY);
    SelectObject(memory, previous);
    DeleteDC(memory);
  }
  EndPaint(window, &paint);
}

}  // namespace

bool IsOpen() { return g_state.open; }

HBITMAP MakeQrBitmap(const std::string& text, int* side) {
  const QrImage image = MakeQrImage(text);
  *side = image.side;
  if (image.side == 0) return nullptr;
  return CreateBitmap(image.side, image.side, 1, 1, image.bits.data());
}

void CreateControls(HWND dialog, const std::string& text, HINSTANCE /*instance*/) {
  SetFont(UiHelpers::CreateStatic(dialog, text, 20, 20, 320, 180, 0), 14);
  SetFont(UiHelpers::CreateStatic(dialog, g_state.helpAddress, kQrLeft, g_state.qrSize + 28, 200, 60, 0), 10);
  SetFont(UiHelpers::CreateButton(dialog, "Open Setup Guide", 20, 314, 140, 30, kOpenGuideId), 13);
  SetFont(UiHelpers::CreateButton(dialog, "OK", 176, 314, 80, 30, kOkId), 13);
}

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == kOpenGuideId) {
        const std::string url = "https://" + g_state.helpAddress;
        // The browser's own result is not examined: the dialog has done its part by asking for the page.
        ShellExecuteA(window, "open", url.c_str(), nullptr, nullptr, SW_SHOW);
        DestroyWindow(window);
        return 0;
      }
      if (LOWORD(wParam) == kOkId) {
        DestroyWindow(window);
        return 0;
      }
      break;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_PAINT:
      OnPaint(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void Show(HWND owner, const std::string& helpAddress, const std::string& helpText) {
  if (g_state.open) return;
  g_state.open = true;
  g_state.owner = owner;
  g_state.helpAddress = helpAddress;
  Console::WriteLine("[HELP] Showing driver help dialog");
  Console::WriteLine("[HELP] URL: " + helpAddress);
  g_state.qrBitmap = MakeQrBitmap(helpAddress, &g_state.qrSize);

  HINSTANCE instance = GetModuleHandleA(nullptr);
  RegisterWindowClass("DriverHelpDialogClass", WndProc, 0, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));

  EnableWindow(owner, FALSE);
  const int x = (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2;
  // "Pakon Scanner", an em dash in code page 1252, "Driver Setup".
  g_state.dialog = CreateWindowExA(0, "DriverHelpDialogClass", "Pakon Scanner \x97 Driver Setup",
                                   WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU, x, y, kWidth, kHeight, owner,
                                   nullptr, instance, nullptr);
  if (g_state.dialog != nullptr) {
    CreateControls(g_state.dialog, helpText, instance);
    // The nested loop serves the owner's messages as well (timers, posted results); its input is blocked while it
    // is disabled. It ends with the quit message the dialog posts when it is destroyed.
    MSG msg{};
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    // The owner was closed while the dialog was open (the program is ending, and the dialog went with its owner):
    // the quit that ended this loop is the program's own as well, so it is posted again for the program's loop,
    // which would otherwise wait for ever.
    if (msg.message == WM_QUIT && !IsWindow(owner)) PostQuitMessage(static_cast<int>(msg.wParam));
  }
  EnableWindow(owner, TRUE);
  if (g_state.dialog != nullptr) SetFocus(owner);
  if (g_state.qrBitmap != nullptr) DeleteObject(g_state.qrBitmap);
  for (HFONT font : g_state.fonts) DeleteObject(font);
  g_state.fonts.clear();
  g_state.qrBitmap = nullptr;
  g_state.qrSize = 0;
  g_state.dialog = nullptr;
  g_state.open = false;
}

}  // namespace DriverHelpDialog
