#include "app/ui/qr_image.h"

#include <qrcodegen/qrcodegen.hpp>

#include <algorithm>
#include <string>

namespace {

constexpr int kQuietZone = 4;  // modules of light margin around the symbol, counted in its matrix

}  // namespace

QrImage MakeQrImage(std::string_view text) {
  // The address is ASCII; capitals let more of it fit the denser alphanumeric mode.
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  QrImage image;
  try {
    // Exactly level L: the encoder would otherwise raise the level whenever the data still fits the version.
    const qrcodegen::QrCode code = qrcodegen::QrCode::encodeSegments(
        qrcodegen::QrSegment::makeSegments(upper.c_str()), qrcodegen::QrCode::Ecc::LOW, qrcodegen::QrCode::MIN_VERSION,
        qrcodegen::QrCode::MAX_VERSION, -1, /*boostEcl=*/false);
    const int symbol = code.getSize();
    const int n = symbol + 2 * kQuietZone;  // the matrix with its quiet zone
    const int scale = std::max(4, 180 / n);
    image.version = code.getVersion();
    image.side = (n + 8) * scale;  // and a further 4 light modules all round
    image.rowBytes = (image.side + 15) / 16 * 2;
    image.bits.assign(static_cast<size_t>(image.rowBytes) * image.side, 0);
    for (int y = 0; y < image.side; ++y) {
      for (int x = 0; x < image.side; ++x) {
        // Integer division truncates toward zero, so the pixels just left of and above the matrix count as its
        // first (light) column and row.
        const int column = (x - 4 * scale) / scale;
        const int row = (y - 4 * scale) / scale;
        const int sx = column - kQuietZone, sy = row - kQuietZone;
        const bool dark = column >= 0 && column < n && row >= 0 && row < n && sx >= 0 && sx < symbol && sy >= 0 &&
                          sy < symbol && code.getModule(sx, sy);
        if (!dark) image.bits[y * image.rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  } catch (const std::exception&) {
    return QrImage();
  }
  return image;
}
