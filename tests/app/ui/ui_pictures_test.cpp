/*
 * Checks the generated 14 × 14 LED picture. The picture is a lamp disc that is lit or dark, with
 * an upper-left highlight, then a grey rim, then the window face colour outside. The tests also
 * check FilmStripMotion's offset stepping and the film tile pictures kept per film type. LedAt
 * reads the buffer as row-major pixels of four bytes each, in blue, green, red, alpha order, which
 * Bgra mirrors so pixels compare field by field.
 */
#include "app/ui/ui_pictures.h"

#include <gtest/gtest.h>

namespace {

struct Bgra {
  int b, g, r, a;
  bool operator==(const Bgra&) const = default;
};

void PrintTo(const Bgra& p, std::ostream* out) { *out << "(r" << p.r << " g" << p.g << " b" << p.b << " a" << p.a << ")"; }

Bgra LedAt(const std::vector<uint8_t>& pixels, int x, int y) {
  // Pixel (1, 6) on a side of 14 starts at byte (6 × 14 + 1) × 4 = 340.
  const uint8_t* p = &pixels[(static_cast<size_t>(y) * UiPictures::kLedSide + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

constexpr uint32_t kFace = 0x00C8D0D4;  // RGB(212, 208, 200) as a COLORREF
// A COLORREF keeps red in its low byte, so 0x00C8D0D4 has red 212 and blue 200; Bgra lists blue
// first, hence the reversed order, with alpha 255.
const Bgra kFacePixel{200, 208, 212, 255};
const Bgra kLit{0, 160, 255, 255}, kDark{25, 30, 35, 255}, kHighlight{80, 220, 255, 255};

TEST(LedPixels, LampHighlightRimAndFace) {
  const std::vector<uint8_t> lit = UiPictures::LedPixels(true, kFace);
  const std::vector<uint8_t> dark = UiPictures::LedPixels(false, kFace);
  ASSERT_EQ(lit.size(), 14u * 14 * 4);
  EXPECT_EQ(LedAt(lit, 6, 6), kHighlight);
  EXPECT_EQ(LedAt(dark, 6, 6), kDark);
  EXPECT_EQ(LedAt(lit, 7, 7), kLit);  // lower-right of the centre: no highlight
  EXPECT_EQ(LedAt(lit, 0, 0), kFacePixel);
  EXPECT_EQ(LedAt(lit, 13, 13), kFacePixel);
  // (1, 6): d = sqrt(30.5) = 5.52, grey 50 + 15 x 1.02 = 65.3 -> 65.
  EXPECT_EQ(LedAt(lit, 1, 6), (Bgra{65, 65, 65, 255}));
  // The rim is the same grey whether the lamp is lit or dark.
  EXPECT_EQ(LedAt(dark, 1, 6), (Bgra{65, 65, 65, 255}));
}

TEST(LedPixels, EveryPixelFollowsTheRadiusRule) {
  // An independent restatement in double precision: no pixel lies close enough to a boundary for the rounding to
  // matter, so both agree everywhere.
  const std::vector<uint8_t> lit = UiPictures::LedPixels(true, kFace);
  int lamp = 0, rim = 0, face = 0, highlight = 0;
  for (int y = 0; y < 14; ++y) {
    for (int x = 0; x < 14; ++x) {
      // Pixel centres sit 6.5 from the picture's middle at the edges; 20.25 is 4.5² for the lamp
      // disc and 38.44 is 6.2² for the rim's outer edge.
      const double d2 = (x - 6.5) * (x - 6.5) + (y - 6.5) * (y - 6.5);
      const Bgra p = LedAt(lit, x, y);
      if (d2 < 20.25) {
        (p == kHighlight ? highlight : lamp) += 1;
        EXPECT_TRUE(p == kHighlight || p == kLit) << x << "," << y;
      } else if (d2 < 38.44) {
        ++rim;
        // From the worked pixel above, grey grows by 15 per unit of distance past 4.5 from 50; at
        // d = 6.2 that is 75.5, within the bound of 77.
        EXPECT_TRUE(p.r == p.g && p.g == p.b && p.r >= 50 && p.r <= 77) << x << "," << y;
      } else {
        ++face;
        EXPECT_EQ(p, kFacePixel) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(highlight, 4);  // dx, dy in {-1.5, -0.5}: the inner disc's upper-left quarter
  // Highlight pixels are part of the lamp disc, so the two counts together cover every pixel
  // inside radius 4.5.
  EXPECT_EQ(lamp + highlight, 60);
  EXPECT_GT(rim, 0);
  EXPECT_GT(face, 0);
}

// The first entry is the offset before any tick, so `ticks` calls give ticks + 1 values.
std::vector<int> Offsets(int direction, int interval, bool scanning, int ticks) {
  FilmStripMotion motion;
  std::vector<int> offsets{motion.Offset()};
  for (int i = 0; i < ticks; ++i) {
    motion.Tick(direction, interval, scanning);
    offsets.push_back(motion.Offset());
  }
  return offsets;
}

TEST(FilmStripMotion, RightAtNormalSpeedMovesFourPixelsPerTick) {
  // The offset wraps within 0 to 31: moving right steps 0 down to 28, and moving left brings 24 +
  // 8 back to 0; the cases fit a step of interval / 5 pixels.
  EXPECT_EQ(Offsets(+1, 20, false, 4), (std::vector<int>{0, 28, 24, 20, 16}));
}

TEST(FilmStripMotion, LeftFastMovesEightPixelsPerTick) {
  EXPECT_EQ(Offsets(-1, 40, false, 4), (std::vector<int>{0, 8, 16, 24, 0}));
}

TEST(FilmStripMotion, StandsStillWithoutMotorOrScan) {
  FilmStripMotion motion;
  // Tick returns false on each of these ticks, and the offset never leaves 0.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(motion.Tick(0, 20, false));
  EXPECT_EQ(motion.Offset(), 0);
}

TEST(FilmStripMotion, CreepsEveryFourthTickDuringAScan) {
  EXPECT_EQ(Offsets(0, 20, true, 9), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2}));
}

TEST(FilmStripMotion, SmallIntervalStillMovesOnePixel) {
  // An interval of 3 would give a step of 0, yet each tick still moves by one pixel.
  EXPECT_EQ(Offsets(-1, 3, false, 2), (std::vector<int>{0, 1, 2}));
}

TEST(FilmTiles, OnePerTypeAndUnknownTypesShowColourNegative) {
  const auto& negative = UiPictures::FilmTilePixels(1);
  EXPECT_EQ(negative.size(), 3072u);
  EXPECT_EQ(UiPictures::EmulsionWarningPixels().size(), 9216u);
  // Types 0 and 3 return the very same buffer as type 1, so the pictures are built once and handed
  // out by reference.
  EXPECT_EQ(&UiPictures::FilmTilePixels(3), &negative);
  EXPECT_EQ(&UiPictures::FilmTilePixels(0), &negative);
  EXPECT_NE(UiPictures::FilmTilePixels(2), negative);
  EXPECT_NE(UiPictures::FilmTilePixels(4), negative);
  EXPECT_NE(UiPictures::FilmTilePixels(8), UiPictures::FilmTilePixels(4));
}

}  // namespace
