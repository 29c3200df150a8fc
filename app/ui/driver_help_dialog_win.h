// The modal window shown when no scanner driver could be started: what is missing, the maker's setup-guide address
// as text and as a QR code, a button that opens the page and "OK". UI thread only.
#pragma once

#include <windows.h>

#include <string>

namespace DriverHelpDialog {

// Shows the dialog over `owner` (disabled meanwhile) and returns when it has been closed; the owner is then enabled
// and focused. `helpAddress` is the page address without scheme (DriverDiscovery::BuildHelpUrl), `helpText` the
// explanation (DriverDiscovery::HelpText), both UTF-8. A call while a dialog is open returns at once.
void Show(HWND owner, const std::string& helpAddress, const std::string& helpText);

// True while a dialog is open.
bool IsOpen();

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void CreateControls(HWND dialog, const std::string& text, HINSTANCE instance);
// The monochrome picture of the address's QR code and its side in pixels; nullptr when it cannot be made.
HBITMAP MakeQrBitmap(const std::string& text, int* side);

}  // namespace DriverHelpDialog
