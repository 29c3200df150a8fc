// The credits' 8 x 8 font: 52 glyphs (punctuation, digits, colon, capitals), one byte per row from the top, bit 7
// the leftmost pixel. Drawn as pixel art in resources/generate_assets.py.
#pragma once

#include <cstdint>

namespace DemoCredits {

constexpr int kGlyphCount = 52;

struct GlyphArt {
  char code;
  uint8_t rows[8];
};

extern const GlyphArt kGlyphArt[kGlyphCount];

}  // namespace DemoCredits
