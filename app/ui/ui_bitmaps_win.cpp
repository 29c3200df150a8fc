/*
 * Wraps the 32-bit pixel buffers that UiPictures makes in code in new GDI bitmaps, one new handle
 * per call.
 */
#include "app/ui/ui_bitmaps_win.h"

#include <array>
#include <vector>

#include "app/ui/ui_pictures.h"

namespace UiBitmaps {

HBITMAP MakeLedBitmap(bool lit) {
  // The lamp's surround takes the current button-face colour, read again at each call.
  const std::vector<uint8_t> pixels = UiPictures::LedPixels(lit, GetSysColor(COLOR_BTNFACE));
  return CreateBitmap(UiPictures::kLedSide, UiPictures::kLedSide, 1, 32, pixels.data());
}

HBITMAP EmulsionWarningBitmap() {
  return CreateBitmap(UiPictures::kEmulsionSide, UiPictures::kEmulsionSide, 1, 32,
                      UiPictures::EmulsionWarningPixels().data());
}

}  // namespace UiBitmaps
