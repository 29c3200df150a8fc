// The main window's keyboard commands work whatever control has the focus: every message loop of the UI thread
// (the main loop, and the waits that keep messages flowing while a dialog runs on another thread) routes key
// messages through here. UI thread only.
#pragma once

#include <windows.h>

namespace KeyRouting {

// Sends a key message meant for a child of `window` to `window` itself and returns true (the caller must not
// dispatch it); returns false for every other message, and for every key while a modal editor (notes, output path)
// has the keys.
bool RouteToWindow(HWND window, const MSG& message);

}  // namespace KeyRouting
