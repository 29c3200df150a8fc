/*
 * Edits the output directory in a popup over the output-path field. OnApply trims the typed text,
 * ignores it when nothing is left, and stores the result in the registry under "OutputDirectory"
 * as UTF-8. It then writes a form without the trailing backslash back to the field and logs the
 * stored path. One OutputPathPopup instance backs the namespace functions, and both window
 * procedures forward to it.
 */
#include "app/ui/output_path_dialog_win.h"

#include <filesystem>

#include "base/console.h"
#include "app/deverez_registry.h"
#include "base/path_text.h"
#include "app/ui/edit_popup_win.h"
#include "app/ui/folder_text.h"

namespace OutputPathDialog {
namespace {

class OutputPathPopup final : public EditPopup {
 public:
  OutputPathPopup() : EditPopup({"OutputPathModalClass", "Output Path", 360, 296, 310, 511}) {}

 protected:
  // No text is kept between openings: each opening starts from what the field shows now.
  std::u16string InitialText(const std::u16string& fieldText) override { return fieldText; }

  // The path is stored as typed: whether it exists is for the save to find out.
  void OnApply(const std::u16string& text, HWND source) override {
    const std::u16string trimmed = FolderText::Trimmed(text);
    // Text that is empty after trimming leaves both the preference and the field unchanged.
    if (trimmed.empty()) return;
    const std::u16string stored = FolderText::WithTrailingBackslash(trimmed);
    const std::string utf8 = PathToUtf8(std::filesystem::path(stored));
    DeverezRegistry::SetString("OutputDirectory", utf8);
    const std::u16string shown = FolderText::WithoutTrailingBackslashes(stored);
    // The cast relies on char16_t and wchar_t both being 16-bit UTF-16 units on Windows.
    SetWindowTextW(source, reinterpret_cast<const wchar_t*>(shown.c_str()));
    Console::WriteLine("[SETTINGS] Output directory: " + utf8);
  }
};

OutputPathPopup g_popup;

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

}  // namespace OutputPathDialog
