/*
 * Tests the white-balance steps of the colour correction on planar three-plane 16-bit images built
 * in memory: gray-world balance, the stretch to 16 bits, auto white balance and gamma. Single-case
 * tests check the printed lines and exact sample values worked out by hand. The parameterised
 * WhiteBalanceFrame suite runs scene-like frames through each step and through ColorReference, and
 * demands identical samples. ConsoleCapture collects what the functions print; tests that read or
 * silence that output open one before the call.
 */
#include "imaging/white_balance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/imaging/color_reference.h"
#include "tests/imaging/planar_image.h"
#include "tests/support/console_capture.h"

namespace {

using TestSupport::ConsoleCapture;

using namespace ColorCorrection;

// Sets every pixel of plane 0, 1 and 2 to r, g and b; at(c, x, y) addresses sample (x, y) of plane
// c.
PlanarImage Filled(int width, int height, uint16_t r, uint16_t g, uint16_t b) {
  PlanarImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.at(0, x, y) = r;
      image.at(1, x, y) = g;
      image.at(2, x, y) = b;
    }
  }
  return image;
}

// The loops overwrite exactly the inner region, one pixel in from each edge. Red keeps gain 1
// instead of 2669.33 / 8 = 333.7, yet its mean 8 still lowers the target.
TEST(GrayWorldWhiteBalance, DarkPlaneKeepsGainOneButCountsInTheTarget) {
  // 30 x 20: margins 1 and 1. Red mean 8 in the inner region, a red margin of 1000 that must not count.
  PlanarImage image = Filled(30, 20, 1000, 3000, 5000);
  for (int y = 1; y < 19; ++y) {
    for (int x = 1; x < 29; ++x) image.at(0, x, y) = 8;
  }
  ConsoleCapture log;
  GrayWorldWhiteBalance(image.samples.data(), 30, 20);
  // target = (8 + 3000 + 5000) / 3 = 2669.33...; green gain 0.8898, blue 0.5339.
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.Lines()[0], "[COLOR] GrayWorld WB (inner 94%x90%): means=(8.0,3000.0,5000.0) target=2669.3");
  EXPECT_EQ(log.Lines()[1], "[COLOR] GrayWorld WB: gains=(1.0000,0.8898,0.5339)");
  EXPECT_EQ(image.at(0, 5, 5), 8);
  EXPECT_EQ(image.at(0, 0, 0), 1000);               // the whole frame is scaled, margins included
  EXPECT_EQ(image.at(1, 0, 0), 2669);               // 3000 x 0.88977... = 2669.33
  EXPECT_EQ(image.at(2, 29, 19), 2669);             // 5000 x 0.53386... = 2669.33
}

TEST(GrayWorldWhiteBalance, DensestBlackAndWhiteReadsAsBrightestLevel) {
  // Classic black-and-white conversion reaches 16858; read as its low 14 bits it would turn almost black (474).
  PlanarImage image = Filled(4, 4, 16858, 16858, 16858);
  ConsoleCapture quiet;
  GrayWorldWhiteBalance(image.samples.data(), 4, 4);
  // The three means are equal, so every gain is 1 and the only change is the clamp to the highest
  // 14-bit level.
  for (uint16_t v : image.samples) ASSERT_EQ(v, 16383);
}

// Height 0 means no pixels. The call must neither print nor touch the three samples that stand
// where planes would be.
TEST(GrayWorldWhiteBalance, EmptyFrameIsLeftAloneSilently) {
  std::vector<uint16_t> planes{5, 6, 7};
  ConsoleCapture log;
  GrayWorldWhiteBalance(planes.data(), 1, 0);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(planes, (std::vector<uint16_t>{5, 6, 7}));
}

// With under 1000 samples the thresholds take nothing off, so the range is 0..16383 and the scale
// is 65535 / 16383 = 4.00024: 8192 becomes 32770.0 and 100 becomes 400.02, which rounds to 400.
TEST(StretchPlane, FewerThanAThousandSamplesStretchTheWholeRange) {
  std::vector<uint16_t> plane{16383, 8192, 0, 100};
  StretchPlane(plane.data(), 4);
  EXPECT_EQ(plane, (std::vector<uint16_t>{65535, 32770, 0, 400}));
}

// Low and high ends would be equal here and leave nothing to divide by, so the fixed range
// 0..16383 applies, as in the test above.
TEST(StretchPlane, OneLevelEverywhereFallsBackToTheWholeRange) {
  std::vector<uint16_t> plane(5000, 8192);
  StretchPlane(plane.data(), 5000);
  for (uint16_t v : plane) ASSERT_EQ(v, 32770);
}

TEST(StretchPlane, ThresholdIsOneThousandthAtEachEnd) {
  // 1,000,000 samples: 999 at 10, one at 100, then the body, one at 9000 and 999 at 12000. The 1000th darkest
  // sample is at 100, the 1000th brightest at 9000.
  std::vector<uint16_t> plane(1000000, 5000);
  for (int i = 0; i < 999; ++i) plane[i] = 10;
  plane[999] = 100;
  plane[1000] = 9000;
  for (int i = 1001; i < 2000; ++i) plane[i] = 12000;
  StretchPlane(plane.data(), static_cast<int64_t>(plane.size()));
  // Samples at or below the low end of 100 map to 0, and those at or above the high end of 9000
  // map to 65535.
  EXPECT_EQ(plane[0], 0);
  EXPECT_EQ(plane[999], 0);
  EXPECT_EQ(plane[1000], 65535);
  EXPECT_EQ(plane[1001], 65535);
  EXPECT_EQ(plane[5000], 36081);  // (5000 - 100) x 65535 / 8900 = 36081.07
}

TEST(StretchTo16Bit, MeasuresTheInnerRegionAndLogs) {
  // 40 x 40: margins 2. Inner 36 x 36 = 1296 samples: threshold 1. Inner red is 1000..1000+35 across; the margin
  // holds 0 and 16383, which must not widen the range.
  PlanarImage image(40, 40);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      for (int c = 0; c < 3; ++c) image.at(c, x, y) = static_cast<uint16_t>(1000 + x);
    }
  }
  image.at(0, 0, 0) = 0;
  image.at(0, 39, 39) = 16383;
  ConsoleCapture log;
  StretchTo16Bit(image.samples.data(), 40, 40);
  EXPECT_EQ(log.Lines().back(), "[COLOR] Stretched to 16-bit (inner 90%): 1600 pixels (40x40)");
  EXPECT_EQ(image.at(0, 2, 5), 0);        // level 1002 is the low end
  EXPECT_EQ(image.at(0, 37, 5), 65535);   // level 1037 the high end
  EXPECT_EQ(image.at(0, 39, 39), 65535);  // outside the measured region: clamped
  EXPECT_EQ(image.at(0, 0, 0), 0);
}

// There are no margins at this size: the green mean counts the zero at (0, 0), (1999 x 4000) /
// 2000 = 3998, and target = (0 + 3998 + 6000) / 3 = 3332.67.
TEST(AutoWhiteBalance, PlaneWithMeanZeroSaturatesEverythingButZero) {
  PlanarImage image = Filled(50, 40, 0, 4000, 6000);
  image.at(1, 0, 0) = 0;
  ConsoleCapture log;
  AutoWhiteBalance(image.samples.data(), 50, 40);
  ASSERT_EQ(log.Lines().size(), 3u);
  EXPECT_EQ(log.Lines()[0], "[COLOR] Gray-world: R_mean=0.0 G_mean=3998.0 B_mean=6000.0 target=3332.7");
  EXPECT_EQ(log.Lines()[1], "[COLOR] Gray-world gains: R=Infinity G=0.8336 B=0.5554");
  EXPECT_EQ(log.Lines()[2], "[COLOR] Auto white-balance applied to 2000 pixels (50x40)");
  // The first 2000 samples are the red plane, all zero, and they stay zero despite the infinite
  // gain.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(image.samples[i], 0);
}

// Gamma 1 must leave every sample as it was. With gamma 0.5, 16384 / 65535 is about 0.25, whose
// root 0.5 scales back to 32767.5 and rounds to 32768; 0 and 65535 are fixed points.
TEST(ApplyGamma, IdentityAndSquareRoot) {
  PlanarImage image = MakeSceneImage(64, 16, 0, 65535, 3);
  const std::vector<uint16_t> original = image.samples;
  ConsoleCapture log;
  ApplyGamma(image.samples.data(), 64, 16, 1.0);
  EXPECT_EQ(image.samples, original);
  EXPECT_EQ(log.Lines().back(), "[COLOR] Applied gamma=1.00 to 1024 pixels");
  std::vector<uint16_t> planes{16384, 0, 65535};
  ApplyGamma(planes.data(), 1, 1, 0.5);
  EXPECT_EQ(planes, (std::vector<uint16_t>{32768, 0, 65535}));
}

// Scene-like frames, including the densest black-and-white values and frames below 20 pixels (no margins),
// against the reference.
struct FrameCase {
  const char* name;
  // low and high bound the sample values given to MakeSceneImage.
  int width, height, low, high;
};

// Lets gtest print the case's name in failure messages.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class WhiteBalanceFrame : public testing::TestWithParam<FrameCase> {
 protected:
  // Every test of a case builds its frame from the same arguments, so all three see the same
  // samples.
  PlanarImage Image() const {
    const FrameCase& c = GetParam();
    return MakeSceneImage(c.width, c.height, c.low, c.high, 11);
  }
};

// Both pipelines stretch the balanced output, so the order of the two steps has to match.
TEST_P(WhiteBalanceFrame, GrayWorldThenStretchMatchTheReference) {
  PlanarImage image = Image();
  std::vector<uint16_t> expected = image.samples;
  ColorReference::GrayWorld(expected.data(), image.width, image.height);
  ColorReference::StretchTo16Bit(expected.data(), image.width, image.height);
  ConsoleCapture quiet;
  GrayWorldWhiteBalance(image.samples.data(), image.width, image.height);
  StretchTo16Bit(image.samples.data(), image.width, image.height);
  ASSERT_EQ(image.samples, expected);
}

TEST_P(WhiteBalanceFrame, AutoWhiteBalanceMatchesTheReference) {
  PlanarImage image = Image();
  std::vector<uint16_t> expected = image.samples;
  ColorReference::AutoWhiteBalance(expected.data(), image.width, image.height);
  ConsoleCapture quiet;
  AutoWhiteBalance(image.samples.data(), image.width, image.height);
  ASSERT_EQ(image.samples, expected);
}

TEST_P(WhiteBalanceFrame, GammaMatchesTheReference) {
  PlanarImage image = Image();
  std::vector<uint16_t> expected = image.samples;
  ColorReference::Gamma(expected.data(), image.width, image.height, 0.4545);
  ConsoleCapture quiet;
  ApplyGamma(image.samples.data(), image.width, image.height, 0.4545);
  ASSERT_EQ(image.samples, expected);
}

// The lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(Cases, WhiteBalanceFrame,
                         testing::Values(FrameCase{"Frame14Bit", 300, 200, 0, 16383},
                                         FrameCase{"DarkFrame", 301, 199, 0, 3000},
                                         FrameCase{"BlackWhiteDensest", 120, 80, 12000, 16858},
                                         FrameCase{"SmallerThanTheMargins", 19, 7, 100, 16000}),
                         [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

}  // namespace
