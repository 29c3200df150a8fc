/*
 * Redirects key messages aimed at child controls to the given window, unless the notes or
 * output-path popup is open.
 */
#include "app/ui/key_routing_win.h"

#include "app/ui/notes_dialog_win.h"
#include "app/ui/output_path_dialog_win.h"

namespace KeyRouting {

bool RouteToWindow(HWND window, const MSG& message) {
  const bool key = message.message == WM_KEYDOWN || message.message == WM_KEYUP || message.message == WM_SYSKEYDOWN;
  if (!key || window == nullptr || message.hwnd == window) return false;
  if (NotesDialog::IsOpen() || OutputPathDialog::IsOpen()) return false;
  // Sent synchronously, so the window handles the key before the loop fetches its next message.
  SendMessageA(window, message.message, message.wParam, message.lParam);
  return true;
}

}  // namespace KeyRouting
