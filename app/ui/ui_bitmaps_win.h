// Bitmaps of the main window made in code: the eject LED and the emulsion-warning picture. The caller owns the
// handle and deletes it.
#pragma once

#include <windows.h>

namespace UiBitmaps {

// 14 x 14, 32 bits per pixel: amber when lit, dark when not, on the button-face colour.
HBITMAP MakeLedBitmap(bool lit);
// 48 x 48, 32 bits per pixel.
HBITMAP EmulsionWarningBitmap();

}  // namespace UiBitmaps
