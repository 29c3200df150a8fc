/*
 * Encodes the text as a QR Code and rasterises it into a 1-bit bitmap. The bitmap starts all zero
 * (dark), and every pixel that is not a dark module gets its bit set. Margin and quiet-zone pixels
 * are therefore light.
 */
#include "app/ui/qr_picture.h"

#include <qrcodegen/qrcodegen.hpp>

#include <string>

QrPicture MakeQrPicture(std::string_view text) {
  using qrcodegen::QrCode;
  const std::string owned(text);
  // No error-correction boost: the level stays L even where the version had room for more.
  const QrCode code = QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(owned.c_str()), QrCode::Ecc::LOW,
                                             QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1, false);
  constexpr int kQuiet = 4, kMargin = 8, kScale = 2;
  QrPicture picture;
  // Example: a version 1 symbol has 21 modules, so n = 29, side = 2 * 29 + 16 = 74 and stride =
  // (74 + 15) / 16 * 2 = 10 bytes.
  picture.modules = code.getSize() + 2 * kQuiet;
  picture.side = kScale * picture.modules + 2 * kMargin;
  picture.stride = (picture.side + 15) / 16 * 2;
  picture.bits.assign(static_cast<size_t>(picture.stride) * picture.side, 0);
  for (int y = 0; y < picture.side; ++y) {
    for (int x = 0; x < picture.side; ++x) {
      bool dark = false;
      if (x >= kMargin && x < picture.side - kMargin && y >= kMargin && y < picture.side - kMargin) {
        // Inside the margin, x = 8 gives mx = -4, the quiet zone's outermost column, and x = 16
        // gives mx = 0, the symbol's first column.
        const int mx = (x - kMargin) / kScale - kQuiet;
        const int my = (y - kMargin) / kScale - kQuiet;
        dark = code.getModule(mx, my);  // false outside the symbol: the quiet zone
      }
      if (!dark) picture.bits[static_cast<size_t>(y) * picture.stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return picture;
}
