// The joint optimiser on constructed profiles (gap scores and brightness made column by column, so that every
// estimate is known exactly) and on an in-memory film strip through the real profile and analyser.
#include "frame_detection/joint_optimizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame_detection/column_profile.h"
#include "frame_detection/frame_analyzer.h"
#include "tests/frame_detection/film_strip.h"
#include "tests/frame_detection/log_capture.h"

namespace FrameDetectTest {
namespace {

using namespace FrameDetect;
using Gaps = std::vector<GapRegion>;

// A strip too narrow for edge templates: the optimiser reads no pixels.
const FunctionStrip kNoPixels(1, 100, [](int, int, int) -> uint16_t { return 0; });

struct Constructed {
  ProfileData profile;
  std::vector<double> scores;
  DminCalibration dmin;
};

// n columns; every gap scores its peak on all its columns and is bright film base, the frames are darker with a
// little texture (or, with flat, the brightness is the same everywhere and has no period).
Constructed Construct(int n, const Gaps& gaps, bool flat = false) {
  Constructed roll{ProfileData(static_cast<size_t>(n)), std::vector<double>(static_cast<size_t>(n), 0.02), {}};
  uint32_t texture = 12345;
  for (int x = 0; x < n; ++x) {
    texture = texture * 1664525u + 1013904223u;
    roll.profile.meanBrightness[x] = flat ? 8000 : 5000 + static_cast<double>(texture >> 22);
  }
  for (const GapRegion& gap : gaps) {
    for (int x = gap.Start; x < gap.End; ++x) {
      roll.scores[x] = gap.Peak;
      if (!flat) roll.profile.meanBrightness[x] = 12000;
    }
  }
  return roll;
}

// count gaps of width columns, the first ending at firstEnd, one pitch apart.
Gaps Regular(int count, int pitch, int width = 200, int firstEnd = 1000) {
  Gaps gaps;
  for (int k = 0; k < count; ++k) gaps.push_back(Gap(firstEnd + k * pitch - width, firstEnd + k * pitch));
  return gaps;
}

OptimizationResult Optimize(const Constructed& roll, LogCapture& log, const FramePipelineConfig& config = {}) {
  const int n = static_cast<int>(roll.profile.ColumnCount());
  return JointOptimizer::JointOptimize(roll.profile, roll.dmin, roll.scores, n, kNoPixels, config, log.Callback());
}

TEST(JointOptimize, NoGapsNoFramesAndTheDefaultPitch) {
  const Constructed roll = Construct(20000, {}, true);
  LogCapture log;
  const OptimizationResult result = Optimize(roll, log);
  EXPECT_TRUE(result.Gaps.empty());
  EXPECT_TRUE(result.Frames.empty());
  EXPECT_EQ(result.Pitch, 3000);
  EXPECT_EQ(result.CameraType, CameraType::Standard);
  EXPECT_EQ(result.Cost, 0);
  EXPECT_EQ(result.Mask.MaskWidth, 0);
  EXPECT_FALSE(result.EndTemplate || result.StartTemplate);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "Joint optimizer: strip=20000 trailerStart=20000", "Gap regions: 0",
                           "MaskWidthEstimator: <2 gap regions — no estimate",
                           "Mask fingerprint (fallback): MaskWidth=0 gap=0 pitch=0 conf=0.00 "
                           "samples=0",
                           "PitchModel: <2 spacings — constant pitch=3000", "Pitch model: Pitch = 3000.0 (constant)",
                           "EdgeTemplates2D: strip too short for banding", "Running AnchorSolve...",
                           "AnchorSolve: maskWidth=0 gapWidth=200 pitch=200",
                           "  Gap-derived anchors: 0 (from 0 gaps, maxWidth=600)", "  No anchors found — cannot solve",
                           "Running StrideGrid...", "Result: 0 frames, pitch=3000 (Standard)"}));
}

struct BoundaryCase {
  int pitch;
  CameraType camera;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.pitch; }

class CameraTypeBoundary : public testing::TestWithParam<BoundaryCase> {};

// Gaps exactly 200 wide and one pitch apart give that pitch exactly: mask width from the content between gaps,
// gap from their cores. The autocorrelation agrees within 10 % and changes nothing.
TEST_P(CameraTypeBoundary, FromTheFinalPitch) {
  const BoundaryCase& c = GetParam();
  const int count = 8;
  const int n = 1000 + count * c.pitch + 1000;
  const Constructed roll = Construct(n, Regular(count, c.pitch));
  LogCapture log;
  const OptimizationResult result = Optimize(roll, log);
  EXPECT_EQ(result.Pitch, c.pitch) << log.All();
  EXPECT_EQ(result.CameraType, c.camera);
  EXPECT_EQ(result.Mask.MaskWidth, c.pitch - 200);
  EXPECT_EQ(result.Mask.Gap, 200);
  EXPECT_EQ(result.Mask.Pitch, c.pitch);
  EXPECT_EQ(result.Mask.Confidence, 1.0);
  EXPECT_EQ(result.PitchCurve.Degree, 0);
  EXPECT_EQ(result.PitchCurve.Intercept, c.pitch);
  EXPECT_EQ(result.Gaps.size(), static_cast<size_t>(count));
  EXPECT_EQ(log.Find("Pitch disagreement"), "");
  EXPECT_EQ(log.Find("Mask fingerprint"), "Mask fingerprint (gap-boundary): width=" + std::to_string(c.pitch - 200) +
                                              " gap=200 pitch=" + std::to_string(c.pitch) + " conf=1.00 (core-width)");
  EXPECT_EQ(log.lines.back(), "Result: " + std::to_string(result.Frames.size()) +
                                  " frames, pitch=" + std::to_string(c.pitch) + " (" + CameraTypeName(c.camera) + ")");
  // A frame starts at every gap end, another before the first gap where the leader allows one.
  ASSERT_GE(result.Frames.size(), static_cast<size_t>(count - 1));
  for (int k = 0; k + 1 < count; ++k) {
    bool found = false;
    for (const Frame& frame : result.Frames)
      found |= frame.Left == 1000 + k * c.pitch && frame.Width() == c.pitch - 200;
    EXPECT_TRUE(found) << "no frame at " << 1000 + k * c.pitch;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, CameraTypeBoundary,
    testing::Values(BoundaryCase{1799, CameraType::HalfFrame}, BoundaryCase{1800, CameraType::Standard},
                    BoundaryCase{4500, CameraType::Standard}, BoundaryCase{4501, CameraType::Panoramic}),
    [](const testing::TestParamInfo<BoundaryCase>& info) { return std::to_string(info.param.pitch); });

// Every other gap too weak for the strong threshold: no two strong gaps are neighbours, so the mask comes from the
// gap spacing, whose fundamental is half the pitch; the autocorrelation of the brightness restores the pitch.
TEST(JointOptimize, EveryOtherGapWeakenedEndsWithTheTruePitch) {
  Gaps gaps = Regular(9, 3000);
  for (size_t k = 1; k < gaps.size(); k += 2) gaps[k].Peak = 0.85;
  const Constructed roll = Construct(30000, gaps);
  FramePipelineConfig config;
  config.StrongGapThreshold = 0.9;
  LogCapture log;
  const OptimizationResult result = Optimize(roll, log, config);
  EXPECT_TRUE(log.Has("GapBoundary maskWidth: only 0 samples — need >=3")) << log.All();
  EXPECT_TRUE(log.Has("Mask fingerprint (fallback): MaskWidth=1300 gap=200 pitch=1500 conf=0.70 samples=8"));
  EXPECT_TRUE(log.Has("Pitch disagreement: gap-based=1500 acf=3000"));
  EXPECT_NE(log.Find("  Comb scores: gap="), "");
  EXPECT_TRUE(log.Has("  Half-pitch detected (ratio=2.00) — adopting ACF"));
  EXPECT_TRUE(log.Has("  → Adopted ACF pitch: 3000 (width=2800 gap=200 conf=0.70)"));
  // The strong gaps alone lie two pitches apart; that must not double the pitch again.
  EXPECT_TRUE(log.Has("Gap pitch filter: pitch=6000 cluster=4/10"));
  EXPECT_EQ(log.Find("Half-pitch corrected"), "");
  EXPECT_EQ(result.Pitch, 3000) << log.All();
  EXPECT_EQ(result.CameraType, CameraType::Standard);
  EXPECT_EQ(result.Mask.MaskWidth, 2800) << log.All();
  EXPECT_EQ(result.Mask.Pitch, 3000);
  EXPECT_EQ(log.lines.back(), "Result: " + std::to_string(result.Frames.size()) + " frames, pitch=3000 (Standard)");
}

// A gap-based pitch 1 % short (the saturated cores are narrower than the gaps) and a brightness that repeats every
// two frames (alternate frames light and dark): the autocorrelation finds twice the pitch. Folded at the short
// pitch the gap scores smear over the roll, so they are compared with the fold at half the autocorrelation pitch,
// and the pitch is not doubled.
TEST(JointOptimize, AnAutocorrelationAtTwiceThePitchIsNotAdopted) {
  const Gaps gaps = Regular(36, 3000, 230);
  Constructed roll = Construct(3000 * 37, gaps);
  for (const GapRegion& gap : gaps) {
    for (int x = gap.Start; x < gap.End; ++x) {
      const int inside = std::min(x - gap.Start, gap.End - 1 - x);
      roll.scores[x] = inside < 15 ? 0.8 : 0.95;  // enter at 0.8; the core (>= 0.85) is 30 columns narrower
    }
  }
  for (int x = 0; x < 3000 * 37; ++x) {
    if (roll.scores[x] < 0.5 && (x / 3000) % 2 == 1) roll.profile.meanBrightness[x] += 3000;
  }
  LogCapture log;
  const OptimizationResult result = Optimize(roll, log);
  ASSERT_TRUE(log.Has("Pitch disagreement: gap-based=2970 acf=6000")) << log.All();
  EXPECT_TRUE(log.Has("  Half-pitch detected (ratio=2.02) — adopting ACF"));
  EXPECT_EQ(log.Find("  → Adopted"), "");
  EXPECT_EQ(result.Pitch, 2970);
  EXPECT_EQ(result.CameraType, CameraType::Standard);
}

// Three gaps one pitch apart: too few for the gap-boundary width, so the spacing estimate halves the pitch; the
// brightness has no period, so only the gap filter's pitch can correct it.
TEST(JointOptimize, HalfPitchCorrectedByTheGapFilter) {
  const Constructed roll = Construct(12000, Regular(3, 3000, 200, 3000), true);
  LogCapture log;
  const OptimizationResult result = Optimize(roll, log);
  EXPECT_TRUE(log.Has("Mask fingerprint (fallback): MaskWidth=1300 gap=200 pitch=1500 conf=0.33 samples=2"))
      << log.All();
  EXPECT_EQ(log.Find("Pitch disagreement"), "");
  EXPECT_TRUE(log.Has("Half-pitch corrected by gap filter: pitch 3000 (width=2800 gap=200 conf=0.60)")) << log.All();
  EXPECT_EQ(result.Pitch, 3000);
  EXPECT_EQ(result.Mask.Confidence, 0.6);
  EXPECT_EQ(result.Frames.size(), 4u) << log.All();
}

// Cores much narrower than their regions (soft gaps): the gap width comes from the regions.
TEST(JointOptimize, SoftGapsTakeTheirRegionWidth) {
  Gaps gaps = Regular(8, 3000, 240);
  Constructed roll = Construct(26000, gaps);
  for (const GapRegion& gap : gaps) {
    for (int x = gap.Start; x < gap.End; ++x) roll.scores[x] = x - gap.Start >= 90 && x - gap.Start < 150 ? 0.95 : 0.7;
    roll.scores[gap.Start] = 0.82;  // the run starts at the gap's first column, below the core threshold
  }
  LogCapture log;
  const OptimizationResult result = Optimize(roll, log);
  EXPECT_TRUE(log.Has("Gap core (60px) much smaller than gap region (240px) — using region widths")) << log.All();
  EXPECT_EQ(result.Mask.Gap, 240);
  EXPECT_EQ(result.Pitch, 3000);
}

// One gap: no mask estimate. The anchor it gives cannot place frames of no width; the result has no frames (so
// that the detector falls back on its brightness search) and the default pitch.
TEST(JointOptimize, OneGapGivesNoFrames) {
  const Constructed roll = Construct(9000, {Gap(4400, 4600)});
  LogCapture log;
  const OptimizationResult result = Optimize(roll, log);
  EXPECT_TRUE(result.Frames.empty()) << log.All();
  EXPECT_EQ(result.Gaps.size(), 1u);
  EXPECT_EQ(result.Pitch, 3000);
  EXPECT_EQ(result.CameraType, CameraType::Standard);
  EXPECT_TRUE(log.Has("  No mask width — cannot solve"));
}

TEST(JointOptimize, GapScoresMustCoverTheProfile) {
  Constructed roll = Construct(5000, {});
  roll.scores.pop_back();
  LogCapture log;
  EXPECT_THROW(Optimize(roll, log), std::invalid_argument);
}

// Through the real stages: profile, calibration and gap scores of a colour-negative analyser on a film strip, then
// the optimiser with its edge templates from the strip's pixels.
TEST(JointOptimize, OnAFilmStrip) {
  FilmStripSpec spec;
  spec.frames = 7;
  spec.width = spec.firstLeft + spec.frames * spec.pitch + 800;
  spec.weave = 3;
  const FunctionStrip strip = MakeFilmStrip(spec);
  const auto analyzer = IFrameAnalyzer::Create(1);
  ProfileData profile = ColumnProfile::Extract(strip, false);
  DminCalibration dmin = analyzer->CalibrateDmin(profile);
  ColumnProfile::ComputeMaskDistance(profile, dmin);
  analyzer->ComputeVarianceFloor(profile, dmin);
  const int n = static_cast<int>(profile.ColumnCount());
  const int trailer = analyzer->FindTrailerStart(profile, dmin);
  const std::vector<double> scores = analyzer->ComputeGapScores(profile, dmin, 0, n);
  LogCapture log;
  const OptimizationResult result =
      JointOptimizer::JointOptimize(profile, dmin, scores, trailer, strip, analyzer->Config(), log.Callback());
  EXPECT_EQ(result.Pitch, spec.pitch) << log.All();
  EXPECT_EQ(result.Mask.MaskWidth, spec.maskWidth);
  EXPECT_EQ(result.TrailerStart, trailer);
  EXPECT_EQ(result.LeaderEnd, dmin.LeaderEnd);
  ASSERT_TRUE(result.EndTemplate && result.StartTemplate);
  EXPECT_TRUE(log.Has("EdgeTemplates2D: built from 6 gaps, 40×100×3 = 12000 values, bandHeight=1px")) << log.All();
  ASSERT_EQ(result.Frames.size(), static_cast<size_t>(spec.frames)) << log.All();
  for (int k = 0; k < spec.frames; ++k) EXPECT_EQ(result.Frames[k].Left, FrameLefts(spec)[k]);
}

}  // namespace
}  // namespace FrameDetectTest
