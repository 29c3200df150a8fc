// The rigid stride grid: its reference and pitch, snapping onto anchored frames, undoing snaps that overlap,
// dropping slots and filling holes, with its log lines.
#include "frame_detection/stride_grid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/frame_detection/log_capture.h"

namespace FrameDetectTest {
namespace {

using namespace FrameDetect;
using Frames = std::vector<Frame>;

Frame At(int left, double confidence, int mw = 2800) { return Frame{0, left, left + mw, confidence, confidence}; }

std::vector<int> Lefts(const Frames& frames) {
  std::vector<int> lefts;
  for (const Frame& f : frames) lefts.push_back(f.Left);
  return lefts;
}

const MaskWidthResult kMask{2800, 200, 3000, 1.0, 5};

TEST(StrideGrid, SnapsTheGridOntoAnchoredFrames) {
  // A grid of 3000 through the most confident frame (near the middle counts a little); anchored frames a little off
  // the grid pull their slots, and the grid goes on one stride from where they pulled it (3610 after 6610).
  const Frames anchored = {At(620, 0.5), At(3610, 0), At(6610, 0.5), At(9600, 0.5), At(12590, 0), At(15600, 0.8)};
  LogCapture log;
  const Frames frames = JointOptimizer::StrideGrid(anchored, 18800, PitchModel::Constant(3000), kMask, log.Callback());
  EXPECT_EQ(Lefts(frames), (std::vector<int>{620, 3610, 6610, 9600, 12600, 15600}));
  EXPECT_EQ(frames[5].LeftConfidence, 0.8);  // a hydrated slot keeps its anchor's confidence
  EXPECT_EQ(frames[1].LeftConfidence, 0.0);
  EXPECT_EQ(frames[3].Right, 9600 + 2800);
  EXPECT_EQ(frames[4].Index, 4);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "StrideGrid: reference frame [5] at 15600, 4 confident anchors, snapRadius=900",
                "StrideGrid: raw grid has 6 slots [610..15600] (gridPitch=3000)",
                "StrideGrid: hydrated 4/6 slots (snapRadius=900)", "StrideGrid: 6 frames (4 hydrated, 2 interpolated)",
                "    Frame[0] [620..3420) w=2800 [hydrated]", "    Frame[1] [3610..6410) w=2800 [interpolated]",
                "    Frame[2] [6610..9410) w=2800 [hydrated]", "    Frame[3] [9600..12400) w=2800 [hydrated]",
                "    Frame[4] [12600..15400) w=2800 [interpolated]", "    Frame[5] [15600..18400) w=2800 [hydrated]"}));
}

TEST(StrideGrid, AnInputWithoutFramesOrMaskWidthComesBack) {
  const Frames anchored = {At(600, 0.5), At(5000, 0.5)};
  EXPECT_TRUE(JointOptimizer::StrideGrid(Frames{}, 10000, PitchModel::Constant(3000), kMask, {}).empty());
  MaskWidthResult noMask = kMask;
  noMask.MaskWidth = 0;
  EXPECT_EQ(Lefts(JointOptimizer::StrideGrid(anchored, 10000, PitchModel::Constant(3000), noMask, {})),
            (std::vector<int>{600, 5000}));
}

TEST(StrideGrid, GridPitchFromAConstantModelOrTheMask) {
  const Frames anchored = {At(5000, 0.5)};
  LogCapture log;
  JointOptimizer::StrideGrid(anchored, 12000, PitchModel::Constant(3000.5), kMask, log.Callback());
  EXPECT_EQ(log.Find("StrideGrid: raw grid"), "StrideGrid: raw grid has 4 slots [-1000..8000] (gridPitch=3000)");
  log.lines.clear();
  JointOptimizer::StrideGrid(anchored, 12000, PitchModel::Constant(3001.5), kMask, log.Callback());
  EXPECT_EQ(log.Find("StrideGrid: raw grid"), "StrideGrid: raw grid has 4 slots [-1004..8002] (gridPitch=3002)");
  log.lines.clear();
  MaskWidthResult mask = kMask;
  mask.Pitch = 2990;
  const Frames frames =
      JointOptimizer::StrideGrid(anchored, 12000, PitchModel{3100, 0.001, 0, 1}, mask, log.Callback());
  EXPECT_EQ(log.Find("StrideGrid: raw grid"), "StrideGrid: raw grid has 4 slots [-980..7990] (gridPitch=2990)");
  // A slot whose centre lies inside the strip but whose frame starts before it is moved into the strip, [0..2800);
  // there it overlaps the next slot, which lies in the strip as laid and stays.
  EXPECT_EQ(Lefts(frames), (std::vector<int>{2010, 5000, 7990}));
  EXPECT_THROW(JointOptimizer::StrideGrid(anchored, 12000, PitchModel::Constant(0.4), kMask, {}),
               std::invalid_argument);
}

TEST(StrideGrid, OfTwoAnchorsNearOneSlotTheFirstHydratesIt) {
  const Frames anchored = {At(0, 0.5), At(3050, 0.5), At(3150, 0.6), At(6000, 0.5)};
  LogCapture log;
  const Frames frames = JointOptimizer::StrideGrid(anchored, 9000, PitchModel::Constant(3000), kMask, log.Callback());
  EXPECT_EQ(Lefts(frames), (std::vector<int>{0, 3050, 6000}));
  EXPECT_EQ(frames[1].LeftConfidence, 0.5);
  EXPECT_TRUE(log.Has("StrideGrid: hydrated 3/3 slots (snapRadius=900)")) << log.All();
}

TEST(StrideGrid, ASnapThatCausesAnOverlapIsUndone) {
  // The grid runs through 6050 (the most confident frame): slots 50, 3050 and 6050. The frame at 3300 pulls slot 1
  // within 2750 of slot 2, which the grid itself kept 3000 apart: the snap is undone.
  LogCapture log;
  Frames frames = JointOptimizer::StrideGrid(Frames{At(50, 0.5), At(3300, 0.5), At(6050, 0.9)}, 9000,
                                             PitchModel::Constant(3000), kMask, log.Callback());
  EXPECT_EQ(Lefts(frames), (std::vector<int>{50, 3050, 6050})) << log.All();
  EXPECT_TRUE(log.Has("  Reverting hydration at slot 1: 3300→3050 (caused overlap with 6050)")) << log.All();
  EXPECT_EQ(frames[1].LeftConfidence, 0.0);
  EXPECT_EQ(frames[2].LeftConfidence, 0.9);
  // A grid narrower than the mask overlaps by itself: then a snap stays, and of two overlapping entries the later
  // is dropped unless it is hydrated and the earlier is not.
  log.lines.clear();
  frames = JointOptimizer::StrideGrid(Frames{At(2800, 0), At(5300, 0.5), At(7900, 0.5)}, 11000,
                                      PitchModel::Constant(2500), kMask, log.Callback());
  EXPECT_EQ(log.Find("  Reverting"), "");
  EXPECT_TRUE(log.Has("StrideGrid: hydrated 2/4 slots (snapRadius=750)")) << log.All();
  EXPECT_EQ(Lefts(frames), (std::vector<int>{300, 5300}));
}

TEST(StrideGrid, TheGridFollowsAPitchThatDriftsFromAnchorToAnchor) {
  // Frames 3000, 3100, 3200, 3300 and 3400 apart on a grid of 3000: one stride laid through the reference would be
  // 1000 columns short of the last frame, past the snap radius; stepping on from each anchored frame reaches it.
  const Frames anchored = {At(12000, 0.9), At(15000, 0.5), At(18100, 0.5), At(21300, 0.5), At(24600, 0.5),
                           At(28000, 0.5)};
  LogCapture log;
  const Frames frames = JointOptimizer::StrideGrid(anchored, 31000, PitchModel::Constant(3000), kMask, log.Callback());
  EXPECT_EQ(Lefts(frames), (std::vector<int>{0, 3000, 6000, 9000, 12000, 15000, 18100, 21300, 24600, 28000}))
      << log.All();
  EXPECT_EQ(frames.back().LeftConfidence, 0.5);
  EXPECT_TRUE(log.Has("StrideGrid: raw grid has 10 slots [0..27600] (gridPitch=3000)")) << log.All();
}

TEST(StrideGrid, AnUnanchoredSlotNeverMovesAnAnchoredFrameOffItsGap) {
  // The anchored frame at 3300 overlaps the unanchored slot at 6000 by 100 columns. Undoing its snap would move it
  // 300 columns off its gap (and, slot by slot, every anchored frame beyond it); the unanchored slot gives way, and
  // the hole from 3300 to 9000 gets an interpolated frame in its middle.
  const Frames anchored = {At(3300, 0.5), At(9000, 0.9)};
  LogCapture log;
  const Frames frames = JointOptimizer::StrideGrid(anchored, 12000, PitchModel::Constant(3000), kMask, log.Callback());
  EXPECT_EQ(Lefts(frames), (std::vector<int>{300, 3300, 6150, 9000})) << log.All();
  EXPECT_EQ(log.Find("  Reverting"), "");
  EXPECT_EQ(frames[1].LeftConfidence, 0.5);
  EXPECT_EQ(frames[2].LeftConfidence, 0.0);
}

TEST(StrideGrid, NoFrameReachesOutsideTheStrip) {
  // The slots at -1300 and 11200 have their centres inside the strip [0, 12700) but their frames reach past its
  // ends. Moved inside, to 0 and 9900, they overlap the anchored frames at 1900 and 8000 and give way.
  const Frames anchored = {At(1900, 0.5), At(4700, 0.9), At(8000, 0.5)};
  LogCapture log;
  Frames frames = JointOptimizer::StrideGrid(anchored, 12700, PitchModel::Constant(3200), kMask, log.Callback());
  EXPECT_TRUE(log.Has("StrideGrid: raw grid has 5 slots [-1300..11200] (gridPitch=3200)")) << log.All();
  EXPECT_EQ(Lefts(frames), (std::vector<int>{1900, 4700, 8000})) << log.All();
  // Without a frame to give way to, a slot hanging off the start is moved to column 0.
  frames = JointOptimizer::StrideGrid(Frames{At(2900, 0.9), At(5900, 0.5)}, 9000, PitchModel::Constant(3000), kMask,
                                      {});
  EXPECT_EQ(Lefts(frames), (std::vector<int>{0, 2900, 5900}));
  for (const Frame& f : frames) EXPECT_TRUE(f.Left >= 0 && f.Right <= 9000) << f.ToString();
}

TEST(StrideGrid, LeaderAndTrailerOfFilmBaseGetNoFrames) {
  // Film base (gap score 1) before 9000 and from 24800 on, and a blank frame of base at [15000, 17800) between the
  // anchored frames at 12000 and 18000. The grid reaches into both ends; there its slots are film base and go,
  // while the blank frame's slot between exposed frames stays.
  std::vector<double> scores(30000, 0.1);
  for (int x = 0; x < 9000; ++x) scores[static_cast<size_t>(x)] = 1.0;
  for (int x = 15000; x < 17800; ++x) scores[static_cast<size_t>(x)] = 1.0;
  for (int x = 24800; x < 30000; ++x) scores[static_cast<size_t>(x)] = 1.0;
  const Frames anchored = {At(12000, 0.9), At(18000, 0.5), At(21000, 0.5)};
  LogCapture log;
  const Frames frames =
      JointOptimizer::StrideGrid(anchored, 30000, PitchModel::Constant(3000), kMask, log.Callback(), scores, 0.7);
  EXPECT_EQ(Lefts(frames), (std::vector<int>{9000, 12000, 15000, 18000, 21000})) << log.All();
  EXPECT_TRUE(log.Has("StrideGrid: dropped 5 slots on the film base of leader or trailer")) << log.All();
  // Without gap scores every slot stays, as before.
  EXPECT_EQ(JointOptimizer::StrideGrid(anchored, 30000, PitchModel::Constant(3000), kMask, {}).size(), 10u);
}

TEST(StrideGrid, HolesOfMoreThanOneAndAHalfPitchesAreFilled) {
  // A grid of 3000 with frames of 1000: a model pitch of 1500 at the middle makes every neighbouring pair a hole
  // of two pitches, filled with one interpolated frame each; 2000 makes it exactly 1.5 pitches, left alone.
  MaskWidthResult mask{1000, 2000, 3000, 1.0, 3};
  const Frames anchored = {At(1000, 0.5, 1000), At(4000, 0.5, 1000)};
  LogCapture log;
  Frames frames = JointOptimizer::StrideGrid(anchored, 8000, PitchModel{1500, 1e-9, 0, 1}, mask, log.Callback());
  EXPECT_EQ(Lefts(frames), (std::vector<int>{1000, 2500, 4000, 5500, 7000}));
  EXPECT_TRUE(log.Has("  Gap-fill: inserted interpolated frame at 2500 (gap 1000→4000, N=2)")) << log.All();
  EXPECT_TRUE(log.Has("    Frame[1] [2500..3500) w=1000 [interpolated]"));
  frames = JointOptimizer::StrideGrid(anchored, 8000, PitchModel{2000, 0, 0, 1}, mask, {});
  EXPECT_EQ(Lefts(frames), (std::vector<int>{1000, 4000, 7000}));
  // Steps narrower than the frame are not filled. The last slot's frame would end past the strip and is moved in.
  mask.MaskWidth = 1600;
  frames = JointOptimizer::StrideGrid(anchored, 8000, PitchModel{1500, 1e-9, 0, 1}, mask, {});
  EXPECT_EQ(Lefts(frames), (std::vector<int>{1000, 4000, 6400}));
}

}  // namespace
}  // namespace FrameDetectTest
