// The pixels of the main window's small pictures, made in code: the eject LED, the emulsion-warning picture and
// the film tiles of the film-strip animation. Rows run top to bottom, blue in the lowest byte.
#pragma once

#include <cstdint>
#include <vector>

namespace UiPictures {

inline constexpr int kLedSide = 14;
inline constexpr int kEmulsionSide = 48;
inline constexpr int kTileSide = 32;

// 14 x 14 pixels of 4 bytes (blue, green, red, 255). `buttonFace` is the COLORREF of COLOR_BTNFACE, which
// surrounds the lamp.
std::vector<uint8_t> LedPixels(bool lit, uint32_t buttonFace);

// 48 x 48 pixels of 4 bytes (blue, green, red, alpha): a film frame with sprocket holes, a turning arc above it
// and a warning triangle at its lower right. 9216 bytes, made once.
const std::vector<uint8_t>& EmulsionWarningPixels();

// 32 x 32 pixels of 3 bytes (blue, green, red): a film frame between rows of sprocket holes in the colours of the
// film type (2 reversal, 4 black-and-white, 8 chromogenic black-and-white, anything else colour negative).
// 3072 bytes, made once per type.
const std::vector<uint8_t>& FilmTilePixels(int32_t filmColor);

}  // namespace UiPictures

// The scroll position of the film-strip animation: 0 to 31 pixels into its 32-pixel tile.
class FilmStripMotion {
 public:
  // One 100 ms tick. `direction` is the film motor's (-1, 0, +1), `interval` 20 or 40 (fast); a scan with the
  // motor stopped creeps one pixel every fourth tick. True when the offset changed and the strip needs a repaint.
  bool Tick(int direction, int interval, bool scanning);
  int Offset() const { return offset_; }

 private:
  int offset_ = 0;
  int idle_ = 0;
};
