// The adaptive gap search (bright runs that stand out against both sides) and the frames cut between all gaps.
#include "frame_detection/adaptive_gap_search.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/frame_detection/log_capture.h"

namespace FrameDetectTest {
namespace {

using namespace FrameDetect;
using namespace FrameDetect::FrameDetection;

constexpr double kBackground = 1000;

// Background brightness with a block of height over [left, left + width). A block of 101 columns at 2170 gives a
// smoothed run above twice the background of exactly 29 columns (the 101-column windows that hold at least 87 of
// its columns); one more column of block gives 30.
std::vector<double> Block(int n, int left, int width, double height = 2170) {
  std::vector<double> b(static_cast<size_t>(n), kBackground);
  for (int x = left; x < left + width && x < n; ++x) b[static_cast<size_t>(x)] = height;
  return b;
}

TEST(AdaptiveGapSearch, RunsShorterThanThirtyColumnsAreDroppedSilently) {
  LogCapture log;
  EXPECT_TRUE(AdaptiveGapSearch(Block(5000, 2000, 101), 5000, {}, log.Callback()).empty());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Adaptive gap search: median brightness=1000, threshold=2000"}));
  log.lines.clear();
  const std::vector<GapRegion> found = AdaptiveGapSearch(Block(5000, 2000, 102), 5000, {}, log.Callback());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Start, 2036);
  EXPECT_EQ(found[0].End, 2066);
  EXPECT_EQ(found[0].Center, 2051);
  EXPECT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1].rfind("  Adaptive gap: [2036..2066) w=30 peak=1.0", 0), 0u) << log.lines[1];
}

TEST(AdaptiveGapSearch, AcceptedGapsCarryTheirPeakRatio) {
  // A block of 9000: the smoothed value passes 2000 where a window holds 13 of its columns.
  const std::vector<GapRegion> found = AdaptiveGapSearch(Block(6000, 3000, 200, 9000), 6000, {}, {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Start, 3000 - 50 + 12);
  EXPECT_EQ(found[0].End, 3200 + 50 - 12);
  // The plateau's smoothed value is 9000: ratio 4.5 to the threshold of 2000.
  EXPECT_DOUBLE_EQ(found[0].Peak, 1.0);
  EXPECT_DOUBLE_EQ(found[0].MeanScore, 1.5);
}

TEST(AdaptiveGapSearch, RunsAtTheStripEndAndRunsWithoutUncoveredSidesAreNotGaps) {
  LogCapture log;
  EXPECT_TRUE(AdaptiveGapSearch(Block(5000, 4900, 100, 9000), 5000, {}, log.Callback()).empty());
  EXPECT_EQ(log.lines.size(), 1u);  // the reference line only
  // Known gaps cover everything within 500 columns on both sides of the run.
  const std::vector<GapRegion> known = {Gap(1400, 1950), Gap(2200, 2610)};
  log.lines.clear();
  EXPECT_TRUE(AdaptiveGapSearch(Block(5000, 2000, 102, 1e6), 5000, known, log.Callback()).empty());
  EXPECT_EQ(log.Find("  Rejected adaptive gap: [2000..2150) w=150 - not a local peak (sides=[0,0] gapPeak="),
            log.lines.back());
}

TEST(AdaptiveGapSearch, NothingUncoveredToSampleGivesNothing) {
  LogCapture log;
  const std::vector<GapRegion> all = {Gap(0, 1000)};
  EXPECT_TRUE(AdaptiveGapSearch(Block(1000, 400, 100, 9000), 1000, all, log.Callback()).empty());
  EXPECT_TRUE(log.lines.empty());
}

TEST(FramesBetweenGaps, CutsStretchesOfAtLeast500Columns) {
  // Known and new gap with the same centre: the known one comes first, so the stretch after them starts at the new
  // gap's end (1060) and is exactly 500 long. 1700 to 2199 is 499: no frame.
  const std::vector<GapRegion> known = {Gap(900, 1200), Gap(2199, 2300)};
  const std::vector<GapRegion> added = {Gap(1040, 1060), Gap(1560, 1700)};
  LogCapture log;
  const std::vector<Frame> frames = FramesBetweenGaps(known, added, 2800, log.Callback());
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].ToString(), "Frame[0] [0..900) w=900");
  EXPECT_EQ(frames[0].LeftConfidence, 0.0);
  EXPECT_EQ(frames[0].RightConfidence, 0.5);
  EXPECT_EQ(frames[1].ToString(), "Frame[1] [1060..1560) w=500");
  EXPECT_EQ(frames[1].LeftConfidence, 0.5);
  EXPECT_EQ(frames[2].ToString(), "Frame[2] [2300..2800) w=500");
  EXPECT_EQ(frames[2].RightConfidence, 0.0);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"[DETECT]   Total gaps after adaptive search: 4"}));
}

}  // namespace
}  // namespace FrameDetectTest
