// The mask fingerprint estimators, the pitch model and the edge-pair search, with the worked examples of their
// definitions; the pitch fits against numpy's polyfit.
#include "frame_detection/mask_width_estimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame_detection/number_text.h"
#include "tests/frame_detection/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiff_fixture.h"

namespace FrameDetectTest {

using namespace TestSupport;
namespace {

using namespace FrameDetect;

// Gaps of gapWidth columns with the given content widths between neighbours.
std::vector<GapRegion> GapsAround(const std::vector<int>& contents, int gapWidth = 200, double peak = 0.95) {
  std::vector<GapRegion> gaps{Gap(1000, 1000 + gapWidth, peak)};
  for (int content : contents) {
    const int start = gaps.back().End + content;
    gaps.push_back(Gap(start, start + gapWidth, peak));
  }
  return gaps;
}

struct BoundaryCase {
  const char* name;
  std::vector<int> contents;
  int minSamples;
  int expected;
  const char* log;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

class GapBoundaryWidth : public testing::TestWithParam<BoundaryCase> {};

TEST_P(GapBoundaryWidth, MedianOfTheInlyingContentWidths) {
  const BoundaryCase& c = GetParam();
  FramePipelineConfig config;
  config.MinWidthSamples = c.minSamples;
  LogCapture log;
  EXPECT_EQ(MaskWidthEstimator::GapBoundaryWidth(GapsAround(c.contents), 500, config, log.Callback()), c.expected);
  EXPECT_EQ(log.All(), std::string(c.log) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GapBoundaryWidth,
    testing::Values(
        BoundaryCase{"OutlierDropped",
                     {2800, 2800, 2810, 3500},
                     3,
                     2800,
                     "GapBoundary maskWidth: 2800px (median of 3/4 content widths, MAD=10)"},
        BoundaryCase{"EqualWidthsHaveMadOne",
                     {2800, 2800, 2800},
                     3,
                     2800,
                     "GapBoundary maskWidth: 2800px (median of 3/3 content widths, MAD=1)"},
        BoundaryCase{"ContentOf500And10000IsNoSample",
                     {500, 2790, 2800, 2810, 10000},
                     3,
                     2800,
                     "GapBoundary maskWidth: 2800px (median of 3/3 content widths, MAD=10)"},
        BoundaryCase{"ContentOf501And9999IsASample",
                     {501, 2800, 2800, 2800, 9999},
                     3,
                     2800,
                     "GapBoundary maskWidth: 2800px (median of 3/5 content widths, MAD=1)"},
        BoundaryCase{"TooFewSamples", {2800, 2800}, 3, 0, "GapBoundary maskWidth: only 2 samples — need >=3"},
        BoundaryCase{"OneSampleWhereOneIsEnough",
                     {2750},
                     1,
                     2750,
                     "GapBoundary maskWidth: 2750px (median of 1 content widths, no MAD)"},
        BoundaryCase{"TwoSamplesTakeTheUpperMiddle",
                     {2700, 2900},
                     1,
                     2900,
                     "GapBoundary maskWidth: 2900px (median of 2 content widths, no MAD)"},
        BoundaryCase{"NoSampleEvenWhereNoneIsAsked", {400}, 0, 0, "GapBoundary maskWidth: only 0 samples — need >=0"}),
    [](const testing::TestParamInfo<BoundaryCase>& info) { return std::string(info.param.name); });

TEST(GapBoundaryWidthPairs, OnlyNeighboursThatAreBothStrongAndNarrow) {
  LogCapture log;
  EXPECT_EQ(MaskWidthEstimator::GapBoundaryWidth(std::vector<GapRegion>{GapAt(1000)}, 500, FramePipelineConfig(),
                                                 log.Callback()),
            0);
  EXPECT_TRUE(log.lines.empty());  // fewer than two gaps: no line

  std::vector<GapRegion> gaps = GapsAround({2800, 2800, 2800, 2800});
  gaps[1].Peak = 0.49;  // weak: its two pairs give no width
  EXPECT_EQ(MaskWidthEstimator::GapBoundaryWidth(gaps, 500, FramePipelineConfig(), log.Callback()), 0);
  EXPECT_EQ(log.lines.back(), "GapBoundary maskWidth: only 2 samples — need >=3");
  gaps[1].Peak = 0.5;                 // at the threshold counts
  gaps[3].End = gaps[3].Start + 501;  // wider than the largest gap width
  EXPECT_EQ(MaskWidthEstimator::GapBoundaryWidth(gaps, 500, FramePipelineConfig(), log.Callback()), 0);
  gaps[3].End = gaps[3].Start + 500;
  EXPECT_EQ(MaskWidthEstimator::GapBoundaryWidth(gaps, 500, FramePipelineConfig(), log.Callback()), 2800);
}

struct SpacingCase {
  const char* name;
  std::vector<GapRegion> gaps;
  MaskWidthResult expected;
  const char* lastLine;
};

void PrintTo(const SpacingCase& c, std::ostream* os) { *os << c.name; }

class EstimateFromSpacing : public testing::TestWithParam<SpacingCase> {};

TEST_P(EstimateFromSpacing, PitchFromTheFundamentalOfTheGapSpacing) {
  const SpacingCase& c = GetParam();
  LogCapture log;
  const MaskWidthResult result = MaskWidthEstimator::EstimateFromSpacing(c.gaps, log.Callback());
  EXPECT_EQ(result.MaskWidth, c.expected.MaskWidth);
  EXPECT_EQ(result.Gap, c.expected.Gap);
  EXPECT_EQ(result.Pitch, c.expected.Pitch);
  EXPECT_DOUBLE_EQ(result.Confidence, c.expected.Confidence);
  EXPECT_EQ(result.Samples, c.expected.Samples);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(), c.lastLine);
  if (c.gaps.size() >= 2) {
    EXPECT_EQ(log.lines.front(), "MaskWidthEstimator: only 0 NCC samples, falling back to gap spacing");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EstimateFromSpacing,
    testing::Values(
        // Spacings 3000, 3000, 6000: the smallest is halved to 1500 and every spacing normalised to it.
        SpacingCase{"SmallestSpacingHalved",
                    {GapAt(1000), GapAt(4000), GapAt(7000), GapAt(13000)},
                    {1300, 200, 1500, 0.5, 3},
                    "MaskWidthEstimator (gap-spacing): width=1300 gap=200 pitch=1500 samples=3 conf=0.50"},
        // 12000 / 2 = 6000 lies above 5000; 12000 / 3 = 4000 is the fundamental.
        SpacingCase{"SmallestSpacing12000",
                    {GapAt(1000), GapAt(13000), GapAt(29000)},
                    {3800, 200, 4000, 2 / 6.0, 2},
                    "MaskWidthEstimator (gap-spacing): width=3800 gap=200 pitch=4000 samples=2 conf=0.33"},
        SpacingCase{"ConfidenceAtMost070",
                    {GapAt(1000), GapAt(4000), GapAt(7000), GapAt(10000), GapAt(13000), GapAt(16000), GapAt(19000),
                     GapAt(22000)},
                    {1300, 200, 1500, 0.7, 7},
                    "MaskWidthEstimator (gap-spacing): width=1300 gap=200 pitch=1500 samples=7 conf=0.70"},
        // Peaks of exactly 0.5 give spacings but no gap width: the gap is a tenth of the pitch.
        SpacingCase{"NoWidthAbovePeak05",
                    {GapAt(1000, 200, 0.5), GapAt(4000, 200, 0.5), GapAt(7000, 200, 0.5)},
                    {1350, 150, 1500, 2 / 6.0, 2},
                    "MaskWidthEstimator (gap-spacing): width=1350 gap=150 pitch=1500 samples=2 conf=0.33"},
        // A leader region from column 0 has its centre where the scan began, not between frames: only 5800 ->
        // 21400 is a spacing, 15600 / 4 = 3900. Counted from the leader, 5500 halved gave frames of 2550 columns.
        SpacingCase{"TheLeaderAtTheStripsStartGivesNoSpacing",
                    {Gap(0, 600), GapAt(5800), GapAt(21400)},
                    {3700, 200, 3900, 1 / 6.0, 1},
                    "MaskWidthEstimator (gap-spacing): width=3700 gap=200 pitch=3900 samples=1 conf=0.17"},
        // A short roll's regions: the leader from column 0, the film base around a blank frame, three gaps between
        // frames and the trailer. Only the three are narrower than half the pitch of 1494 and can lie between two
        // frames (median 133); the median of all six strong regions was the leader's 997, and the mask 497.
        SpacingCase{"OnlyGapsBetweenFramesGiveTheGapWidth",
                    {Gap(0, 997, 0.941), Gap(6616, 9677, 0.941), Gap(12511, 12664, 0.94), Gap(15502, 15635, 0.934),
                     Gap(18492, 18620, 0.933), Gap(21489, 22487, 0.941)},
                    {1361, 133, 1494, 4 / 6.0, 4},
                    "MaskWidthEstimator (gap-spacing): width=1361 gap=133 pitch=1494 samples=4 conf=0.67"},
        SpacingCase{"FewerThanTwoGaps", {GapAt(1000)}, {}, "MaskWidthEstimator: <2 gap regions — no estimate"},
        SpacingCase{"NoSpacingAbove200",
                    {GapAt(1000, 50), GapAt(1200, 50)},
                    {},
                    "MaskWidthEstimator: no consistent gap spacings"},
        SpacingCase{"WeakGapsGiveNoSpacing",
                    {GapAt(1000, 200, 0.49), GapAt(4000, 200, 0.49)},
                    {},
                    "MaskWidthEstimator: no consistent gap spacings"}),
    [](const testing::TestParamInfo<SpacingCase>& info) { return std::string(info.param.name); });

// Gaps 200 wide and strong, centred on the given columns.
std::vector<GapRegion> GapsAt(const std::vector<int>& centres) {
  std::vector<GapRegion> gaps;
  for (int c : centres) gaps.push_back(GapAt(c));
  return gaps;
}

// Centres whose neighbouring spacings follow pitch(midpoint), starting at 1000.
std::vector<int> CentresFollowing(int count, double (*pitch)(double)) {
  std::vector<int> centres{1000};
  for (int i = 1; i < count; ++i) {
    double p = pitch(centres.back());
    for (int k = 0; k < 3; ++k) p = pitch(centres.back() + p / 2);  // the spacing is sampled at its midpoint
    centres.push_back(centres.back() + static_cast<int>(std::lround(p)));
  }
  return centres;
}

TEST(FitPitchModel, ConstantWithoutTwoSpacings) {
  LogCapture log;
  const PitchModel one = MaskWidthEstimator::FitPitchModel(GapsAt({1000, 3950}), {}, log.Callback());
  EXPECT_EQ(one.Degree, 0);
  EXPECT_EQ(one.Evaluate(123456), 2950);
  EXPECT_EQ(log.lines.back(), "PitchModel: <2 spacings — constant pitch=2950");
  const PitchModel none = MaskWidthEstimator::FitPitchModel(std::vector<GapRegion>(), {}, log.Callback());
  EXPECT_EQ(none.Evaluate(0), 3000);
  EXPECT_EQ(log.lines.back(), "PitchModel: <2 spacings — constant pitch=3000");
  // Wide, weak or close gaps give no sample.
  std::vector<GapRegion> gaps = GapsAt({1000, 4000, 7000, 10000, 13000});
  gaps[1].End = gaps[1].Start + 501;
  gaps[3].Peak = 0.49;  // skipped: 7000 and 13000 become neighbours 6000 apart
  gaps.push_back(GapAt(14199));
  EXPECT_EQ(MaskWidthEstimator::FitPitchModel(gaps, {}, log.Callback()).Evaluate(0), 6000);
  EXPECT_EQ(log.lines.back(), "PitchModel: <2 spacings — constant pitch=6000");
}

// A lone spacing over missed gaps is k pitches like any other: taken as it is, the grid's pitch would be three
// frames and the grid would keep one frame of the roll.
TEST(FitPitchModel, ALoneSpacingCountsAsWholePitchesOfTheMask) {
  LogCapture log;
  MaskWidthResult mask;
  mask.Pitch = 3900;
  const PitchModel model = MaskWidthEstimator::FitPitchModel(GapsAt({5800, 21400}), mask, log.Callback());
  EXPECT_EQ(model.Degree, 0);
  EXPECT_EQ(model.Evaluate(0), 3900);
  EXPECT_EQ(log.lines.back(), "PitchModel: <2 spacings — constant pitch=3900");
  mask.Pitch = 5300;  // a panoramic pitch: 15600 is three of them
  EXPECT_EQ(MaskWidthEstimator::FitPitchModel(GapsAt({5800, 21400}), mask, log.Callback()).Evaluate(0), 5200);
}

TEST(FitPitchModel, SpacingsOverMissedGapsCountAsWholePitches) {
  LogCapture log;
  MaskWidthResult mask;
  mask.Pitch = 3000;
  // Spacings 3000, 6000 (a missed gap), 3010: all normalised near 3000, too few for a line.
  const PitchModel model = MaskWidthEstimator::FitPitchModel(GapsAt({1000, 4000, 10000, 13010}), mask, log.Callback());
  EXPECT_EQ(model.Degree, 0);
  EXPECT_EQ(model.Evaluate(0), 3000);  // median of 3000, 3000, 3010
  EXPECT_EQ(log.lines.back(), "PitchModel: constant pitch=3000 (3 samples, RSS=100)");
  // Without a mask pitch the smallest spacing is the nominal, reduced below 5000: 12000 / 3 = 4000.
  const PitchModel wide = MaskWidthEstimator::FitPitchModel(GapsAt({1000, 13000, 25000}), {}, log.Callback());
  EXPECT_EQ(wide.Evaluate(0), 4000);
}

// A panoramic camera's measured pitch is the nominal as it is: halving it (as a smallest spacing above 5000 is
// halved) would lay the stride grid at half the pitch.
TEST(FitPitchModel, APanoramicMaskPitchIsNotHalved) {
  MaskWidthResult mask;
  mask.Pitch = 5400;
  LogCapture log;
  const PitchModel model =
      MaskWidthEstimator::FitPitchModel(GapsAt({1000, 6400, 11800, 17210, 22610}), mask, log.Callback());
  EXPECT_EQ(model.Degree, 0);
  EXPECT_EQ(model.Evaluate(0), 5400);
  EXPECT_EQ(log.lines.back(), "PitchModel: constant pitch=5400 (4 samples, RSS=100)");
}

TEST(FitPitchModel, ThreeSamplesNeverLinearFiveNeverQuadratic) {
  LogCapture log;
  const PitchModel three = MaskWidthEstimator::FitPitchModel(GapsAt({1000, 3000, 5500, 8500}), {}, log.Callback());
  EXPECT_EQ(three.Degree, 0);
  const PitchModel five = MaskWidthEstimator::FitPitchModel(
      GapsAt(CentresFollowing(6, [](double x) { return 2000 + 0.02 * x + 2e-6 * x * x; })), {}, log.Callback());
  EXPECT_EQ(five.Degree, 1) << log.All();
}

// numpy.polyfit of the same samples: the fit's coefficients, highest degree first.
std::vector<double> NumpyPolyfit(const std::vector<double>& x, const std::vector<double>& y, int degree) {
  const char* python = std::getenv("PYTHON3");
  if (!(python && *python)) throw std::runtime_error("PYTHON3 must name a python3 with numpy");
  TempFolder folder("polyfit");
  const std::string input = folder.File("samples.txt");
  {
    std::ofstream out(input);
    out.precision(17);
    for (size_t i = 0; i < x.size(); ++i) out << x[i] << " " << y[i] << "\n";
  }
  const std::string output = folder.File("fit.txt");
  const std::string command = std::string(python) +
                              " -c \"import sys, numpy as np; d = np.loadtxt(sys.argv[1]); "
                              "np.savetxt(sys.argv[2], np.polyfit(d[:, 0], d[:, 1], " +
                              std::to_string(degree) + "), fmt='%.17g')\" " + input + " " + output;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  std::ifstream in(output);
  std::vector<double> coefficients;
  for (double v; in >> v;) coefficients.push_back(v);
  return coefficients;
}

// The samples the model is fitted to: spacing midpoints and spacings of neighbouring gaps.
void Samples(const std::vector<int>& centres, std::vector<double>& x, std::vector<double>& y) {
  for (size_t i = 1; i < centres.size(); ++i) {
    x.push_back((centres[i - 1] + centres[i]) * 0.5);
    y.push_back(centres[i] - centres[i - 1]);
  }
}

TEST(FitPitchModel, LinearDriftAgreesWithNumpy) {
  // A linear drift with a little jitter (the centres are whole columns).
  const std::vector<int> centres = CentresFollowing(12, [](double x) { return 3000 + 0.01 * x; });
  LogCapture log;
  const PitchModel model = MaskWidthEstimator::FitPitchModel(GapsAt(centres), {}, log.Callback());
  ASSERT_EQ(model.Degree, 1) << log.All();
  std::vector<double> x, y;
  Samples(centres, x, y);
  const std::vector<double> numpy = NumpyPolyfit(x, y, 1);
  ASSERT_EQ(numpy.size(), 2u);
  EXPECT_NEAR(model.Slope, numpy[0], 1e-9 * std::fabs(numpy[0]));
  EXPECT_NEAR(model.Intercept, numpy[1], 1e-9 * numpy[1]);
  EXPECT_EQ(model.Curvature, 0);
  EXPECT_EQ(log.lines.back().rfind("PitchModel: linear pitch(x) = " + FixedText(model.Intercept, 1) + " + " +
                                       FixedText(model.Slope, 4) + "*x (RSS linear=",
                                   0),
            0u)
      << log.lines.back();
  EXPECT_EQ(model.ToString(), "Pitch(x) = " + FixedText(model.Intercept, 1) + " + " + FixedText(model.Slope, 4) + "*x");
}

TEST(FitPitchModel, QuadraticDriftAgreesWithNumpy) {
  const std::vector<int> centres = CentresFollowing(14, [](double x) { return 3000 - 0.01 * x + 4e-7 * x * x; });
  LogCapture log;
  const PitchModel model = MaskWidthEstimator::FitPitchModel(GapsAt(centres), {}, log.Callback());
  ASSERT_EQ(model.Degree, 2) << log.All();
  std::vector<double> x, y;
  Samples(centres, x, y);
  const std::vector<double> numpy = NumpyPolyfit(x, y, 2);
  ASSERT_EQ(numpy.size(), 3u);
  // Normal equations against numpy's QR: the same curve to well below a column, and close coefficients.
  for (double at : x) {
    const double ours = model.Intercept + model.Slope * at + model.Curvature * at * at;
    const double theirs = numpy[2] + numpy[1] * at + numpy[0] * at * at;
    EXPECT_NEAR(ours, theirs, 1e-6) << "at " << at;
  }
  EXPECT_NEAR(model.Curvature, numpy[0], 1e-6 * std::fabs(numpy[0]));
  EXPECT_NE(log.lines.back().find("*x² (RSS quad="), std::string::npos) << log.lines.back();
  EXPECT_NE(model.ToString().find(ScientificText(model.Curvature, 2) + "*x²"), std::string::npos);
}

TEST(PitchModel, TextFormsAndValue) {
  EXPECT_EQ(PitchModel::Constant(3000.04).ToString(), "Pitch = 3000.0 (constant)");
  EXPECT_EQ((PitchModel{2950.25, 0.00123, 0, 1}.ToString()), "Pitch(x) = 2950.2 + 0.0012*x");
  EXPECT_EQ((PitchModel{3000, -0.01, 1.25e-7, 2}.ToString()), "Pitch(x) = 3000.0 + -0.0100*x + 1.25E-007*x²");
  EXPECT_EQ((PitchModel{1, 2, 3, 7}.ToString()), "Pitch = 1.0 (constant)");
  EXPECT_DOUBLE_EQ((PitchModel{3000, 0.01, 1e-7, 2}.Evaluate(10000)), 3000 + 100 + 10);
}

TEST(MaskWidthResult, TextForm) {
  EXPECT_EQ((MaskWidthResult{2800, 200, 3000, 0.666, 4}.ToString()),
            "MaskWidth=2800 gap=200 pitch=3000 conf=0.67 samples=4");
  EXPECT_EQ(MaskWidthResult().ToString(), "MaskWidth=0 gap=0 pitch=0 conf=0.00 samples=0");
}

TEST(ScientificText, ThreeExponentDigits) {
  EXPECT_EQ(ScientificText(1.25e-7, 2), "1.25E-007");
  EXPECT_EQ(ScientificText(-7.7e-7, 2), "-7.70E-007");
  EXPECT_EQ(ScientificText(0, 2), "0.00E+000");
  EXPECT_EQ(ScientificText(6.02e23, 2), "6.02E+023");
  EXPECT_EQ(ScientificText(1e-300, 1), "1.0E-300");
}

TEST(BestEdgePair, BestWindowBetweenTwoEdgeProfiles) {
  std::vector<double> start(100, 0.0), end(100, 0.0);
  start[40] = 0.9;
  end[60] = 0.9;
  start[45] = 0.9;
  end[65] = 0.9;
  // Equal scores at 40 and 45: the lower column wins.
  EXPECT_EQ(MaskWidthEstimator::BestEdgePair(42, start, end, 20, 10, 0, 80), 40);
  end[65] = 1.0;
  EXPECT_EQ(MaskWidthEstimator::BestEdgePair(42, start, end, 20, 10, 0, 80), 45);
  // Outside the radius, or outside [lowest, highest], a column is not considered.
  EXPECT_EQ(MaskWidthEstimator::BestEdgePair(30, start, end, 20, 10, 0, 80), 40);
  EXPECT_EQ(MaskWidthEstimator::BestEdgePair(42, start, end, 20, 10, 0, 44), 40);
  // Negative scores count as 0; no considered column beats none: the first considered column wins.
  std::vector<double> negative(100, -1.0);
  EXPECT_EQ(MaskWidthEstimator::BestEdgePair(50, negative, negative, 20, 5, 0, 80), 45);
  // x + width must lie inside the arrays; with no column left the position stays, clamped.
  EXPECT_EQ(MaskWidthEstimator::BestEdgePair(95, start, end, 20, 3, 0, 200), 95);
  EXPECT_EQ(MaskWidthEstimator::BestEdgePair(95, start, end, 20, 3, 0, 90), 90);
}

TEST(BestEdgePair, WithoutScoresOnlyClamps) {
  const std::vector<double> scores(100, 1.0);
  EXPECT_EQ(MaskWidthEstimator::BestEdgePair(50, {}, scores, 20, 10, 0, 40), 40);
  EXPECT_EQ(MaskWidthEstimator::BestEdgePair(-5, scores, {}, 20, 10, 0, 40), 0);
  EXPECT_EQ(MaskWidthEstimator::BestEdgePair(30, scores, scores, 0, 10, 0, 40), 30);
  EXPECT_EQ(MaskWidthEstimator::BestEdgePair(30, {}, {}, 20, 10, 30, 30), 30);
}

TEST(BestEdgePair, InvertedBoundsAreAnError) {
  try {
    MaskWidthEstimator::BestEdgePair(50, {}, {}, 20, 10, 61, 60);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "BestEdgePair: lowest left edge 61 above highest 60");
  }
}

}  // namespace
}  // namespace FrameDetectTest
