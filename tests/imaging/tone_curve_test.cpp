#include "imaging/tone_curve.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "tests/imaging/color_reference.h"
#include "tests/imaging/planar_image.h"
#include "tests/support/console_capture.h"

namespace {

using TestSupport::ConsoleCapture;

using namespace ColorCorrection;

TEST(ApplyToneCurve, AllBelowThePivotKeepsGainOneAbove) {
  // Low side spread 100 (values 1000 and 1200): gain min(190 / 100, 1.33333). No sample at or above the pivot: the
  // high side takes its target spread 270 and so gain 1.
  PlanarImage image(10, 10);
  for (size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = i % 2 ? 1000 : 1200;
  ConsoleCapture log;
  ApplyToneCurve(image.samples.data(), 10, 10);
  ASSERT_EQ(log.Lines().size(), 4u);
  EXPECT_EQ(log.Lines()[0], "[COLOR] ToneCurve[R]: sigma=(100.0,270.0) gains=(1.333,1.000)");
  EXPECT_EQ(log.Lines()[2], "[COLOR] ToneCurve[B]: sigma=(100.0,270.0) gains=(1.333,1.000)");
  EXPECT_EQ(log.Lines()[3], "[COLOR] Tone curve applied to 100 pixels (10x10)");
  // Away from the kink the smoothed curve is the straight line 1550 + (v - 1550) x 1.33333.
  EXPECT_NEAR(image.samples[1], 817, 1);  // 1000
  EXPECT_NEAR(image.samples[0], 1083, 1);  // 1200
}

TEST(ApplyToneCurve, WideSpreadIsCompressedToTheSmallestGain) {
  // High side of 2000 and 16000: spread 7000, 270 / 7000 < 0.3, so the gain is raised to 0.3.
  std::vector<uint16_t> plane{2000, 16000, 2000, 16000};
  ConsoleCapture log;
  ApplyToneCurvePlane(plane.data(), 4, 1550, 1.33333, 2.0, 190.0, 270.0, 4.0, 0.3, "G");
  EXPECT_EQ(log.Lines().back(), "[COLOR] ToneCurve[G]: sigma=(190.0,7000.0) gains=(1.000,0.300)");
  EXPECT_EQ(plane[0], 1685);  // 1550 + 450 x 0.3
  EXPECT_EQ(plane[1], 5885);  // 1550 + 14450 x 0.3
}

TEST(SmoothCurve, NeverDecreasesAcrossAKink) {
  // Two slopes meeting at the pivot, the upper one steep and then clamped: smoothing must stay monotone.
  std::array<uint16_t, kToneCurveLength> curve;
  for (int i = 0; i < kToneCurveLength; ++i) {
    const double v = i <= 1550 ? 1550 + (i - 1550) * 0.3 : 1550 + (i - 1550) * 2.0;
    curve[i] = static_cast<uint16_t>(v > 16383 ? 16383 : v);
  }
  SmoothCurve(curve.data(), kToneCurveLength, 4.0);
  for (int i = 1; i < kToneCurveLength; ++i) ASSERT_LE(curve[i - 1], curve[i]) << "at " << i;
  EXPECT_EQ(curve[kToneCurveLength - 1], 16383);
}

TEST(SmoothCurve, TinySigmaLeavesTheCurveAlone) {
  std::array<uint16_t, 8> curve{9, 1, 8, 2, 7, 3, 6, 4};
  const std::array<uint16_t, 8> original = curve;
  SmoothCurve(curve.data(), 8, 0.1);  // radius 0
  EXPECT_EQ(curve, original);
}

TEST(ApplyToneCurve, MatchesTheReferenceOnSceneFrames) {
  for (const auto& [low, high] : {std::pair{0, 16383}, std::pair{800, 3000}, std::pair{1500, 16858}}) {
    PlanarImage image = MakeSceneImage(211, 97, low, high, 5);
    std::vector<uint16_t> expected = image.samples;
    ColorReference::ToneCurve(expected.data(), image.width, image.height);
    ConsoleCapture quiet;
    ApplyToneCurve(image.samples.data(), image.width, image.height);
    ASSERT_EQ(image.samples, expected) << low << ".." << high;
  }
}

}  // namespace
