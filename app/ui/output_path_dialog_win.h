// The editor of the output directory, over the main window's output-path field. Applying stores the path, with one
// trailing backslash, as the preference "OutputDirectory" and shows it in the field without.
#pragma once

#include <windows.h>

namespace OutputPathDialog {

void Show(HWND owner, HWND source);
void Apply();
void Close();
bool IsOpen();
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace OutputPathDialog
