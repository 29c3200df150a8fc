// Registration of the window classes of the dialogs and the credits window.
#pragma once

#include <windows.h>

// Registers `name` for this module with the arrow cursor; `background` may be nullptr (the window paints it all).
// Registering a class that exists already fails harmlessly, so each showing may register again.
void RegisterWindowClass(const char* name, WNDPROC windowProc, UINT style, HBRUSH background);
