// The editor of the operator's note for the scan, over the main window's notes field.
#pragma once

#include <windows.h>

#include <string>

namespace NotesDialog {

// The note as typed, in full (the main window's field can show only characters below U+0100); empty at start.
// Read by the main window when it hands a scan to the save. UI thread only.
extern std::u16string s_notes;

void Show(HWND owner, HWND source);
void Apply();
void Close();
bool IsOpen();
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace NotesDialog
