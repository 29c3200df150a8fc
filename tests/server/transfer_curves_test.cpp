/*
 * Checks the per-channel transfer curves that map 14-bit working levels to 16-bit output through
 * the 8-bit reference values seen at those levels. BuildCurves groups each channel's levels into
 * 512 bins of 32 levels and averages the reference bytes per bin. Empty bins are filled by
 * FillEmptyBins, and one log line is written per channel in R, G, B order. ApplyCurves then
 * rewrites planar samples in place through each channel's 16384-entry curve, using only the low 14
 * bits.
 */
#include "server/transfer_curves.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/console_capture.h"
#include "tests/imaging/tiff_test_support.h"
#include "tests/server/color_test_support.h"

namespace {

using TransferCurves::kBins;

// Every bin starts at -1, marking it empty, so FillEmptyBins sees exactly the listed bins as
// populated.
std::array<double, kBins> Means(std::initializer_list<std::pair<int, double>> populated) {
  std::array<double, kBins> means;
  means.fill(-1);
  for (const auto& [bin, mean] : populated) means[bin] = mean;
  return means;
}

// Bins 0 to 9 come before the first populated bin and also take 40; bins 11 to 19 hold 40 and bins
// 21 up hold 80.
TEST(TransferCurves, FillHoldsTheLowerNeighbour) {
  auto means = Means({{10, 40}, {20, 80}});
  TransferCurves::FillEmptyBins(means);
  for (int b = 0; b < kBins; ++b) EXPECT_EQ(means[b], b < 20 ? 40 : 80) << b;
}

// With no bin populated the fill is a straight ramp, from 0 at bin 0 to 255 at bin 511.
TEST(TransferCurves, FillWithNothingPopulatedIsARamp) {
  auto means = Means({});
  TransferCurves::FillEmptyBins(means);
  for (int b = 0; b < kBins; ++b) EXPECT_DOUBLE_EQ(means[b], b * 255.0 / 511) << b;
}

// A window: every pixel of every channel at one working level, with one reference value.
struct FlatCase {
  const char* Name;
  uint16_t Working;
  uint8_t Reference;
  int Level;          // a curve level to look at
  uint16_t Expected;  // its output
  const char* LogR;   // the R curve's log line
};

std::ostream& operator<<(std::ostream& out, const FlatCase& c) { return out << c.Name; }

class TransferCurvesFlatTest : public ::testing::TestWithParam<FlatCase> {};

TEST_P(TransferCurvesFlatTest, BuildsTheCurve) {
  const FlatCase& c = GetParam();
  constexpr int32_t kWidth = 8, kHeight = 4;
  std::vector<uint16_t> working(3 * kWidth * kHeight, c.Working);
  std::vector<uint8_t> reference(3 * kWidth * kHeight, c.Reference);
  TestSupport::ConsoleCapture console;
  const TransferCurves::Curves curves =
      TransferCurves::BuildCurves(working.data(), reference.data(), reference.size(), kWidth, kHeight);
  for (int ch = 0; ch < 3; ++ch) {
    ASSERT_EQ(curves[ch].size(), 16384u);
    EXPECT_EQ(curves[ch][c.Level], c.Expected);
  }
  // The R line is compared in full and the B line by its prefix, which shows the channel order.
  ASSERT_EQ(console.Lines().size(), 3u);
  EXPECT_EQ(console.Lines()[0], c.LogR);
  EXPECT_EQ(console.Lines()[2].substr(0, 15), "[XFER] Curve[B]");
}

// Level 3205 falls in bin 100 (3205 / 32). With one bin filled, every level maps to the reference
// times 257: 128 gives 32896 at level 0 and at 16383, and 255 gives 65535. 16384 masked to 14 bits
// is bin 0, so it gives 200 * 257 = 51400.
INSTANTIATE_TEST_SUITE_P(
    Windows, TransferCurvesFlatTest,
    ::testing::Values(FlatCase{"FlatInBin100", 100 * 32 + 5, 128, 0, 32896,
                               "[XFER] Curve[R]: 1/512 bins populated, range [128.0..128.0] (8-bit)"},
                      FlatCase{"FlatInBin100Top", 100 * 32 + 5, 128, 16383, 32896,
                               "[XFER] Curve[R]: 1/512 bins populated, range [128.0..128.0] (8-bit)"},
                      FlatCase{"WhiteInTopBin", 16383, 255, 16383, 65535,
                               "[XFER] Curve[R]: 1/512 bins populated, range [255.0..255.0] (8-bit)"},
                      // Only the low 14 bits count: 16384 is level 0.
                      FlatCase{"HighBitsIgnored", 16384, 200, 0, 51400,
                               "[XFER] Curve[R]: 1/512 bins populated, range [200.0..200.0] (8-bit)"}),
    [](const ::testing::TestParamInfo<FlatCase>& info) { return std::string(info.param.Name); });

// Bin 10 averages 120 / 3 = 40 and bin 20 is 80. Channel index 1 is logged as G, and level 0 and
// level 16383 take the filled values 40 * 257 and 80 * 257.
TEST(TransferCurves, RangeInTheLogIsAfterFilling) {
  std::array<double, kBins> sums{};
  std::array<int32_t, kBins> counts{};
  sums[10] = 40 * 3;
  counts[10] = 3;
  sums[20] = 80;
  counts[20] = 1;
  TestSupport::ConsoleCapture console;
  const TransferCurves::Curve curve = TransferCurves::BuildCurve(sums, counts, 1);
  EXPECT_EQ(console.Lines(),
            std::vector<std::string>{"[XFER] Curve[G]: 2/512 bins populated, range [40.0..80.0] (8-bit)"});
  EXPECT_EQ(curve[0], 40 * 257);
  EXPECT_EQ(curve[16383], 80 * 257);
}

TEST(TransferCurves, ShortReferenceIsAnError) {
  std::vector<uint16_t> working(3 * 6);
  std::vector<uint8_t> reference(3 * 6 - 1);
  EXPECT_THROW(TransferCurves::BuildCurves(working.data(), reference.data(), reference.size(), 3, 2),
               std::invalid_argument);
}

// The planes are width 2 and height 1: R {5, 16389}, G {7, 16390}, B {9, 65535}. Curve c is i * (c
// + 1), so 16389 masks to 5 and gives 5, 16390 masks to 6 and gives 12, and 65535 masks to 16383
// and gives 49149.
TEST(TransferCurves, ApplyLooksUpTheLow14Bits) {
  TransferCurves::Curves curves;
  for (int c = 0; c < 3; ++c) {
    curves[c].resize(16384);
    for (int i = 0; i < 16384; ++i) curves[c][i] = static_cast<uint16_t>(i * (c + 1));
  }
  std::vector<uint16_t> planes = {5, 16389, 7, 16390, 9, 65535};  // 1x2 pixels, R G B
  TestSupport::ConsoleCapture console;
  TransferCurves::ApplyCurves(planes.data(), 2, 1, curves);
  EXPECT_EQ(planes, (std::vector<uint16_t>{5, 5, 14, 12, 27, 49149}));
  EXPECT_EQ(console.Lines(), std::vector<std::string>{"[XFER] Applied transfer curves to 2 pixels (2x1)"});
}

// Random windows with correlated references, bit for bit against the plain Python reference.
TEST(TransferCurves, MatchesTheReferenceBitForBit) {
  TestSupport::TempFolder folder;
  constexpr int32_t kWidth = 61, kHeight = 33;
  constexpr int64_t n = int64_t{kWidth} * kHeight;
  // Seed 2 keeps levels under 4096, so bins 128 and up stay empty and go through the fill.
  for (uint32_t seed : {1u, 2u}) {
    std::vector<uint16_t> working = ServerColorTest::RandomPlanes(3 * n, seed == 1 ? 0x3FFF : 0x0FFF, seed);
    working[0] = 16384 + 77;  // high bit set
    std::vector<uint8_t> reference(3 * n);
    for (int64_t i = 0; i < 3 * n; ++i) reference[i] = static_cast<uint8_t>((working[i] & 0x3FFF) / 70 + i % 7);
    // The inputs are written before ApplyCurves overwrites working in place; the applied result is
    // then compared with the program's out.raw.
    ServerColorTest::WritePlanes(folder.File("working.raw"), working);
    TiffTest::WriteBytes(folder.File("reference.raw"), reference);
    TestSupport::ConsoleCapture console;
    const auto curves =
        TransferCurves::BuildCurves(working.data(), reference.data(), reference.size(), kWidth, kHeight);
    TransferCurves::ApplyCurves(working.data(), kWidth, kHeight, curves);
    ServerColorTest::RunReference("curves 61 33 " + TiffTest::Quote(folder.File("working.raw")) + " " +
                                  TiffTest::Quote(folder.File("reference.raw")) + " " +
                                  TiffTest::Quote(folder.File("out.raw")));
    EXPECT_EQ(working, ServerColorTest::ReadPlanes(folder.File("out.raw"))) << "seed " << seed;
  }
}

}  // namespace
