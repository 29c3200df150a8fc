// The topology solver: its spacing, transition and emission terms, the Viterbi pass and the placement it makes of
// whole frame sequences, with its log lines.
#include "frame_detection/topology_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "frame_detection/dsp.h"
#include "frame_detection/edge_templates.h"
#include "frame_detection/frame_pipeline_config.h"
#include "frame_detection/template_2d_scorer.h"
#include "tests/frame_detection/film_strip.h"
#include "tests/frame_detection/log_capture.h"

namespace FrameDetectTest {
namespace {

using namespace FrameDetect;
using Frames = std::vector<Frame>;

constexpr double kBase = 12000;
constexpr double kFloor = 40;

Frame At(int left, int width = 2800) { return Frame{0, left, left + width, 0.5, 0.5}; }

// A profile of n columns: film base (kBase, variance kFloor) in the gaps [left + width, next left), dark textured
// scenes in the frames.
ProfileData Profile(int n, const std::vector<int>& lefts, int width) {
  ProfileData profile(static_cast<size_t>(n));
  for (int x = 0; x < n; ++x) {
    profile.meanBrightness[static_cast<size_t>(x)] = kBase;
    profile.localVariance[static_cast<size_t>(x)] = kFloor;
  }
  for (int left : lefts) {
    for (int x = std::max(0, left); x < std::min(n, left + width); ++x) {
      profile.meanBrightness[static_cast<size_t>(x)] = 4000;
      profile.localVariance[static_cast<size_t>(x)] = 900;
    }
  }
  return profile;
}

DminCalibration Base() {
  DminCalibration dmin;
  dmin.R = dmin.G = dmin.B = kBase;
  dmin.VarFloor = kFloor;
  return dmin;
}

struct SpacingCase {
  const char* name;
  std::vector<int> lefts;
  int width;
  int pitch;
};

void PrintTo(const SpacingCase& c, std::ostream* os) { *os << c.name; }

class MedianLeftSpacing : public testing::TestWithParam<SpacingCase> {};

TEST_P(MedianLeftSpacing, IsTheMiddleSpacing) {
  Frames frames;
  for (int left : GetParam().lefts) frames.push_back(At(left, GetParam().width));
  EXPECT_EQ(TopologySolver::MedianLeftSpacing(frames), GetParam().pitch);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, MedianLeftSpacing,
    testing::Values(SpacingCase{"None", {}, 2800, 3000}, SpacingCase{"One", {100}, 1400, 2800},
                    SpacingCase{"Two", {0, 2990}, 2800, 2990},
                    SpacingCase{"ThreeSpacingsTakeTheMiddle", {0, 2900, 6000, 9000}, 2800, 3000},
                    // Spacings 2900, 3100, 3000, 3200: sorted, index (5 - 1) / 2 = 2, the upper middle.
                    SpacingCase{"FourSpacingsTakeTheUpperMiddle", {0, 2900, 6000, 9000, 12200}, 2800, 3100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TopologySolverCosts, ThinGapsOverlapsAndSpacing) {
  const ProfileData profile = Profile(20000, {}, 0);
  const std::vector<double> bp = Dsp::PrefixSum(profile.meanBrightness);
  const std::vector<double> vp = Dsp::PrefixSum(profile.localVariance);
  const TopologySolver::TransitionContext context{bp, vp, 2800, 3000, kBase, kFloor, 20000};
  // Film base in every gap: only the spacing term is left, 50 * ((c - p - pitch) / pitch)^2.
  EXPECT_DOUBLE_EQ(TopologySolver::TransitionCost(0, 3000, context), 0.0);
  EXPECT_NEAR(TopologySolver::TransitionCost(0, 3300, context), 50 * 0.01, 1e-12);
  // A gap of 4 costs 500 more than one of 5 (and the spacing term differs slightly).
  const double four = TopologySolver::TransitionCost(0, 2804, context);
  const double five = TopologySolver::TransitionCost(0, 2805, context);
  const double spacing4 = 50 * std::pow((2804.0 - 3000) / 3000, 2), spacing5 = 50 * std::pow((2805.0 - 3000) / 3000, 2);
  EXPECT_NEAR(four - spacing4 - (five - spacing5), 500, 1e-9);
  // A gap of 2: 1500 for the missing columns and 30 for no evidence of a gap.
  EXPECT_NEAR(TopologySolver::TransitionCost(0, 2802, context), 1500 + 30 + 50 * std::pow(198.0 / 3000, 2), 1e-9);
  EXPECT_EQ(TopologySolver::TransitionCost(0, 2799, context), 1e9);
  // A gap of exposed film instead of base costs up to 30 more.
  const ProfileData dark = Profile(20000, {2800}, 400);
  const std::vector<double> dbp = Dsp::PrefixSum(dark.meanBrightness);
  const std::vector<double> dvp = Dsp::PrefixSum(dark.localVariance);
  const TopologySolver::TransitionContext darkGap{dbp, dvp, 2800, 3000, kBase, kFloor, 20000};
  EXPECT_NEAR(TopologySolver::TransitionCost(0, 3000, darkGap), 30, 1e-6);
  EXPECT_EQ(TopologySolver::EmissionCost(1, std::vector<double>{0.2, 0.75}), -75);
  EXPECT_EQ(TopologySolver::EmissionCost(1, {}), 0);
}

TEST(TopologySolverViterbi, FollowsTheCheapestPathAndKeepsTheFirstOnTies) {
  const ProfileData profile = Profile(20000, {}, 0);
  const std::vector<double> bp = Dsp::PrefixSum(profile.meanBrightness);
  const std::vector<double> vp = Dsp::PrefixSum(profile.localVariance);
  const TopologySolver::TransitionContext context{bp, vp, 2800, 3000, kBase, kFloor, 20000};
  // The second frame cannot overlap the first: 2790 is out, 3000 is the pitch.
  const TopologySolver::ViterbiResult path = TopologySolver::Viterbi({{0, 100}, {2790, 3000, 3100}}, {}, context);
  EXPECT_EQ(path.Columns, (std::vector<int>{0, 3000}));
  EXPECT_DOUBLE_EQ(path.Cost, 0.0);
  // Equal costs: the first candidate.
  const TopologySolver::ViterbiResult tie = TopologySolver::Viterbi({{10, 20}}, {}, context);
  EXPECT_EQ(tie.Columns, (std::vector<int>{10}));
  // A template score outweighs a small spacing cost.
  const TopologySolver::ViterbiResult scored =
      TopologySolver::Viterbi({{0}, {3000, 3100}}, {{0.0}, {0.1, 0.9}}, context);
  EXPECT_EQ(scored.Columns, (std::vector<int>{0, 3100}));
  EXPECT_NEAR(scored.Cost, 50 * std::pow(100.0 / 3000, 2) - 90, 1e-9);
}

// Every predecessor of every candidate tried, with the tie rule of Viterbi: the path any faster search must find.
TopologySolver::ViterbiResult EveryPath(const std::vector<std::vector<int>>& candidates,
                                        const std::vector<std::vector<double>>& scores,
                                        const TopologySolver::TransitionContext& context,
                                        const std::vector<int>& preferred) {
  const auto better = [&](size_t frame, double cost, double best, int column, int bestColumn) {
    if (cost != best) return cost < best;
    return column == preferred[frame] && bestColumn != preferred[frame];
  };
  std::vector<double> cost;
  for (size_t j = 0; j < candidates[0].size(); ++j) cost.push_back(-100 * scores[0][j]);
  std::vector<std::vector<size_t>> back(candidates.size());
  for (size_t i = 1; i < candidates.size(); ++i) {
    std::vector<double> next;
    for (size_t j = 0; j < candidates[i].size(); ++j) {
      double best = 0;
      size_t bestK = 0;
      for (size_t k = 0; k < candidates[i - 1].size(); ++k) {
        const double total = TopologySolver::TransitionCost(candidates[i - 1][k], candidates[i][j], context) + cost[k];
        if (k == 0 || better(i - 1, total, best, candidates[i - 1][k], candidates[i - 1][bestK])) {
          best = total;
          bestK = k;
        }
      }
      next.push_back(best - 100 * scores[i][j]);
      back[i].push_back(bestK);
    }
    cost = next;
  }
  size_t chosen = 0;
  const size_t last = candidates.size() - 1;
  for (size_t j = 1; j < cost.size(); ++j) {
    if (better(last, cost[j], cost[chosen], candidates[last][j], candidates[last][chosen])) chosen = j;
  }
  TopologySolver::ViterbiResult result{cost[chosen], std::vector<int>(candidates.size())};
  for (size_t i = candidates.size(); i-- > 0;) {
    result.Columns[i] = candidates[i][chosen];
    if (i > 0) chosen = back[i][chosen];
  }
  return result;
}

// Rolls of uneven gaps and frames with scores in a few steps, and a roll of film base alone with one score, where
// spacings the same distance either side of the pitch tie and the preferred column decides: the pass takes the path
// and the cost of trying every predecessor, to the last bit.
TEST(TopologySolverViterbi, ChoosesAsTryingEveryPredecessorDoes) {
  std::vector<int> lefts;
  for (int k = 0; k < 8; ++k) lefts.push_back(300 + 3000 * k + (k * 37) % 90 - 45);
  ProfileData textured = Profile(26000, lefts, 2800);
  for (size_t x = 0; x < textured.ColumnCount(); ++x) {
    textured.meanBrightness[x] += 900 * std::sin(0.05 * static_cast<double>(x));
    textured.localVariance[x] += 300 * std::cos(0.031 * static_cast<double>(x));
  }
  const ProfileData base = Profile(26000, {}, 0);
  for (int steps : {1, 3, 20, 1000, 0}) {
    const ProfileData& profile = steps > 0 ? textured : base;
    const std::vector<double> bp = Dsp::PrefixSum(profile.meanBrightness);
    const std::vector<double> vp = Dsp::PrefixSum(profile.localVariance);
    const TopologySolver::TransitionContext context{bp, vp, 2800, 3000, kBase, kFloor, 26000};
    std::vector<std::vector<int>> candidates(lefts.size());
    std::vector<std::vector<double>> scores(lefts.size());
    std::vector<int> preferred;
    for (size_t i = 0; i < lefts.size(); ++i) {
      const int nominal = 300 + 3000 * static_cast<int>(i);
      if (steps == 0) {
        // Every other frame has a candidate 40 columns either side of its place, the frames between one on it.
        candidates[i] = i % 2 ? std::vector<int>{nominal} : std::vector<int>{nominal - 40, nominal + 40};
        scores[i].assign(candidates[i].size(), 0.5);
        preferred.push_back(nominal + 40);
        continue;
      }
      for (int c = std::max(0, nominal - 120); c <= nominal + 120; ++c) {
        candidates[i].push_back(c);
        const double closeness = 1.0 / (1.0 + std::abs(c - lefts[i]) / 15.0);
        scores[i].push_back(std::floor(closeness * steps) / steps);
      }
      preferred.push_back(nominal + (steps % 2 ? 0 : 7));
    }
    const TopologySolver::ViterbiResult fast = TopologySolver::Viterbi(candidates, scores, context, preferred);
    const TopologySolver::ViterbiResult every = EveryPath(candidates, scores, context, preferred);
    EXPECT_EQ(fast.Columns, every.Columns) << steps << " score steps";
    EXPECT_EQ(fast.Cost, every.Cost) << steps << " score steps";
    if (steps == 0) {
      EXPECT_EQ(fast.Columns[0], 340);  // the tie goes to the preferred column
    }
  }
}

TEST(TopologySolverSolve, FramesOnThePitchWithBaseGapsStayPut) {
  const std::vector<int> lefts = {600, 3600, 6600, 9600, 12600};
  const ProfileData profile = Profile(16000, lefts, 2800);
  Frames frames;
  for (int left : lefts) frames.push_back(At(left));
  frames[2].Index = 7;
  frames[2].LeftConfidence = 0.9;
  const FunctionStrip strip(16000, 10, [](int, int, int) { return uint16_t{0}; });
  LogCapture log;
  const Frames solved = TopologySolver::Solve(frames, {}, 2800, profile, Base(), strip, std::nullopt, std::nullopt,
                                              log.Callback());
  ASSERT_EQ(solved.size(), lefts.size());
  for (size_t i = 0; i < lefts.size(); ++i) {
    EXPECT_EQ(solved[i].Left, lefts[i]);
    EXPECT_EQ(solved[i].Right, lefts[i] + 2800);
  }
  EXPECT_EQ(solved[2].Index, 7);
  EXPECT_EQ(solved[2].LeftConfidence, 0.9);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"TopologySolver: 5 frames, maskWidth=2800, pitch=3000, strip=16000",
                                                 "TopologySolver: cost=0.0, avgShift=0.0px, maxShift=0px"}));
  EXPECT_TRUE(strip.tiles.empty());  // no templates, no pixels read
}

TEST(TopologySolverSolve, MisplacedFramesMoveOntoTheGapsAndEachShiftIsLogged) {
  const std::vector<int> truth = {600, 3600, 6600, 9600};
  const ProfileData profile = Profile(13000, truth, 2800);
  // Frame 1 starts 6 columns late, frame 2 5 columns early: only the shift above 5 is listed.
  const Frames frames = {At(600), At(3606), At(6595), At(9600)};
  const FunctionStrip strip(13000, 10, [](int, int, int) { return uint16_t{0}; });
  LogCapture log;
  const Frames solved = TopologySolver::Solve(frames, {}, 2800, profile, Base(), strip, std::nullopt, std::nullopt,
                                              log.Callback());
  for (size_t i = 0; i < truth.size(); ++i) EXPECT_EQ(solved[i].Left, truth[i]) << i;
  EXPECT_TRUE(log.Has("TopologySolver: cost=0.0, avgShift=2.8px, maxShift=6px"));
  EXPECT_TRUE(log.Has("  Frame 1: 3606 \xE2\x86\x92 3600 (shift -6)"));
  EXPECT_EQ(log.Find("  Frame 2"), "");
}

TEST(TopologySolverSolve, ALoneFrameWithoutEvidenceStaysWhereItIs) {
  // Pitch = twice its width, so R = 200 and the lone frame searches 1.5 * R = 300 either way. Without templates
  // every candidate costs 0: the frame keeps its own column rather than moving to the lowest candidate.
  const ProfileData profile = Profile(10000, {}, 0);
  const FunctionStrip strip(10000, 10, [](int, int, int) { return uint16_t{0}; });
  LogCapture log;
  const Frames solved = TopologySolver::Solve(Frames{At(1000)}, {}, 2800, profile, Base(), strip, std::nullopt,
                                              std::nullopt, log.Callback());
  EXPECT_EQ(solved[0].Left, 1000);
  EXPECT_TRUE(log.Has("TopologySolver: cost=0.0, avgShift=0.0px, maxShift=0px"));
  // Equal costs without a preferred column: the first candidate.
  const std::vector<double> bp = Dsp::PrefixSum(profile.meanBrightness);
  const std::vector<double> vp = Dsp::PrefixSum(profile.localVariance);
  const TopologySolver::TransitionContext context{bp, vp, 2800, 5600, kBase, kFloor, 10000};
  EXPECT_EQ(TopologySolver::Viterbi({{700, 1000, 1300}}, {}, context).Columns[0], 700);
  EXPECT_EQ(TopologySolver::Viterbi({{700, 1000, 1300}}, {}, context, {1000}).Columns[0], 1000);
}

TEST(TopologySolverSolve, AGridSlotHangingOverTheStripEndMovesNeitherItselfNorItsNeighbour) {
  // Six frames on the pitch and a seventh slot at 18600 that ends past the strip's 20000 columns: no candidate of
  // it fits inside the strip. It stays, and frame 5 keeps its place instead of being pushed off by it.
  const std::vector<int> lefts = {600, 3600, 6600, 9600, 12600, 15600, 18600};
  const ProfileData profile = Profile(20000, {600, 3600, 6600, 9600, 12600, 15600}, 2800);
  Frames frames;
  for (int left : lefts) frames.push_back(At(left));
  const FunctionStrip strip(20000, 10, [](int, int, int) { return uint16_t{0}; });
  const Frames solved =
      TopologySolver::Solve(frames, {}, 2800, profile, Base(), strip, std::nullopt, std::nullopt, {});
  for (size_t i = 0; i < lefts.size(); ++i) EXPECT_EQ(solved[i].Left, lefts[i]) << i;
}

TEST(TopologySolverSolve, NoFramesOrNoMaskWidth) {
  const ProfileData profile = Profile(10000, {}, 0);
  const FunctionStrip strip(10000, 10, [](int, int, int) { return uint16_t{0}; });
  EXPECT_TRUE(TopologySolver::Solve({}, {}, 2800, profile, Base(), strip, std::nullopt, std::nullopt, {}).empty());
  const Frames frames = {At(1234, 2000)};
  const Frames same = TopologySolver::Solve(frames, {}, 0, profile, Base(), strip, std::nullopt, std::nullopt, {});
  EXPECT_EQ(same[0].Left, 1234);
  EXPECT_EQ(same[0].Right, 3234);
}

TEST(TopologySolverSolve, EdgeTemplatesPullFramesOntoTheRealEdges) {
  // The optimiser placed every frame 60 columns late and the profile is flat (no gap evidence): only the edge
  // templates, learnt from the strip's own gaps, can find the frames. The scores of the two edge windows must give
  // what scoring the whole frame range gives.
  FilmStripSpec spec;
  spec.frames = 5;
  spec.width = 16000;
  const FunctionStrip strip = MakeFilmStrip(spec);
  const std::vector<int> lefts = FrameLefts(spec);
  std::vector<GapRegion> gaps;
  for (size_t k = 0; k + 1 < lefts.size(); ++k) gaps.push_back(Gap(lefts[k] + spec.maskWidth, lefts[k + 1], 0.95));
  const auto [endTemplate, startTemplate] = JointOptimizer::EdgeTemplates2D(strip, gaps, FramePipelineConfig(), {});
  ASSERT_TRUE(endTemplate && startTemplate);
  const ProfileData profile = Profile(spec.width, {}, 0);
  Frames frames;
  for (int left : lefts) frames.push_back(At(left + 60, spec.maskWidth));
  LogCapture log;
  const Frames solved = TopologySolver::Solve(frames, gaps, spec.maskWidth, profile, Base(), strip, endTemplate,
                                              startTemplate, log.Callback());
  for (size_t i = 0; i < lefts.size(); ++i) EXPECT_EQ(solved[i].Left, lefts[i]) << i;
  EXPECT_TRUE(log.Has("TopologySolver: 2D scorer active (40\xC3\x97" "100\xC3\x97" "3)")) << log.All();
  EXPECT_TRUE(log.Has("TopologySolver: 2D scores computed for all frames"));
  EXPECT_TRUE(log.Has("  Frame 0: 660 \xE2\x86\x92 600 (shift -60)"));

  // Whole-range scoring, as one load from the first candidate's start tile to the last one's end tile.
  Template2DScorer whole(strip, *endTemplate, *startTemplate, spec.maskWidth);
  whole.LoadRange(lefts[2] + 60 - 200 - 40, lefts[2] + 60 + 200 + spec.maskWidth + 40);
  Template2DScorer split(strip, *endTemplate, *startTemplate, spec.maskWidth);
  for (int c = lefts[2] - 140; c <= lefts[2] + 260; c += 20) {
    split.LoadRange(c - 40, c + 40);
    const double start = split.StartScore(c);
    split.LoadRange(c + spec.maskWidth - 40, c + spec.maskWidth + 40);
    EXPECT_EQ(std::sqrt(std::max(0.0, split.EndScore(c)) * std::max(0.0, start)), whole.Score(c)) << c;
  }
}

}  // namespace
}  // namespace FrameDetectTest
