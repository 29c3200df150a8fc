// The first placement of frames from the strong gaps: anchors, segments between them, extension to the film's
// ends and the whole solve with its log.
#include "frame_detection/anchor_solve.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/frame_detection/log_capture.h"

namespace FrameDetectTest {
namespace {

using namespace FrameDetect;
using Gaps = std::vector<GapRegion>;

struct SegmentCase {
  const char* name;
  int span;
  std::vector<int> inserted;  // offsets from the first anchor
};

void PrintTo(const SegmentCase& c, std::ostream* os) { *os << c.name; }

class SolveSegment : public testing::TestWithParam<SegmentCase> {};

TEST_P(SolveSegment, EvenlySpacedFramesBetweenAnchors) {
  const SegmentCase& c = GetParam();
  const Anchor a{1000, 0.9};
  const Anchor b{1000 + c.span, 0.9};
  std::vector<int> expected;
  for (int offset : c.inserted) expected.push_back(1000 + offset);
  EXPECT_EQ(JointOptimizer::SolveSegment(2800, 200, a, b), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SolveSegment,
    testing::Values(SegmentCase{"TwoPitches", 6000, {3000}},  // anchors 1000 and 7000: one frame at 4000
                    SegmentCase{"OneAndAHalfPitchesRoundToTwo", 4500, {2250}},
                    SegmentCase{"TwoAndAHalfPitchesRoundToTwo", 7500, {3750}},
                    SegmentCase{"StepsRoundTowardZero", 10001, {3333, 6667}}, SegmentCase{"OnePitch", 3000, {}},
                    SegmentCase{"LessThanAPitch", 1000, {}}),
    [](const testing::TestParamInfo<SegmentCase>& info) { return std::string(info.param.name); });

TEST(SolveSegment, NeedsAPositivePitch) {
  EXPECT_THROW(JointOptimizer::SolveSegment(0, 0, {0, 1}, {5000, 1}), std::invalid_argument);
}

TEST(FindAnchors, AnchorsAtGapEndsOfStrongNarrowInnerGaps) {
  LogCapture log;
  const std::vector<GapRegion> gaps = {Gap(500, 690),    // centre 595 lies within mw / 4 = 700 of the strip's start
                                       Gap(2000, 2200),  // kept
                                       Gap(5000, 5601),  // wider than max(500, 3 x 200)
                                       Gap(8000, 8200, 0.49),  // weak
                                       Gap(11000, 11600),      // 600 wide: kept
                                       Gap(19400, 19500)};     // centre 19450 lies within 700 of the end (20000)
  const std::vector<Anchor> anchors =
      JointOptimizer::FindAnchors(gaps, 2800, 200, 20000, FramePipelineConfig(), log.Callback());
  ASSERT_EQ(anchors.size(), 2u);
  EXPECT_EQ(anchors[0].Position, 2200);
  EXPECT_EQ(anchors[1].Position, 11600);
  EXPECT_EQ(log.lines, std::vector<std::string>{"  Gap-derived anchors: 2 (from 6 gaps, maxWidth=600)"});
}

TEST(FindAnchors, OfTwoAnchorsCloserThanAFrameTheStrongerStays) {
  const auto positions = [](const std::vector<Anchor>& anchors) {
    std::vector<int> p;
    for (const Anchor& a : anchors) p.push_back(a.Position);
    return p;
  };
  const FramePipelineConfig config;
  // 100 columns apart: the higher score wins, on equal scores the earlier.
  EXPECT_EQ(positions(JointOptimizer::FindAnchors(Gaps{Gap(2000, 2200, 0.8), Gap(2250, 2300, 0.9)}, 2800, 200, 20000,
                                                  config, {})),
            (std::vector<int>{2300}));
  EXPECT_EQ(positions(JointOptimizer::FindAnchors(Gaps{Gap(2000, 2200, 0.9), Gap(2250, 2300, 0.9)}, 2800, 200, 20000,
                                                  config, {})),
            (std::vector<int>{2200}));
  // Exactly a frame apart both stay.
  EXPECT_EQ(
      positions(JointOptimizer::FindAnchors(Gaps{Gap(2000, 2200), Gap(4800, 5000)}, 2800, 200, 20000, config, {})),
      (std::vector<int>{2200, 5000}));
  EXPECT_EQ((Anchor{5, 0}.CompareTo(Anchor{7, 1})), -1);
  EXPECT_EQ((Anchor{7, 0}.CompareTo(Anchor{7, 1})), 0);
  EXPECT_EQ((Anchor{8, 0}.CompareTo(Anchor{7, 1})), 1);
}

TEST(ExtendFromAnchor, StepsUntilTheWindowLooksLikeFilmBase) {
  // Frames of 1000 columns every 1200; film base (score 0.9) from column 7500 on.
  const int n = 12000;
  std::vector<double> scores(n, 0.0);
  for (int x = 7500; x < n; ++x) scores[x] = 0.9;
  FramePipelineConfig config;
  config.ExtendGapThreshold = 0.5;
  LogCapture log;
  const Anchor anchor{2000, 0.9};
  // Leftwards to 800 (the next step, -400, leaves the strip), in ascending order.
  EXPECT_EQ(JointOptimizer::ExtendFromAnchor(-1, 1000, anchor, 200, scores, config, n, log.Callback()),
            (std::vector<int>{800}));
  EXPECT_TRUE(log.lines.empty());
  // Rightwards: [6800, 7800) averages 0.9 * 300 / 1000 = 0.27 and is a frame; [8000, 9000) is film base.
  EXPECT_EQ(JointOptimizer::ExtendFromAnchor(1, 1000, anchor, 200, scores, config, n, log.Callback()),
            (std::vector<int>{3200, 4400, 5600, 6800}));
  EXPECT_EQ(log.lines, std::vector<std::string>{"  Extend: stopping at 8000 — gap score avg 0.900 > 0.500"});
}

TEST(ExtendFromAnchor, AMeanExactlyAtTheThresholdContinues) {
  const int n = 10000;
  FramePipelineConfig config;
  config.ExtendGapThreshold = 0.5;
  std::vector<double> scores(n, 0.5);  // every window averages exactly 0.5
  EXPECT_EQ(JointOptimizer::ExtendFromAnchor(1, 1000, {2000, 1}, 1000, scores, config, n, {}),
            (std::vector<int>{4000, 6000, 8000}));  // 10000 + 1000 would leave the strip
  scores.assign(n, 0.5000001);
  EXPECT_TRUE(JointOptimizer::ExtendFromAnchor(1, 1000, {2000, 1}, 1000, scores, config, n, {}).empty());
  EXPECT_THROW(JointOptimizer::ExtendFromAnchor(0, 1000, {2000, 1}, 1000, scores, config, n, {}),
               std::invalid_argument);
  EXPECT_THROW(JointOptimizer::ExtendFromAnchor(1, 0, {2000, 1}, 1000, scores, config, n, {}), std::invalid_argument);
}

TEST(AnchorSolve, FramesAtAndBetweenTheAnchors) {
  // Anchors at 1000 and 7000 (gap ends), mask 2800 and gap 200: one frame inserted at 4000; no room beyond.
  const int n = 10000;
  const std::vector<double> scores(n, 0.0);
  LogCapture log;
  const std::vector<Frame> frames =
      JointOptimizer::AnchorSolve(Gaps{Gap(800, 1000), Gap(6800, 7000)}, {2800, 200, 3000, 1.0, 2}, scores,
                                  FramePipelineConfig(), n, log.Callback());
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].Left, 4000);
  EXPECT_EQ(frames[1].Right, 6800);
  EXPECT_EQ(
      log.lines,
      (std::vector<std::string>{
          "AnchorSolve: maskWidth=2800 gapWidth=200 pitch=3000", "  Gap-derived anchors: 2 (from 2 gaps, maxWidth=600)",
          "  Anchors (2): 1000(0.95), 7000(0.95)", "  Positions: 3 after overlap filter (from 3)", "  Result: 3 frames",
          "    Frame[0] [1000..3800) w=2800 conf=[0.50,0.50]", "    Frame[1] [4000..6800) w=2800 conf=[0.00,0.00]",
          "    Frame[2] [7000..9800) w=2800 conf=[0.50,0.50]"}));
}

TEST(AnchorSolve, ExtendsToTheFilmsEndsAndDropsOverlaps) {
  // Frames every 3000 from 600; the leader (before 600) and the trailer (from 18600) are film base.
  const int n = 22000;
  std::vector<double> scores(n, 0.0);
  std::vector<GapRegion> gaps;
  for (int x = 0; x < 600; ++x) scores[x] = 0.95;
  for (int x = 18400; x < n; ++x) scores[x] = 0.95;
  for (int k = 1; k < 6; ++k) {
    const int start = 600 + k * 3000 - 200;
    for (int x = start; x < start + 200; ++x) scores[x] = 0.95;
  }
  // Only the third and fourth gaps are known, and a spurious one 150 columns after the third.
  gaps = {Gap(6400, 6600), Gap(6700, 6750, 0.6), Gap(9400, 9600)};
  LogCapture log;
  const std::vector<Frame> frames =
      JointOptimizer::AnchorSolve(gaps, {2800, 200, 3000, 1.0, 3}, scores, FramePipelineConfig(), n, log.Callback());
  std::vector<int> lefts;
  for (const Frame& f : frames) lefts.push_back(f.Left);
  EXPECT_EQ(lefts, (std::vector<int>{600, 3600, 6600, 9600, 12600, 15600})) << log.All();
  EXPECT_TRUE(log.Has("  Extend: stopping at 18600 — gap score avg 0.950 > 0.700")) << log.All();
  EXPECT_EQ(frames[2].LeftConfidence, 0.5);
  EXPECT_EQ(frames[4].LeftConfidence, 0.0);
}

TEST(AnchorSolve, NothingToSolve) {
  const std::vector<double> scores(10000, 0.0);
  LogCapture log;
  EXPECT_TRUE(JointOptimizer::AnchorSolve(Gaps{Gap(800, 1000, 0.3)}, {2800, 200, 3000, 1, 1}, scores,
                                          FramePipelineConfig(), 10000, log.Callback())
                  .empty());
  EXPECT_EQ(log.lines.back(), "  No anchors found — cannot solve");
  // Without a mask width every frame would be empty and the extension would step 200 columns at a time over the
  // whole strip.
  EXPECT_TRUE(
      JointOptimizer::AnchorSolve(Gaps{Gap(800, 1000)}, {}, scores, FramePipelineConfig(), 10000, log.Callback())
          .empty());
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "AnchorSolve: maskWidth=2800 gapWidth=200 pitch=3000",
                           "  Gap-derived anchors: 0 (from 1 gaps, maxWidth=600)", "  No anchors found — cannot solve",
                           "AnchorSolve: maskWidth=0 gapWidth=200 pitch=200",
                           "  Gap-derived anchors: 1 (from 1 gaps, maxWidth=600)", "  No mask width — cannot solve"}));
  EXPECT_THROW(JointOptimizer::AnchorSolve(Gaps{}, {}, scores, FramePipelineConfig(), 10001, {}),
               std::invalid_argument);
}

}  // namespace
}  // namespace FrameDetectTest
