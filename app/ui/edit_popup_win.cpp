/*
 * The base of a one-line popup editor. Show reads the source field's text, lets the subclass shape
 * it through InitialText, then creates a captioned window owned by the main window with a Unicode
 * edit and an OK button, placed next to the field, and disables the owner. HandleWindow and
 * HandleEdit hold the handling for the two procedures the caller passes to Show: Enter or OK leads
 * to Apply, and Escape or the close box leads to Close. Apply hands the edit's text to OnApply and
 * then closes. A non-null dialog_ is the open state, and it guards every entry point.
 */
#include "app/ui/edit_popup_win.h"

#include <vector>

#include "app/ui/ui_helpers_win.h"
#include "app/ui/window_class_win.h"

namespace {

constexpr int kEditId = 1;
constexpr int kOkId = 2;
// Outer height of the popup, caption included; the edit (y 4, 22 high) and the button (y 2, 26
// high) fit below the caption.
constexpr int kHeight = 58;

}  // namespace

std::u16string EditPopup::ReadText(HWND window) const {
  // One extra slot for the terminating null, so up to maxChars characters come back; longer text
  // is cut to maxChars (maxChars 260 gives a 261-slot buffer and at most 260 characters).
  std::vector<wchar_t> buffer(static_cast<size_t>(layout_.maxChars) + 1);
  const int length = GetWindowTextW(window, buffer.data(), layout_.maxChars + 1);
  // Zero covers both an empty control and a failed read; either way the result is empty.
  if (length <= 0) return u"";
  // wchar_t and char16_t are both 16-bit UTF-16 units on Windows, so the buffer is reinterpreted,
  // not converted.
  return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), static_cast<size_t>(length));
}

void EditPopup::Show(HWND owner, HWND source, WNDPROC windowProc, WNDPROC editProc) {
  if (IsOpen()) return;
  owner_ = owner;
  source_ = source;
  // The field is read before any window exists, so the subclass sees the field's current text.
  const std::u16string initial = InitialText(ReadText(source));
  RECT field = {};
  // GetWindowRect gives screen coordinates, which an owned top-level window takes directly; the
  // popup goes 10 left of and 30 above the field's corner.
  GetWindowRect(source, &field);

  HINSTANCE instance = GetModuleHandleA(nullptr);
  RegisterWindowClass(layout_.className, windowProc, 0, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));

  // An owned (not child) window: it floats over the main window just above the field it edits.
  dialog_ = CreateWindowExA(WS_EX_DLGMODALFRAME, layout_.className, layout_.caption,
                            WS_VISIBLE | WS_CAPTION | WS_SYSMENU, field.left - 10, field.top - 30, layout_.width,
                            kHeight, owner, nullptr, instance, nullptr);
  // On failure nothing else happens: the owner stays enabled and IsOpen stays false.
  if (dialog_ == nullptr) return;
  edit_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", reinterpret_cast<const wchar_t*>(initial.c_str()),
                          WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 8, 4, layout_.editWidth, 22, dialog_,
                          reinterpret_cast<HMENU>(static_cast<intptr_t>(kEditId)), instance, nullptr);
  UiHelpers::CreateButton(dialog_, "OK", layout_.okX, 2, 40, 26, kOkId);
  // Subclassed through the wide functions so that the edit stays a Unicode window: an ANSI subclass would pass
  // typed characters through the single-byte code page and lose those it cannot hold.
  oldEditProc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editProc)));
  // The owner is disabled only after both controls exist, which makes the popup act modally; Close
  // re-enables it.
  EnableWindow(owner, FALSE);
  SetFocus(edit_);
  // Selects the whole text (0 to -1), so the first keystroke replaces it.
  SendMessageW(edit_, EM_SETSEL, 0, -1);
}

void EditPopup::Apply() {
  if (!IsOpen()) return;
  // OnApply runs while the popup is still open, so Dialog() and Edit() are still valid inside it.
  OnApply(ReadText(edit_), source_);
  Close();
}

void EditPopup::Close() {
  if (!IsOpen()) return;
  // The owner is enabled before the popup is destroyed, so that activation can return to it.
  EnableWindow(owner_, TRUE);
  // dialog_ is cleared before DestroyWindow, so a Close or Apply reached while the window is being
  // destroyed finds IsOpen false and returns.
  HWND dialog = dialog_;
  dialog_ = nullptr;
  edit_ = nullptr;
  DestroyWindow(dialog);
  SetFocus(owner_);
}

LRESULT EditPopup::HandleWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // These keys arrive here only when the popup window itself has the focus; with the focus in
    // the edit, HandleEdit sees them.
    case WM_KEYDOWN:
      if (wParam == VK_RETURN) {
        Apply();
        return 0;
      }
      if (wParam == VK_ESCAPE) {
        Close();
        return 0;
      }
      break;
    case WM_COMMAND:
      // Edit notifications also arrive as WM_COMMAND and are consumed here; only the OK id
      // applies.
      if (LOWORD(wParam) == kOkId) Apply();
      return 0;
    case WM_CLOSE:
      Close();
      return 0;
    case WM_DESTROY:
      // Handled as a no-op, so destroying the popup posts nothing to the message loop.
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT EditPopup::HandleEdit(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A single-line edit does nothing useful with Enter or Escape, so both are caught before the
  // original procedure.
  if (message == WM_KEYDOWN && wParam == VK_RETURN) {
    Apply();
    return 0;
  }
  if (message == WM_KEYDOWN && wParam == VK_ESCAPE) {
    Close();
    return 0;
  }
  // Everything else goes to the edit's own procedure through the wide call, keeping the Unicode
  // path.
  return CallWindowProcW(oldEditProc_, window, message, wParam, lParam);
}
