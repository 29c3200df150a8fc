/*
 * Checks how ColumnProfile turns a strip into per-column statistics. Extract averages each column
 * over its middle rows, with a tenth of the height (rounded down) trimmed from top and bottom. It
 * fills the R, G, B and brightness means and localVariance, the mean of the three channels'
 * population standard deviations, and leaves the other series at zero. ComputeMaskDistance then
 * fills maskDistance from a base calibration. FunctionStrip computes each sample from a lambda and
 * records each (start, count) tile it is asked for.
 */
#include "frame_detection/column_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/frame_detection/function_strip.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiff_fixture.h"

namespace FrameDetectTest {

using namespace TestSupport;
namespace {

using FrameDetect::ProfileData;
namespace ColumnProfile = FrameDetect::ColumnProfile;

// Each firstUsed is height / 10 rounded down, the trim the random-strip test computes: 9 gives 0,
// 20 gives 2, 1 gives 0, 101 gives 10.
struct TrimCase {
  const char* name;
  int height;
  int firstUsed;  // rows [firstUsed, height - firstUsed) are averaged
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class ExtractTrim : public testing::TestWithParam<TrimCase> {};

// Rows outside the used band read 65535, so any row taken by mistake shows in the means.
TEST_P(ExtractTrim, AveragesOnlyTheMiddleRows) {
  const TrimCase& c = GetParam();
  FunctionStrip strip(5, c.height, [&](int x, int r, int ch) -> uint16_t {
    if (r < c.firstUsed || r >= c.height - c.firstUsed) return 65535;
    // Even rows add 6 and odd rows subtract 6; every firstUsed is even, so an odd count holds one
    // extra +6 row: 101 rows use 81, 41 at +6 and 40 at -6, a mean offset of 6/81.
    return static_cast<uint16_t>(1000 * (ch + 1) + 10 * x + (r % 2 == 0 ? 6 : -6));
  });
  const ProfileData profile = ColumnProfile::Extract(strip, false);
  ASSERT_EQ(profile.ColumnCount(), 5u);
  const int used = c.height - 2 * c.firstUsed;
  for (int x = 0; x < 5; ++x) {
    // Alternating +6 / -6 rows: the mean is the centre, the deviation 6 (or less for an odd count).
    const double offset = used % 2 == 0 ? 0.0 : 6.0 / used;
    // In population form the variance of ±6 about the shifted mean is 36 - offset², so a single
    // row has offset 6 and deviation 0.
    const double deviation = used % 2 == 0 ? 6.0 : std::sqrt(36.0 - offset * offset);
    EXPECT_DOUBLE_EQ(profile.meanR[x], 1000 + 10 * x + offset);
    EXPECT_DOUBLE_EQ(profile.meanG[x], 2000 + 10 * x + offset);
    EXPECT_DOUBLE_EQ(profile.meanB[x], 3000 + 10 * x + offset);
    EXPECT_DOUBLE_EQ(profile.meanBrightness[x], 2000 + 10 * x + offset);
    EXPECT_NEAR(profile.localVariance[x], deviation, 1e-9);
    // Extract fills only the means and deviations; maskDistance is set later by
    // ComputeMaskDistance.
    EXPECT_EQ(profile.maskDistance[x], 0);
    EXPECT_EQ(profile.staLta[x], 0);
    EXPECT_EQ(profile.novelty[x], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Heights, ExtractTrim,
                         testing::Values(TrimCase{"NineRowsTrimNothing", 9, 0}, TrimCase{"TwentyRowsUseTwoToSeventeen", 20, 2},
                                         TrimCase{"OneRow", 1, 0}, TrimCase{"HundredOneRows", 101, 10}),
                         [](const testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

// Means and deviations of a random strip against the two-pass definition in long double.
TEST(ColumnProfile, MatchesTheDefinitionOnRandomColumns) {
  constexpr int kHeight = 57;
  FunctionStrip strip(40, kHeight, [](int x, int r, int c) { return PatternSample(x, r, c); });
  const ProfileData profile = ColumnProfile::Extract(strip, false);
  const int first = kHeight / 10;
  for (int x = 0; x < 40; ++x) {
    long double mean[3] = {}, sigma[3] = {};
    for (int c = 0; c < 3; ++c) {
      for (int r = first; r < kHeight - first; ++r) mean[c] += PatternSample(x, r, c);
      mean[c] /= kHeight - 2 * first;
      for (int r = first; r < kHeight - first; ++r) {
        const long double d = PatternSample(x, r, c) - mean[c];
        sigma[c] += d * d;
      }
      sigma[c] = std::sqrt(sigma[c] / (kHeight - 2 * first));
    }
    EXPECT_NEAR(profile.meanR[x], static_cast<double>(mean[0]), 1e-9);
    EXPECT_NEAR(profile.meanBrightness[x], static_cast<double>((mean[0] + mean[1] + mean[2]) / 3), 1e-9);
    // The deviation gets a looser tolerance than the means because it passes through square roots.
    EXPECT_NEAR(profile.localVariance[x], static_cast<double>((sigma[0] + sigma[1] + sigma[2]) / 3), 1e-7);
  }
}

// The tiles are read on several threads, so in no fixed order; each column is read once.
TEST(ColumnProfile, ReadsEachColumnOnceAndReportsEvery30000Columns) {
  // Each sample is its column index, so a column's mean names the tile it came from.
  FunctionStrip small(3001, 3, [](int x, int, int) { return static_cast<uint16_t>(x % 60000); });
  TestSupport::ConsoleCapture console;
  const ProfileData profile = ColumnProfile::Extract(small, true);
  // Sorting by start makes the comparison independent of thread order.
  std::sort(small.tiles.begin(), small.tiles.end());
  // Whole tiles of kReadColumns, one after another, and the one column left over.
  std::vector<std::pair<int, int>> tiles;
  for (int start = 0; start < 3000; start += ColumnProfile::kReadColumns) {
    tiles.emplace_back(start, ColumnProfile::kReadColumns);
  }
  tiles.emplace_back(3000, 1);
  EXPECT_EQ(small.tiles, tiles);
  EXPECT_EQ(profile.meanG[3000], 3000);

  FunctionStrip longStrip(33001, 2, [](int, int, int) { return uint16_t{7}; });
  ColumnProfile::Extract(longStrip, true);
  ColumnProfile::Extract(longStrip, false);
  // Only calls with true print: the 3001-column strip gives one line and the 33001-column strip
  // two, one per 30000-column boundary.
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{"  Profiling columns 0..3000", "  Profiling columns 0..3000",
                                                        "  Profiling columns 30000..33000"}));
  // Each of the two calls reads 33000 / kReadColumns whole tiles plus the one leftover column.
  EXPECT_EQ(longStrip.tiles.size(), 2u * (33000 / ColumnProfile::kReadColumns + 1));
}

TEST(ColumnProfile, MaskDistanceIsTheRgbDistanceFromTheBase) {
  ProfileData profile(2);
  profile.meanR = {15500, 15503};
  profile.meanG = {11500, 11504};
  profile.meanB = {10600, 10600};
  FrameDetect::DminCalibration dmin;
  dmin.R = 15500;
  dmin.G = 11500;
  dmin.B = 10600;
  ColumnProfile::ComputeMaskDistance(profile, dmin);
  // The second column differs by (3, 4, 0), giving a Euclidean distance of 5.
  EXPECT_EQ(profile.maskDistance, (std::vector<double>{0, 5}));
}

TEST(ColumnProfile, EmptyStripGivesAnEmptyProfile) {
  FunctionStrip strip(0, 10, [](int, int, int) { return uint16_t{0}; });
  EXPECT_EQ(ColumnProfile::Extract(strip, true).ColumnCount(), 0u);
  EXPECT_TRUE(strip.tiles.empty());
}

}  // namespace
}  // namespace FrameDetectTest
