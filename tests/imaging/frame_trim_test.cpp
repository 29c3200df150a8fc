/*
 * Tests the frame trimming helpers. TrimOddDimensions makes odd sizes even by dropping one edge
 * column and/or row, whichever has the darker R + G + B sum. TrimWidth narrows a window inside a
 * wider buffer to a target width, removing columns alternately from both sides, starting with the
 * darker one. Synthetic frames mark each edge with a single pixel so that the edge sums are known
 * exactly.
 */
#include "imaging/frame_trim.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/imaging/planar_image.h"

namespace {

using namespace ColorCorrection;

// A frame of mid-gray with its left and right edge columns and top and bottom edge rows set so that each edge's
// R + G + B sum is the given value (spread over the first pixel of the edge; the rest of the edge is 0).
PlanarImage EdgeFrame(int width, int height, int left, int right, int top, int bottom) {
  PlanarImage image(width, height);
  for (int c = 0; c < 3; ++c) {
    // Only the interior is filled, so the outer rows and columns stay 0 and each edge's sum comes
    // from the one pixel that put sets.
    for (int y = 1; y + 1 < height; ++y) {
      for (int x = 1; x + 1 < width; ++x) image.at(c, x, y) = 5000;
    }
  }
  auto put = [&](int x, int y, int sum) {
    image.at(0, x, y) = static_cast<uint16_t>(sum / 3);
    image.at(1, x, y) = static_cast<uint16_t>(sum / 3);
    // Blue takes the remainder so the three channels add up to exactly sum; 1000 gives 333, 333
    // and 334.
    image.at(2, x, y) = static_cast<uint16_t>(sum - 2 * (sum / 3));
  };
  if (height > 0) {
    put(0, height / 2, left);
    put(width - 1, height / 2, right);
  }
  put(width / 2, 0, top);
  put(width / 2, height - 1, bottom);
  return image;
}

struct OddCase {
  const char* name;
  int width, height, left, right, top, bottom;
  OddTrim expected;
};

void PrintTo(const OddCase& c, std::ostream* os) { *os << c.name; }

class OddDimensions : public testing::TestWithParam<OddCase> {};

TEST_P(OddDimensions, DropsTheDarkerOrEqualEdge) {
  const OddCase& c = GetParam();
  PlanarImage image = EdgeFrame(c.width, c.height, c.left, c.right, c.top, c.bottom);
  // StartOffset counts samples in the untrimmed plane, so skipping a top row adds the full
  // original width.
  const OddTrim trim = TrimOddDimensions(image.plane(0), image.plane(1), image.plane(2), c.width, c.height);
  EXPECT_EQ(trim.StartOffset, c.expected.StartOffset);
  EXPECT_EQ(trim.Width, c.expected.Width);
  EXPECT_EQ(trim.Height, c.expected.Height);
}

// Dropping the left column gives offset 1, and dropping the top row of a 3001-wide frame adds
// 3001, hence 3002 in LeftAndTopDarker. EvenUnchanged shows that edge sums do not matter when both
// sizes are already even.
INSTANTIATE_TEST_SUITE_P(
    Cases, OddDimensions,
    testing::Values(OddCase{"EvenUnchanged", 3000, 2000, 9, 1, 9, 1, {0, 3000, 2000}},
                    OddCase{"LeftDarker", 3001, 2000, 1000, 2000, 0, 0, {1, 3000, 2000}},
                    OddCase{"RightDarker", 3001, 2000, 2000, 1000, 0, 0, {0, 3000, 2000}},
                    OddCase{"EqualDropsLeft", 3001, 2000, 1500, 1500, 0, 0, {1, 3000, 2000}},
                    OddCase{"LeftAndTopDarker", 3001, 2001, 1000, 2000, 1000, 2000, {3002, 3000, 2000}},
                    OddCase{"BottomDarker", 3000, 2001, 0, 0, 2000, 1000, {0, 3000, 2000}},
                    OddCase{"TopDarkerEvenWidth", 3000, 2001, 0, 0, 1000, 2000, {3000, 3000, 2000}}),
    [](const testing::TestParamInfo<OddCase>& info) { return std::string(info.param.name); });

TEST(TrimOddDimensions, NoRowsCountsBothColumnsAsZeroAndDropsLeft) {
  // With no rows both edge columns sum to 0, a tie, so the left column goes as in EqualDropsLeft;
  // null planes are passed since there are no rows.
  const OddTrim trim = TrimOddDimensions(nullptr, nullptr, nullptr, 3001, 0);
  EXPECT_EQ(trim.StartOffset, 1);
  EXPECT_EQ(trim.Width, 3000);
  EXPECT_EQ(trim.Height, 0);
}

struct WidthCase {
  const char* name;
  int width, target, left, right;
  WidthTrim expected;
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class Width : public testing::TestWithParam<WidthCase> {};

TEST_P(Width, AlternatesFromTheDarkerSide) {
  const WidthCase& c = GetParam();
  // The window is the left part of a wider buffer: its rows are `stride` samples apart.
  const int stride = c.width + 7, height = 40;
  PlanarImage image(stride, height);
  for (int c2 = 0; c2 < 3; ++c2) {
    // Each side column has one marked pixel, on different rows, so the side's brightness comes
    // from that single value in all three channels.
    image.at(c2, 0, 10) = static_cast<uint16_t>(c.left);
    image.at(c2, c.width - 1, 20) = static_cast<uint16_t>(c.right);
    image.at(c2, c.width, 20) = 60000;  // just outside the window: must not count
  }
  const WidthTrim trim =
      TrimWidth(image.plane(0), image.plane(1), image.plane(2), c.width, height, stride, c.target);
  EXPECT_EQ(trim.LeftOffset, c.expected.LeftOffset);
  EXPECT_EQ(trim.Width, c.expected.Width);
}

// Removals alternate starting on the darker side. Five from a darker left take left, right, left,
// right, left, giving LeftOffset 3. Four with equal sides split 2 and 2. A target at or above the
// width leaves the window as it is.
INSTANTIATE_TEST_SUITE_P(Cases, Width,
                         testing::Values(WidthCase{"FiveFromDarkLeft", 3005, 3000, 100, 900, {3, 3000}},
                                         WidthCase{"FiveFromDarkRight", 3005, 3000, 900, 100, {2, 3000}},
                                         WidthCase{"FourEqualSides", 3004, 3000, 500, 500, {2, 3000}},
                                         WidthCase{"OneFromDarkRight", 1501, 1500, 900, 100, {0, 1500}},
                                         WidthCase{"AlreadyAtTarget", 3000, 3000, 1, 2, {0, 3000}},
                                         WidthCase{"TargetAboveWidth", 2990, 3000, 1, 2, {0, 2990}}),
                         [](const testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

}  // namespace
