#include "app/ui/ui_pictures.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace UiPictures {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

void PutBgra(std::vector<uint8_t>& pixels, int side, int x, int y, Rgb c, uint8_t alpha = 255) {
  uint8_t* p = &pixels[(static_cast<size_t>(y) * side + x) * 4];
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
  p[3] = alpha;
}

Rgb Mix(Rgb a, Rgb b, double t) {
  auto channel = [t](uint8_t u, uint8_t v) { return static_cast<uint8_t>(std::lround(u + (v - u) * t)); };
  return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

// Sprocket holes: 8 x 4 pixel openings every 16 pixels, rounded by leaving the corners as film.
bool InSprocketHole(int x, int y, int top) {
  const int hx = x % 16;
  if (hx < 4 || hx > 11 || y < top || y > top + 3) return false;
  const bool cornerX = hx == 4 || hx == 11;
  const bool cornerY = y == top || y == top + 3;
  return !(cornerX && cornerY);
}

std::vector<uint8_t> MakeEmulsionWarning() {
  constexpr int kSide = kEmulsionSide;
  const Rgb background{240, 240, 240};
  const Rgb film{150, 95, 45};
  const Rgb hole{245, 240, 230};
  const Rgb frame{205, 150, 90};
  const Rgb arc{40, 90, 200};
  const Rgb triangle{250, 200, 0};
  const Rgb edge{120, 60, 0};
  const Rgb mark{20, 20, 20};
  std::vector<uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 4);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      Rgb c = background;
      uint8_t alpha = 0;
      // The film piece, rows 18 to 41, with holes along both edges and a frame between them.
      if (y >= 18 && y <= 41 && x >= 2 && x <= 45) {
        alpha = 255;
        c = film;
        if (InSprocketHole(x + 4, y, 19) || InSprocketHole(x + 4, y, 37)) c = hole;
        if (y >= 24 && y <= 35 && x >= 6 && x <= 41) c = frame;
      }
      // The turning arc above the film: half a ring from the left to the right, ending in an arrow head.
      const double dx = x - 23.5, dy = y - 16.0;
      const double radius = std::sqrt(dx * dx + dy * dy);
      if (y <= 15 && radius >= 9.0 && radius <= 12.0) {
        c = arc;
        alpha = 255;
      }
      if (y >= 14 && y <= 19 && std::abs(x - 35) <= 19 - y) {
        c = arc;
        alpha = 255;
      }
      // The warning triangle at the lower right: apex at (37, 27), base on row 46 from column 27 to 47.
      const int ty = y - 27;
      if (ty >= 0 && y <= 46) {
        const double half = ty * 10.0 / 19.0;
        const double off = std::abs(x - 37.0);
        if (off <= half + 0.5) {
          alpha = 255;
          c = (off >= half - 1.0 || y >= 45) ? edge : triangle;
          // The exclamation mark: a bar and a dot.
          if ((x == 37 || x == 38) && ((y >= 33 && y <= 40) || (y >= 42 && y <= 43))) c = mark;
        }
      }
      PutBgra(pixels, kSide, x, y, c, alpha);
    }
  }
  return pixels;
}

std::vector<uint8_t> MakeFilmTile(int32_t filmColor) {
  // Base and picture colours of each film type.
  Rgb base{150, 85, 30}, picture{205, 135, 70};                   // colour negative: orange-brown mask
  if (filmColor == 2) base = {25, 35, 70}, picture = {80, 130, 200};  // reversal: dark base, blue picture
  if (filmColor == 4) base = {45, 45, 45}, picture = {170, 170, 170};  // black-and-white
  if (filmColor == 8) base = {190, 150, 105}, picture = {225, 195, 160};  // chromogenic: light brown
  const Rgb hole{250, 250, 245};
  constexpr int kSide = kTileSide;
  std::vector<uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 3);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      Rgb c = base;
      if (InSprocketHole(x, y, 1) || InSprocketHole(x, y, 27)) c = hole;
      // The frame fills rows 7 to 24 and leaves a 4-pixel gap between neighbouring tiles.
      if (y >= 7 && y <= 24 && x >= 2 && x <= 29) c = Mix(picture, base, (y - 7) / 40.0 + (x % 7) / 60.0);
      uint8_t* p = &pixels[(static_cast<size_t>(y) * kSide + x) * 3];
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  }
  return pixels;
}

}  // namespace

std::vector<uint8_t> LedPixels(bool lit, uint32_t buttonFace) {
  const Rgb lamp = lit ? Rgb{255, 160, 0} : Rgb{35, 30, 25};
  const Rgb highlight{255, 220, 80};
  const Rgb face{static_cast<uint8_t>(buttonFace & 0xFF), static_cast<uint8_t>((buttonFace >> 8) & 0xFF),
                 static_cast<uint8_t>((buttonFace >> 16) & 0xFF)};
  std::vector<uint8_t> pixels(kLedSide * kLedSide * 4);
  for (int y = 0; y < kLedSide; ++y) {
    for (int x = 0; x < kLedSide; ++x) {
      const float dx = static_cast<float>(x) - 6.5f;
      const float dy = static_cast<float>(y) - 6.5f;
      const float d2 = dx * dx + dy * dy;
      Rgb c = face;
      if (d2 < 20.25f) {
        c = (lit && d2 < 6.25f && dx < 0.5f && dy < 0.5f) ? highlight : lamp;
      } else if (d2 < 38.44f) {
        const auto grey = static_cast<uint8_t>(50.0f + 15.0f * (std::sqrt(d2) - 4.5f));
        c = {grey, grey, grey};
      }
      PutBgra(pixels, kLedSide, x, y, c);
    }
  }
  return pixels;
}

const std::vector<uint8_t>& EmulsionWarningPixels() {
  static const std::vector<uint8_t> pixels = MakeEmulsionWarning();
  return pixels;
}

const std::vector<uint8_t>& FilmTilePixels(int32_t filmColor) {
  static const std::array<std::vector<uint8_t>, 4> tiles = {MakeFilmTile(1), MakeFilmTile(2), MakeFilmTile(4),
                                                            MakeFilmTile(8)};
  switch (filmColor) {
    case 2: return tiles[1];
    case 4: return tiles[2];
    case 8: return tiles[3];
    default: return tiles[0];
  }
}

}  // namespace UiPictures

bool FilmStripMotion::Tick(int direction, int interval, bool scanning) {
  if (direction == 0 && !scanning) return false;
  if (direction == 0) {
    if (++idle_ < 4) return false;
    idle_ = 0;
    ++offset_;
  } else {
    const int step = std::max(1, interval / 5);
    offset_ -= direction * step;
  }
  if (offset_ < 0) offset_ += 32;
  if (offset_ > 31) offset_ -= 32;
  return true;
}
