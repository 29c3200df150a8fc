// Edge refinement onto brightness steps and the splitting of frames that span more than two pitches.
#include "frame_detection/frame_optimizer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/frame_detection/frame_ranges.h"
#include "tests/frame_detection/log_capture.h"

namespace FrameDetectTest {
namespace {

using namespace FrameDetect;
using Frames = std::vector<Frame>;

// A gentle ramp of n columns (gradient 1 everywhere: no edge is stronger than another), 8000 darker (scene)
// inside the given ranges.
ProfileData Steps(int n, const Ranges& scenes) {
  ProfileData profile(static_cast<size_t>(n));
  for (int x = 0; x < n; ++x) profile.meanBrightness[static_cast<size_t>(x)] = 12000 + x;
  for (const auto& [left, right] : scenes) {
    for (int x = left; x < right; ++x) profile.meanBrightness[static_cast<size_t>(x)] -= 8000;
  }
  return profile;
}

struct SplitCase {
  const char* name;
  int width;
  int pitch;
  int maskWidth;
  Ranges expected;  // frames from [1000, 1000 + width)
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitWideFrames : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitWideFrames, CutsFramesWiderThanTwoPitches) {
  const SplitCase& c = GetParam();
  const Frames frames = {Frame{9, 1000, 1000 + c.width, 0.9, 0.8}};
  const Frames out = FrameOptimizer::SplitWideFrames(frames, Steps(40000, {}), c.pitch, c.maskWidth, {});
  EXPECT_EQ(RangesOf(out), c.expected);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].Index, c.pitch < 100 ? 9 : static_cast<int>(i));
}

INSTANTIATE_TEST_SUITE_P(
    Widths, SplitWideFrames,
    testing::Values(SplitCase{"ExactlyTwoPitchesStays", 6000, 3000, 0, {{1000, 7000}}},
                    SplitCase{"OneMoreIsSplitInTwo", 6001, 3000, 0, {{1000, 4000}, {4000, 7001}}},
                    // 2.5 pitches round to 2, 3.5 to 4 (halves to even).
                    SplitCase{"TwoAndAHalfGivesTwo", 7500, 3000, 0, {{1000, 4750}, {4750, 8500}}},
                    SplitCase{"ThreeAndAHalfGivesFour", 10500, 3000, 0,
                              {{1000, 3625}, {3625, 6250}, {6250, 8875}, {8875, 11500}}},
                    SplitCase{"PitchBelow100LeavesEverything", 6000, 99, 2800, {{1000, 7000}}},
                    SplitCase{"RigidPiecesAreCentredInTheirShare", 9000, 3000, 2800,
                              {{1100, 3900}, {4100, 6900}, {7100, 9900}}},
                    SplitCase{"RigidNarrowFrameIsRecentred", 3000, 3000, 2800, {{1100, 3900}}},
                    // 2.6 pitches with a mask of 0.95 pitch: three pieces with their spacing do not fit in the
                    // frame, so it becomes two instead of ending the detection.
                    SplitCase{"RigidPiecesThatDoNotFitAreFewer", 7800, 3000, 2850, {{1525, 4375}, {5425, 8275}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitWideFramesLog, NamesTheSplitAndTheLoweredCount) {
  LogCapture log;
  const Frames frames = {Frame{0, 1000, 8800, 0.9, 0.8}};
  const Frames out = FrameOptimizer::SplitWideFrames(frames, Steps(40000, {}), 3000, 2850, log.Callback());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Split [1000..8800) w=7800 into 3 rigid frames of 2850px",
                                                 "Split [1000..8800) w=7800: 3 pieces do not fit - using 2"}));
  // Outer edges keep the frame's confidences, inner edges get 0.5.
  EXPECT_EQ(out[0].LeftConfidence, 0.9);
  EXPECT_EQ(out[0].RightConfidence, 0.5);
  EXPECT_EQ(out[1].RightConfidence, 0.8);
  log.lines.clear();
  FrameOptimizer::SplitWideFrames(Frames{Frame{0, 0, 7500, 1, 1}}, Steps(40000, {}), 3000, 0, log.Callback());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Split [0..7500) w=7500 into 2 frames of ~3750px"}));
}

TEST(SplitWideFramesRigid, KeepsFiveColumnsAfterThePreviousFrame) {
  // The second frame's centre puts it 95 columns into the first: it is raised to the first's right edge + 5.
  const Frames frames = {Frame{0, 1000, 3800, 1, 1}, Frame{1, 3700, 6300, 1, 1}};
  const Frames out = FrameOptimizer::SplitWideFrames(frames, Steps(40000, {}), 3000, 2800, {});
  EXPECT_EQ(RangesOf(out), (Ranges{{1000, 3800}, {3805, 6605}}));
}

TEST(RefineEdges, MovesEdgesOntoStrongStepsAndKeepsNeighboursApart) {
  const ProfileData profile = Steps(20000, {{1030, 3810}, {4020, 6800}});
  const Frames frames = {Frame{0, 1000, 3800, 0.9, 0.9}, Frame{1, 4000, 6790, 0.9, 0.9}};
  const Frames out = FrameOptimizer::RefineEdges(frames, profile, 40);
  // The step at 1030 lies within 40 columns; the gradient peaks where the step is (GradientMagnitude's first
  // maximum one column before it).
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NEAR(out[0].Left, 1030, 1);
  EXPECT_NEAR(out[0].Right, 3810, 1);
  EXPECT_NEAR(out[1].Left, 4020, 1);
  EXPECT_NEAR(out[1].Right, 6800, 1);
  EXPECT_EQ(out[1].Index, 1);
}

TEST(RefineEdges, WeakOrCollapsingEdgesKeepTheirPlace) {
  // No step anywhere (the gradient is the same everywhere): every edge stays.
  const Frames frames = {Frame{0, 1000, 3800, 0.9, 0.9}};
  EXPECT_EQ(RangesOf(FrameOptimizer::RefineEdges(frames, Steps(20000, {}), 40)), (Ranges{{1000, 3800}}));
  // Both edges of a 60-column frame would refine onto one step: the frame keeps the input's edges.
  const Frames narrow = {Frame{0, 1000, 1060, 0.9, 0.9}};
  EXPECT_EQ(RangesOf(FrameOptimizer::RefineEdges(narrow, Steps(20000, {{1030, 1035}}), 40)), (Ranges{{1000, 1060}}));
  EXPECT_TRUE(FrameOptimizer::RefineEdges(Frames{}, Steps(100, {}), 40).empty());
}

TEST(RefineEdges, NeighboursAreKeptFiveColumnsApart) {
  // The second frame starts before the first ends: its left edge is raised to the first's right edge + 5.
  const Frames frames = {Frame{0, 1000, 3900, 0.9, 0.9}, Frame{1, 3898, 6700, 0.2, 0.9}};
  const Frames out = FrameOptimizer::RefineEdges(frames, Steps(20000, {}), 40);
  EXPECT_EQ(RangesOf(out), (Ranges{{1000, 3900}, {3905, 6700}}));
  EXPECT_EQ(out[1].LeftConfidence, 0.2);
}

}  // namespace
}  // namespace FrameDetectTest
