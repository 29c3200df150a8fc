// Telling a doubled recording by its pixel pairs, and its view at the scanner's normal resolution.
#include "imaging/halved_strip_source.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <vector>

#include "tests/frame_detection/function_strip.h"

namespace FrameDetectTest {
namespace {

using Strip = FunctionStrip;

// Mixes x, y and channel into a deterministic hash, so neighbouring samples match only by chance.
uint16_t Noise(int x, int y, int c) {
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(c) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return static_cast<uint16_t>(h ^ (h >> 15));
}

// As doubled output records it: pixels 2p and 2p + 1 alike.
uint16_t PairedNoise(int x, int y, int c) { return Noise(x, y / 2, c); }

struct DoubledCase {
  const char* name;
  int width, height;
  Strip::Sample sample;
  bool doubled;
};

void PrintTo(const DoubledCase& c, std::ostream* os) { *os << c.name; }

class IsDoubledStrip : public testing::TestWithParam<DoubledCase> {};

// The two functions must agree: scale 2 exactly when the strip counts as doubled.
TEST_P(IsDoubledStrip, ByItsPixelPairs) {
  const DoubledCase& c = GetParam();
  const Strip strip(c.width, c.height, c.sample);
  EXPECT_EQ(FrameDetect::IsDoubledStrip(strip), c.doubled);
  EXPECT_EQ(FrameDetect::StripScale(strip), c.doubled ? 2 : 1);
}

// PairedNoise repeats each value on rows 2p and 2p + 1, so an odd row count or a single unpaired
// value breaks detection. Strips that are constant, or that vary only with x, are not taken as
// doubled even though their pairs match.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsDoubledStrip,
    testing::Values(DoubledCase{"Doubled", 500, 40, PairedNoise, true},
                    DoubledCase{"FewerColumnsThanItSamples", 3, 40, PairedNoise, true},
                    DoubledCase{"Normal", 500, 40, Noise, false},
                    // The last column is always among those read.
                    DoubledCase{"OnePixelUnpairedInTheLastColumn", 500, 40,
                                [](int x, int y, int c) {
                                  return x == 499 && y == 7 && c == 2 ? uint16_t{1} : PairedNoise(x, y, c);
                                },
                                false},
                    DoubledCase{"OneValueEverywhere", 500, 40, [](int, int, int) { return uint16_t{30000}; }, false},
                    DoubledCase{"EachColumnOneValue", 500, 40, [](int x, int, int c) {
                                  return static_cast<uint16_t>(x * 3 + c);
                                }, false},
                    DoubledCase{"OddRows", 500, 41, PairedNoise, false},
                    DoubledCase{"NoColumns", 0, 40, PairedNoise, false}),
    [](const testing::TestParamInfo<DoubledCase>& info) { return info.param.name; });

// The expected value averages columns 2x and 2x + 1 of row 2r, with +1 so that halves round up.
// The tile is laid out column by column, then row, then channel.
TEST(HalvedStripSource, ColumnsAreTheRoundedMeanOfTheirTwoLinesAndRowsEveryOtherOne) {
  // 301 doubled columns: the last one has no partner and is not part of the view.
  const Strip doubled(301, 12, PairedNoise);
  const FrameDetect::HalvedStripSource half(doubled);
  ASSERT_EQ(half.Width(), 150);
  ASSERT_EQ(half.Height(), 6);
  // More columns than one block of the reader holds, starting off zero.
  const int x0 = 3, count = 147;
  std::vector<uint16_t> tile(static_cast<size_t>(count) * 6 * 3);
  half.ReadTile(x0, count, tile);
  for (int j = 0; j < count; ++j) {
    for (int r = 0; r < 6; ++r) {
      for (int c = 0; c < 3; ++c) {
        const int x = x0 + j;
        const int expected = (PairedNoise(2 * x, 2 * r, c) + PairedNoise(2 * x + 1, 2 * r, c) + 1) / 2;
        ASSERT_EQ(tile[(static_cast<size_t>(j) * 6 + r) * 3 + c], expected) << "x " << x << " row " << r << " c " << c;
      }
    }
  }
}

// The halved strip is 150 columns wide. 149 + 2 runs past the end and −1 starts before it, so both
// are out_of_range. Three columns do not fit a buffer sized for two, so that is invalid_argument.
// 148 + 2 ends exactly at 150.
TEST(HalvedStripSource, RequestsAreCheckedAgainstTheHalvedStrip) {
  const Strip doubled(300, 12, PairedNoise);
  const FrameDetect::HalvedStripSource half(doubled);
  std::vector<uint16_t> tile(static_cast<size_t>(2) * 6 * 3);
  EXPECT_THROW(half.ReadTile(149, 2, tile), std::out_of_range);
  EXPECT_THROW(half.ReadTile(-1, 1, tile), std::out_of_range);
  EXPECT_THROW(half.ReadTile(0, 3, tile), std::invalid_argument);
  EXPECT_NO_THROW(half.ReadTile(148, 2, tile));
}

}  // namespace
}  // namespace FrameDetectTest
