// The trimmer: merging narrow and confidence-joined frames, cropping, re-centring and splitting to the target
// width.
#include "frame_detection/frame_trimmer.h"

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

struct TrimCase {
  const char* name;
  int width;      // of one frame at column 1000
  int maskWidth;  // 0: non-rigid with pitch 3000
  Ranges expected;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimOneFrame : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimOneFrame, GivesSubFramesOfTheTargetWidth) {
  const TrimCase& c = GetParam();
  const Frames frames = {Frame{0, 1000, 1000 + c.width, 0.9, 0.8}};
  const std::vector<SubFrame> subs = FrameTrimmer::TrimToMaskWidth(frames, 3000, c.maskWidth, {});
  EXPECT_EQ(RangesOf(subs), c.expected);
  for (const SubFrame& s : subs) EXPECT_EQ(s.Index, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, TrimOneFrame,
    testing::Values(TrimCase{"TargetWidthStays", 3000, 0, {{1000, 4000}}},
                    TrimCase{"NarrowerStays", 2000, 0, {{1000, 3000}}},
                    TrimCase{"SomewhatWiderIsCroppedToTheCentre", 3300, 0, {{1150, 4150}}},
                    // 4600 > 1.5 * 3000: two pieces, whole widths from the right, the first takes the rest.
                    TrimCase{"MuchWiderIsSplit", 4600, 0, {{1000, 2600}, {2600, 5600}}},
                    TrimCase{"RigidTargetWidthStays", 2800, 2800, {{1000, 3800}}},
                    TrimCase{"RigidOtherWidthIsRecentred", 3000, 2800, {{1100, 3900}}},
                    TrimCase{"RigidWideIsSplitIntoRigidSubs", 6000, 2800, {{1100, 3900}, {4100, 6900}}},
                    // round(5700 / 3000) = 2 pieces of 2850 plus spacing need 5705: one piece instead of an error.
                    TrimCase{"RigidSubsThatDoNotFitAreFewer", 5700, 2850, {{2425, 5275}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MergeFrames, NarrowFramesStartRunsAndConfidenceJoinsOnlyWithoutRigidWidth) {
  // 2939 is below 0.98 * 3000 = 2940 and merges with its neighbour; 2940 does not start a run.
  const Frames narrow = {Frame{0, 0, 2939, 0.5, 0.5}, Frame{1, 2939, 4000, 0.5, 0.5}, Frame{2, 5000, 7940, 0.5, 0.5}};
  LogCapture log;
  const Frames merged = FrameTrimmer::MergeFrames(narrow, 3000, false, log.Callback());
  EXPECT_EQ(RangesOf(merged), (Ranges{{0, 4000}, {5000, 7940}}));
  EXPECT_EQ(merged[0].LeftConfidence, 0.9);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Merge: frames 0..1 [0..4000) w=4000 (were 2 frames)"}));

  // Full-width frames whose touching edges are both below 0.01: merged without a rigid width, kept with one.
  const Frames joined = {Frame{0, 0, 3000, 0.5, 0.005}, Frame{1, 3000, 6000, 0.005, 0.5}};
  EXPECT_EQ(RangesOf(FrameTrimmer::MergeFrames(joined, 3000, false, {})), (Ranges{{0, 6000}}));
  EXPECT_EQ(RangesOf(FrameTrimmer::MergeFrames(joined, 3000, true, {})), (Ranges{{0, 3000}, {3000, 6000}}));
  // In rigid mode a run started by a narrow frame extends across a confidence join.
  const Frames started = {Frame{0, 0, 1000, 0.5, 0.005}, Frame{1, 1000, 4000, 0.005, 0.005},
                          Frame{2, 4000, 7000, 0.005, 0.5}};
  EXPECT_EQ(RangesOf(FrameTrimmer::MergeFrames(started, 3000, true, {})), (Ranges{{0, 7000}}));
}

TEST(TrimToMaskWidth, RigidRecentringNeverStartsBeforeThePreviousSubFrame) {
  // The second frame's centre would put it at 3750, inside the first sub-frame [1000, 3800).
  const Frames frames = {Frame{0, 1000, 3800, 1, 1}, Frame{1, 3700, 6600, 1, 1}};
  LogCapture log;
  const std::vector<SubFrame> subs = FrameTrimmer::TrimToMaskWidth(frames, 3000, 2800, log.Callback());
  EXPECT_EQ(RangesOf(subs), (Ranges{{1000, 3800}, {3801, 6601}}));
  EXPECT_EQ(subs[1].Index, 1);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"MaskWidth: using pre-computed 2800px (rigid)",
                                                 "Frame 1: rigid [3801..6601) from [3700..6600) w=2900"}));
}

TEST(TrimToMaskWidth, LogsTheNonRigidTargetAndEverySplit) {
  LogCapture log;
  FrameTrimmer::TrimToMaskWidth(Frames{Frame{0, 1000, 4300, 1, 1}}, 3000, 0, log.Callback());
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "MaskWidth: no pre-computed value \xE2\x80\x94 using pitch 3000 (non-rigid)",
                           "Frame 0: crop [1000..4300) w=3300 -> [1150..4150) w=3000"}));
  log.lines.clear();
  const std::vector<SubFrame> subs =
      FrameTrimmer::SplitRigid(Frame{0, 1000, 7000, 0.9, 0.8}, 4, 2800, 3000, true, log.Callback());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Frame 4: split [1000..7000) w=6000 into 2 rigid subs of 2800px",
                                                 "  Sub 0: [1100..3900) w=2800", "  Sub 1: [4100..6900) w=2800"}));
  EXPECT_EQ(subs[0].RightConfidence, 0.8);  // inner edges
  EXPECT_EQ(subs[1].LeftConfidence, 0.8);
  EXPECT_EQ(subs[1].RightConfidence, 0.8);
  EXPECT_TRUE(FrameTrimmer::TrimToMaskWidth(Frames{}, 3000, 0, {}).empty());
}

}  // namespace
}  // namespace FrameDetectTest
