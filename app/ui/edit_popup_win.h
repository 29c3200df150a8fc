// The one-line editor that pops up over a field of the main window when the field gets the focus: a captioned
// window with a Unicode edit control and "OK". Enter or "OK" applies, Escape or the close box discards. The notes
// and output-path dialogs are two of these. UI thread only.
#pragma once

#include <windows.h>

#include <string>

struct EditPopupLayout {
  const char* className;
  const char* caption;
  int width;
  int editWidth;
  int okX;
  int maxChars;  // of the text read from the field and from the edit control
};

class EditPopup {
 public:
  explicit EditPopup(const EditPopupLayout& layout) : layout_(layout) {}
  virtual ~EditPopup() = default;

  // Opens over `source`, disables `owner`, puts the focus in the edit with its text selected; returns at once.
  // Does nothing while open.
  void Show(HWND owner, HWND source, WNDPROC windowProc, WNDPROC editProc);
  // Takes the edit's text (through OnApply) and closes.
  void Apply();
  // Closes without applying: owner enabled and focused.
  void Close();
  bool IsOpen() const { return dialog_ != nullptr; }
  HWND Dialog() const { return dialog_; }
  HWND Edit() const { return edit_; }

  LRESULT HandleWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleEdit(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  // The text the edit starts with; `fieldText` is the source field's text.
  virtual std::u16string InitialText(const std::u16string& fieldText) = 0;
  // What applying does with the edit's text, before the popup closes.
  virtual void OnApply(const std::u16string& text, HWND source) = 0;
  std::u16string ReadText(HWND window) const;

 private:
  EditPopupLayout layout_;
  HWND owner_ = nullptr;
  HWND dialog_ = nullptr;
  HWND edit_ = nullptr;
  HWND source_ = nullptr;
  WNDPROC oldEditProc_ = nullptr;
};
