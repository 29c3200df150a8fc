// The system's folder chooser: the Common Item Dialog in folder mode where the system has it, the legacy folder
// tree otherwise. The dialog runs on its own single-threaded-apartment thread while the caller keeps dispatching
// its messages. UI thread.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace DirectoryPicker {

// The chosen folder with exactly one trailing backslash, or none when the operator cancelled or nothing could be
// shown. `initialFolder` ("C:\output\") is where the modern dialog starts; the legacy tree starts at the desktop.
std::optional<std::wstring> Show(HWND owner, const std::wstring& initialFolder, const std::wstring& title);

// The folder icon shown beside the output path (shell32.dll, icon 3).
HICON FolderIcon();

// Inner steps. PickModern gives none when the modern dialog is unavailable and the empty text when the operator
// cancelled it.
std::optional<std::wstring> PickModern(HWND owner, const std::wstring& initialFolder, const std::wstring& title);
std::optional<std::wstring> PickLegacy(HWND owner, const std::wstring& initialFolder, const std::wstring& title);

// Test seam: as on a system without the Common Item Dialog, every Show uses the legacy tree.
void SetModernUnavailableForTest(bool unavailable);

}  // namespace DirectoryPicker
