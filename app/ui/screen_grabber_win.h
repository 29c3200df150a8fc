// The capture-mode screen copy on Windows: GDI copies the screen area of a window, GDI+ encodes it as PNG.
#pragma once

#include <memory>

#include "app/screenshot_logger.h"

namespace ScreenGrab {

// Starts GDI+ for the PNG encoder; it stays started until the process ends. False when gdiplus.dll is missing or
// does not start (the screenshots then leave no files).
bool StartGdiPlus();
std::shared_ptr<IScreenGrabber> MakeWindowGrabber();

}  // namespace ScreenGrab
