/*
 * Edits the operator's note in a popup over the notes field, keeping the full UTF-16 text in
 * s_notes and writing a single-byte copy back into the field. One NotesPopup instance backs the
 * namespace functions, and both window procedures forward to its handlers, so Show hands it those
 * procedures to bring every message back to the same instance.
 */
#include "app/ui/notes_dialog_win.h"

#include <vector>

#include "app/ui/ansi_text.h"
#include "app/ui/edit_popup_win.h"

namespace NotesDialog {

std::u16string s_notes;

namespace {

class NotesPopup final : public EditPopup {
 public:
  NotesPopup() : EditPopup({"NotesModalClass", "Notes", 320, 256, 270, 510}) {}

 protected:
  std::u16string InitialText(const std::u16string& fieldText) override {
    // Once a note has been applied, reopening starts from the stored full text rather than from
    // the field, which may have lost characters in the single-byte copy.
    return s_notes.empty() ? fieldText : s_notes;
  }
  void OnApply(const std::u16string& text, HWND source) override {
    s_notes = text;
    // The field is a single-byte window: it shows what it can, while s_notes keeps the whole note.
    const std::vector<char> ansi = Win32::ToAnsi(std::u16string_view(text));
    SendMessageA(source, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(ansi.data()));
  }
};

NotesPopup g_popup;

}  // namespace

void Show(HWND owner, HWND source) { g_popup.Show(owner, source, WndProc, EditProc); }
void Apply() { g_popup.Apply(); }
void Close() { g_popup.Close(); }
bool IsOpen() { return g_popup.IsOpen(); }

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return g_popup.HandleWindow(window, message, wParam, lParam);
}

LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return g_popup.HandleEdit(window, message, wParam, lParam);
}

}  // namespace NotesDialog
