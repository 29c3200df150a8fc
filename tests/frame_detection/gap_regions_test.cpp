// Gap regions, their saturated cores and the pitch-consistency filter, with the worked examples of their
// definitions and their exact log lines.
#include "frame_detection/gap_regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "frame_detection/dsp.h"
#include "frame_detection/profile_data.h"
#include "tests/frame_detection/log_capture.h"

namespace FrameDetectTest {
namespace {

using namespace FrameDetect;

TEST(FindGapRegions, HysteresisRunsOfTheMinimumWidth) {
  std::vector<double> scores(100, 0.1);
  for (int x = 10; x < 18; ++x) scores[x] = 0.6;  // 8 columns, the minimum
  scores[10] = 0.85;                              // opens at the enter threshold
  scores[14] = 0.9;
  for (int x = 40; x < 47; ++x) scores[x] = 0.95;  // 7 columns: too short
  for (int x = 60; x < 70; ++x) scores[x] = 0.7;   // never reaches the enter threshold
  for (int x = 90; x < 100; ++x) scores[x] = 0.8;  // open at the end of the range
  const std::vector<GapRegion> gaps = JointOptimizer::FindGapRegions(scores, 0, 100, FramePipelineConfig());
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].Start, 10);
  EXPECT_EQ(gaps[0].End, 18);
  EXPECT_EQ(gaps[0].Center, 14);
  EXPECT_EQ(gaps[0].Peak, 0.9);
  EXPECT_DOUBLE_EQ(gaps[0].MeanScore, (0.85 + 0.9 + 6 * 0.6) / 8);
  EXPECT_EQ(gaps[1].Start, 90);
  EXPECT_EQ(gaps[1].End, 100);
  // The reversal preset starts runs lower.
  EXPECT_EQ(JointOptimizer::FindGapRegions(scores, 0, 100, FramePipelineConfig::Reversal()).size(), 3u);
}

// A gap's edges lie in the middle of its ramps, whatever levels the hysteresis opens and closes a run at.
struct EdgeCase {
  const char* name;
  int smoothing;  // half-width of the box average over the step (0: none)
  int blur;       // columns of a linear ramp on each side of the step (0: a sharp step)
  bool reversal;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class GapEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(GapEdges, LieWhereTheScoreCrossesHalfThePeak) {
  const EdgeCase& c = GetParam();
  // One gap of score 0.92 over [300, 560) between pictures of score 0.02.
  std::vector<double> step(900, 0.02);
  for (int x = 0; x < 900; ++x) {
    const double width = 2.0 * c.blur + 1;  // a linear ramp centred on each edge
    const double rising = std::clamp((x - (300 - c.blur) + 0.5) / width, 0.0, 1.0);
    const double falling = std::clamp(((560 + c.blur) - x - 0.5) / width, 0.0, 1.0);
    step[x] = 0.02 + 0.9 * std::min(rising, falling);
  }
  const std::vector<double> scores = c.smoothing > 0 ? Dsp::MovingAverage(step, c.smoothing) : step;
  const FramePipelineConfig config = c.reversal ? FramePipelineConfig::Reversal() : FramePipelineConfig();
  const std::vector<GapRegion> gaps = JointOptimizer::FindGapRegions(scores, 0, 900, config);
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_NEAR(gaps[0].Start, 300, 1);
  EXPECT_NEAR(gaps[0].End, 560, 1);
  EXPECT_NEAR(gaps[0].Center, 430, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ramps, GapEdges,
    ::testing::Values(EdgeCase{"SlideScoreSmoothedOver41Columns", 20, 0, true},
                      EdgeCase{"SlideScoreOfABlurredEdgeSmoothed", 20, 3, true},
                      EdgeCase{"NegativeScoreOfABlurredEdge", 0, 6, false},
                      EdgeCase{"SharpStep", 0, 0, false}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

TEST(FindGapRegions, GapEdgesNeverReachIntoPictureTextureOrTheNextGap) {
  std::vector<double> scores(200, 0.05);
  for (int x = 50; x < 70; ++x) scores[x] = 0.9;
  for (int x = 40; x < 50; ++x) scores[x] = x % 2 == 0 ? 0.7 : 0.46;  // texture above half the peak
  for (int x = 70; x < 72; ++x) scores[x] = 0.6;                       // a falling ramp above the stay level,
  for (int x = 72; x < 79; ++x) scores[x] = 0.48;                      // below it and then flat
  scores[79] = 0.3;
  for (int x = 80; x < 100; ++x) scores[x] = 0.9;  // the next gap
  const std::vector<GapRegion> gaps = JointOptimizer::FindGapRegions(scores, 0, 200, FramePipelineConfig());
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].Start, 49);  // the texture's last column falls toward the gap, the one before it rises
  EXPECT_EQ(gaps[0].End, 73);    // the ramp's first column below the stay level; the flat part stays outside
  EXPECT_EQ(gaps[1].Start, 80);
  EXPECT_EQ(gaps[1].End, 100);
  EXPECT_DOUBLE_EQ(gaps[0].MeanScore, (0.46 + 20 * 0.9 + 2 * 0.6 + 0.48) / 24);
}

// A slide strip whose profiled rows reach into the perforation: wherever a hole falls on film base the column reads
// bright and textured and scores nothing, so the leader, a gap and a gap's end come out in pieces.
TEST(JoinAcrossHoles, SprocketHolesNoLongerBreakAGapIntoPieces) {
  constexpr int n = 8000;
  ProfileData profile(n);
  std::vector<double> scores(n, 0.02);
  const auto paint = [&](int from, int to, double brightness, double texture, double score) {
    for (int x = from; x < to; ++x) {
      profile.meanBrightness[static_cast<size_t>(x)] = brightness;
      profile.localVariance[static_cast<size_t>(x)] = texture;
      scores[static_cast<size_t>(x)] = score;
    }
  };
  paint(0, n, 20000, 8000, 0.02);                    // pictures
  for (const auto& [from, to] : {std::pair{0, 1000}, {3000, 3250}, {4000, 4200}, {6000, 6200}, {7000, 7300}}) {
    paint(from, to, 2500, 220, 0.92);               // film base: leader and gaps
  }
  for (const auto& [from, to] : {std::pair{100, 256}, {475, 631}, {3050, 3206}, {4000, 4080}, {6120, 6200}}) {
    paint(from, to, 5600, 11600, 0.0);              // holes over film base
  }
  paint(3924, 4000, 21800, 14000, 0.02);            // a hole over a picture's end and its gap's start
  paint(6200, 6276, 21800, 14000, 0.02);            // and one over a gap's end and the next picture
  paint(1500, 1656, 21800, 14000, 0.02);            // holes over pictures
  paint(5000, 5156, 21800, 14000, 0.02);
  paint(7100, 7160, 9000, 3000, 0.02);              // dust in a gap: no hole
  const std::vector<GapRegion> pieces = JointOptimizer::FindGapRegions(scores, 0, n, FramePipelineConfig::Reversal());
  ASSERT_EQ(pieces.size(), 9u);

  const std::vector<GapRegion> gaps = JointOptimizer::JoinAcrossHoles(pieces, scores, profile);
  std::vector<std::pair<int, int>> edges;
  for (const GapRegion& gap : gaps) edges.emplace_back(gap.Start, gap.End);
  EXPECT_EQ(edges, (std::vector<std::pair<int, int>>{{0, 1000}, {3000, 3250}, {4000, 4200}, {6000, 6200}, {7000, 7100}, {7160, 7300}}));
  EXPECT_EQ(gaps[1].Center, 3125);
  EXPECT_NEAR(gaps[1].MeanScore, 94 * 0.92 / 250, 1e-12);  // the holes score nothing
  EXPECT_NEAR(gaps[3].MeanScore, 120 * 0.92 / 200, 1e-12);

  // Rows clear of the perforation: no break looks like a hole, and nothing changes.
  const std::vector<GapRegion> clear = {pieces[7], pieces[8]};
  const std::vector<GapRegion> same = JointOptimizer::JoinAcrossHoles(clear, scores, profile);
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[0].End, 7100);
  EXPECT_EQ(same[1].Start, 7160);
}

TEST(CoreWidth, MedianRunAboveTheThreshold) {
  std::vector<double> scores(40, 0.9);
  scores[5] = 0.5;  // runs of 5, 3 and 10 columns within [0, 20)
  scores[9] = 0.84;
  EXPECT_EQ(JointOptimizer::CoreWidth(scores, 0, 20, 0.85), 5);    // sorted 3, 5, 10: the middle
  EXPECT_EQ(JointOptimizer::CoreWidth(scores, 0, 12, 0.85), 3);    // 2, 3, 5
  EXPECT_EQ(JointOptimizer::CoreWidth(scores, 0, 9, 0.85), 5);     // 3 and 5: the upper middle
  EXPECT_EQ(JointOptimizer::CoreWidth(scores, 20, 40, 0.85), 20);  // a run still open at the end
  EXPECT_EQ(JointOptimizer::CoreWidth(scores, 5, 6, 0.85), 0);
  EXPECT_EQ(JointOptimizer::CoreWidth(scores, 3, 3, 0.85), 0);
  EXPECT_THROW(JointOptimizer::CoreWidth(scores, 30, 41, 0.85), std::out_of_range);
}

struct FilterCase {
  const char* name;
  std::vector<GapRegion> gaps;
  int pitch;              // the filter pitch
  std::vector<int> kept;  // centres of the result, in order
  std::vector<std::string> log;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterGapsByPitchConsistency : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterGapsByPitchConsistency, DropsIsolatedExtraGaps) {
  const FilterCase& c = GetParam();
  LogCapture log;
  int pitch = -1;
  const std::vector<GapRegion> result =
      JointOptimizer::FilterGapsByPitchConsistency(c.gaps, log.Callback(), FramePipelineConfig(), pitch);
  EXPECT_EQ(pitch, c.pitch);
  std::vector<int> centres;
  for (const GapRegion& gap : result) centres.push_back(gap.Center);
  EXPECT_EQ(centres, c.kept);
  EXPECT_EQ(log.lines, c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterGapsByPitchConsistency,
    testing::Values(
        // Spacings 3000, 6000, 3000: the 3000 cluster counts 2; no half-pitch support; nothing removed.
        FilterCase{"ThreeGapsAtOnePitch",
                   {GapAt(1000), GapAt(4000), GapAt(7000)},
                   3000,
                   {1000, 4000, 7000},
                   {"Gap pitch filter: pitch=3000 cluster=2/3"}},
        // The 3000 cluster counts 3; 5500 has 1500 on both sides and its neighbours lie one pitch apart. Weak gaps
        // stay wherever they are.
        FilterCase{
            "GapInsideAFrameRemoved",
            {GapAt(1000), GapAt(2500, 100, 0.3), GapAt(4000), GapAt(5500), GapAt(7000), GapAt(10000)},
            3000,
            {1000, 2500, 4000, 7000, 10000},
            {"Gap pitch filter: pitch=3000 cluster=3/10", "  Filtered spurious gap [5400..5600) center=5500 peak=0.950",
             "  Kept 5/6 gaps (1 spurious removed)"}},
        // Clusters at 3000 and 4000 both count 2: the smaller spacing is the centre.
        FilterCase{"EqualCountsTakeTheSmallerSpacing",
                   {GapAt(1000), GapAt(4000), GapAt(7000), GapAt(11000), GapAt(15000)},
                   3000,
                   {1000, 4000, 7000, 11000, 15000},
                   {"Gap pitch filter: pitch=3000 cluster=2/10"}},
        // Neighbours alternate 1300 and 1700 apart: the all-pairs cluster finds 3000, but every neighbour sits near
        // half of it.
        FilterCase{"SubHarmonic",
                   {GapAt(1000), GapAt(2300), GapAt(4000), GapAt(5300), GapAt(7000), GapAt(8300), GapAt(10000)},
                   1700,
                   {1000, 2300, 4000, 5300, 7000, 8300, 10000},
                   {"Gap pitch filter: sub-harmonic detected — 6 consecutive at ~1500 vs 0 at ~3400",
                    "Gap pitch filter: pitch=1700 cluster=5/21"}},
        FilterCase{"FewerThanThreeStrongGaps",
                   {GapAt(1000), GapAt(4000), GapAt(5500, 200, 0.49), GapAt(7000, 200, 0.2)},
                   0,
                   {1000, 4000, 5500, 7000},
                   {}},
        FilterCase{"NoSpacingOf500", {GapAt(1000), GapAt(1400), GapAt(1800)}, 0, {1000, 1400, 1800}, {}},
        FilterCase{"NoClusterOfTwo", {GapAt(1000), GapAt(4000), GapAt(10000)}, 0, {1000, 4000, 10000}, {}}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace FrameDetectTest
