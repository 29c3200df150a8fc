// The post-fixes: gap snap and edge clamp of the rigid path's frames, and the sub-frame rules (sub-snap, overlap
// resolution, width-outlier passes, end clamps with the gap-transition trim).
#include "frame_detection/detection_post_fixes.h"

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
using namespace FrameDetect::FrameDetection;

SubFrame Sub(int left, int right, double confidence = 0.5) { return SubFrame{0, left, right, confidence, confidence}; }

constexpr double kBase = 12000;
// A gap too far from every sub-frame edge to snap one.
const std::vector<GapRegion> kOneGap = {Gap(9800, 9840, 0.9)};

DminCalibration Base(int leaderEnd = 0) {
  DminCalibration dmin;
  dmin.R = dmin.G = dmin.B = kBase;
  dmin.LeaderEnd = leaderEnd;
  return dmin;
}

// A negative's brightness: film base (bright) everywhere, darker scenes in the given ranges.
std::vector<double> Brightness(int n, const Ranges& scenes, double scene = 4000) {
  std::vector<double> b(static_cast<size_t>(n), kBase);
  for (const auto& [left, right] : scenes) {
    for (int x = left; x < right; ++x) b[static_cast<size_t>(x)] = scene;
  }
  return b;
}

TEST(GapSnap, PullsEdgesOntoNearbyGapsButNotFromZeroDistance) {
  const std::vector<GapRegion> gaps = {Gap(3400, 3600), Gap(6400, 6600)};
  std::vector<Frame> frames = {Frame{0, 600, 3390, 1, 1}, Frame{1, 3600, 6300, 1, 1}, Frame{2, 6750, 9400, 1, 1}};
  LogCapture log;
  GapSnap(frames, gaps, 700, log.Callback());
  // Frame 0: right 10 short of the gap start; frame 1: left already on a gap end (distance 0), right 100 short;
  // frame 2: left 150 past the gap end.
  EXPECT_EQ(RangesOf(frames), (Ranges{{600, 3400}, {3600, 6400}, {6600, 9400}}));
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"Gap-snap: adjusted 3/3 frames to gap boundaries (tolerance=700)"}));
  log.lines.clear();
  GapSnap(frames, gaps, 700, log.Callback());
  EXPECT_TRUE(log.lines.empty());  // nothing moved, nothing logged
}

// Blank frames and dark slides read as film base: their gaps and they make one gap region, and nothing inside says
// where they lie. Spread over it, they leave gaps alike on both sides instead of one gap of 20 and one of 480.
TEST(GapSnap, FramesOnFilmBaseAreSpreadEvenlyOverTheirRegion) {
  const std::vector<GapRegion> gaps = {Gap(3000, 3200), Gap(6000, 9300), Gap(12100, 18300), Gap(21100, 27200)};
  std::vector<Frame> frames = {Frame{0, 200, 3000, 1, 1},      Frame{1, 3200, 6000, 1, 1},
                               Frame{2, 6020, 8820, 0, 0},     // blank, 20 columns after its region's start
                               Frame{3, 9300, 12100, 1, 1},    Frame{4, 12200, 15000, 0, 0},  // two dark slides
                               Frame{5, 15480, 18280, 0, 0},   Frame{6, 18300, 21100, 1, 1},
                               Frame{7, 21300, 24100, 0, 0}};  // a region with room for two frames: no spread
  LogCapture log;
  GapSnap(frames, gaps, 700, log.Callback());
  EXPECT_EQ(RangesOf(frames), (Ranges{{200, 3000},
                                      {3200, 6000},
                                      {6250, 9050},
                                      {9300, 12100},
                                      {12300, 15100},
                                      {15300, 18100},
                                      {18300, 21100},
                                      {21300, 24100}}));
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"Gap-snap: adjusted 3/8 frames to gap boundaries (tolerance=700)"}));
}

TEST(EdgeClamp, ShortensWideEndFramesToTheInteriorMedian) {
  std::vector<Frame> two = {Frame{0, 0, 5000, 1, 1}, Frame{1, 5000, 6000, 1, 1}};
  EdgeClamp(two, {});
  EXPECT_EQ(RangesOf(two), (Ranges{{0, 5000}, {5000, 6000}}));
  std::vector<Frame> three = {Frame{0, 0, 3500, 1, 1}, Frame{1, 3600, 6400, 1, 1}, Frame{2, 6500, 9900, 1, 1}};
  LogCapture log;
  EdgeClamp(three, log.Callback());
  EXPECT_EQ(RangesOf(three), (Ranges{{700, 3500}, {3600, 6400}, {6500, 9300}}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Edge-clamp: frame[0] left 0 -> 700 (width 3500 -> 2800)",
                                                 "Edge-clamp: frame[2] right 9900 -> 9300 (width 3400 -> 2800)"}));
}

TEST(SubSnap, MovesEdgesFiveColumnsInsideTheNearestGap) {
  std::vector<SubFrame> subs = {Sub(700, 3300), Sub(3600, 6390), Sub(6610, 9200)};
  const std::vector<GapRegion> gaps = {Gap(500, 600), Gap(3400, 3600), Gap(6400, 6600), Gap(9500, 9600)};
  LogCapture log;
  SubSnap(subs, SubFrameFixInput{gaps, {}, Base(), 200, log.Callback()});
  // 3600 lies on the gap end (distance 0) and stays although the candidate would be 3605; 9200 is 300 from the
  // last gap's start, within the end frames' tolerance of 500.
  EXPECT_EQ(RangesOf(subs), (Ranges{{605, 3395}, {3600, 6395}, {6605, 9495}}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"[DETECT]   Sub-snap [0]: [605..3395) w=2790",
                                                 "[DETECT]   Sub-snap [1]: [3600..6395) w=2795",
                                                 "[DETECT]   Sub-snap [2]: [6605..9495) w=2890"}));
}

// Pictures [600, 3400), [3570, 6370) and [6550, 9350). The first is thin, its shadows as bright as the base, and
// the leader's gap region runs 400 columns into it; the placement put the first frame 180 columns late. Snapped to
// the region's end the frame lost 405 columns of picture; it keeps the roll's width from the gap after it.
TEST(SubSnap, TheFirstFrameIsNotPulledIntoAThinPicture) {
  const std::vector<GapRegion> gaps = {Gap(0, 1000), Gap(3405, 3565), Gap(6375, 6545), Gap(9355, 9600)};
  std::vector<SubFrame> subs = {Sub(780, 3580), Sub(3570, 6370), Sub(6550, 9350)};
  LogCapture log;
  SubSnap(subs, SubFrameFixInput{gaps, {}, Base(), 170, log.Callback()});
  EXPECT_EQ(RangesOf(subs), (Ranges{{600, 3400}, {3570, 6370}, {6550, 9350}}));
  EXPECT_EQ(log.lines.front(), "[DETECT]   Sub-snap [0]: [600..3400) w=2800");
  // A leader that ends at the picture is snapped to as before.
  std::vector<SubFrame> clear = {Sub(780, 3580), Sub(3570, 6370), Sub(6550, 9350)};
  const std::vector<GapRegion> leader = {Gap(0, 590), Gap(3405, 3565), Gap(6375, 6545), Gap(9355, 9600)};
  SubSnap(clear, SubFrameFixInput{leader, {}, Base(), 170});
  EXPECT_EQ(RangesOf(clear).front(), (std::pair<int, int>{595, 3400}));
  // A first frame touching the second has its right edge where the pitch put it, on no gap: it says nothing of the
  // picture's width, and the left edge goes to the region's end.
  const std::vector<GapRegion> touching = {Gap(0, 1000), Gap(6375, 6545), Gap(9355, 9600)};
  std::vector<SubFrame> pair = {Sub(780, 3580), Sub(3580, 6370), Sub(6550, 9350)};
  SubSnap(pair, SubFrameFixInput{touching, {}, Base(), 170});
  EXPECT_EQ(RangesOf(pair).front(), (std::pair<int, int>{1005, 3580}));
  // A first piece shorter than half a frame is a picture the film's start cut: it snaps to the region's end.
  const std::vector<GapRegion> cut = {Gap(200, 700), Gap(1505, 1675), Gap(4485, 4655), Gap(7465, 7700)};
  std::vector<SubFrame> pieces = {Sub(900, 1500), Sub(1680, 4480), Sub(4660, 7460)};
  SubSnap(pieces, SubFrameFixInput{cut, {}, Base(), 170});
  EXPECT_EQ(RangesOf(pieces).front(), (std::pair<int, int>{705, 1500}));
}

// Three frames of 2800 touch at 3400 and 6200 between the gaps that end at 600 and start at 9000; the pitch put
// the edges between them 20-60 columns off. Their span holds three widths, so the cuts fall within 3 columns of
// the borders. A span that holds a missed gap as well keeps the edges the pitch gave.
TEST(SubSnap, TouchingFramesBetweenTwoGapsAreCutIntoEqualFrames) {
  const std::vector<GapRegion> gaps = {Gap(500, 600), Gap(9000, 9280), Gap(12080, 12360)};
  std::vector<SubFrame> subs = {Sub(600, 3380), Sub(3440, 6240), Sub(6300, 8990), Sub(9285, 12075)};
  LogCapture log;
  SubSnap(subs, SubFrameFixInput{gaps, {}, Base(), 280, log.Callback()});
  EXPECT_EQ(RangesOf(subs), (Ranges{{600, 3398}, {3398, 6197}, {6197, 8995}, {9285, 12075}}));
  EXPECT_EQ(log.lines.back(), "[DETECT]   Touching [0..2]: [600..8995) -> [600..3398) + [3398..6197) + [6197..8995)");

  // 8675 columns from 600 to 9275 are three widths of 2800 and a gap of 275 that the analyser missed.
  const std::vector<GapRegion> wider = {Gap(500, 600), Gap(9280, 9560), Gap(12360, 12640), Gap(15440, 15720)};
  std::vector<SubFrame> spaced = {Sub(600, 3380), Sub(3440, 6240), Sub(6300, 9270), Sub(9565, 12355),
                                  Sub(12645, 15435)};
  SubSnap(spaced, SubFrameFixInput{wider, {}, Base(), 280});
  EXPECT_EQ(RangesOf(spaced), (Ranges{{600, 3380}, {3440, 6240}, {6300, 9275}, {9565, 12355}, {12645, 15435}}));
}

struct OverlapCase {
  const char* name;
  double confR, confL;
  std::vector<GapRegion> gaps;
  int split;
  const char* line;
};

void PrintTo(const OverlapCase& c, std::ostream* os) { *os << c.name; }

class ResolveOverlaps : public testing::TestWithParam<OverlapCase> {};

TEST_P(ResolveOverlaps, SplitsAtTheBestGapOrByConfidence) {
  const OverlapCase& c = GetParam();
  std::vector<SubFrame> subs = {SubFrame{0, 0, 3100, 0.5, c.confR}, SubFrame{1, 3000, 6000, c.confL, 0.5}};
  LogCapture log;
  FrameDetection::ResolveOverlaps(subs, SubFrameFixInput{c.gaps, {}, Base(), 200, log.Callback()});
  EXPECT_EQ(subs[0].Right, std::min(3100, c.split));
  EXPECT_EQ(subs[1].Left, std::max(3000, c.split));
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "[DETECT]   Overlap [0]-[1]: [3000..3100) = 100px");
  EXPECT_EQ(log.lines[1], c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveOverlaps,
    testing::Values(
        OverlapCase{"HighestGapInside", 0.5, 0.5, {Gap(3000, 3040, 0.6), Gap(3020, 3080, 0.9), Gap(9000, 9100, 1.0)},
                    3050, "[DETECT]     \xE2\x86\x92 gap split at 3050"},
        OverlapCase{"RightYields", 0.9, 0.5, {}, 3100, "[DETECT]     \xE2\x86\x92 right yields (confR=0.90 > confL=0.50)"},
        OverlapCase{"LeftYields", 0.5, 0.9, {}, 3000, "[DETECT]     \xE2\x86\x92 left yields (confL=0.90 > confR=0.50)"},
        // 0.80 and 0.75 differ by less than 0.1 either way, and a gap of peak 0 does not count.
        OverlapCase{"Midpoint", 0.80, 0.75, {Gap(3040, 3060, 0.0)}, 3050,
                    "[DETECT]     \xE2\x86\x92 midpoint split at 3050"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WidthOutliers, SplitsAnOutlierAtItsBrightGap) {
  // Five sub-frames of 2800; the third spans two scenes with a bright gap at 9000 between them.
  const std::vector<double> b = Brightness(20000, {{0, 2800}, {3000, 5800}, {6000, 8890}, {9110, 11900},
                                                   {12100, 14900}, {15100, 17900}});
  std::vector<SubFrame> subs = {Sub(0, 2800), Sub(3000, 5800), SubFrame{2, 6000, 11900, 0.6, 0.4}, Sub(12100, 14900),
                                Sub(15100, 17900)};
  LogCapture log;
  WidthOutlierPasses(subs, SubFrameFixInput{{}, b, Base(), 200, log.Callback()});
  // e = 6000 + 2800 + 100 = 8900; the window [8480, 9320) holds the gap, whose centre is brightest.
  ASSERT_EQ(subs.size(), 6u);
  EXPECT_EQ(subs[2].Left, 6000);
  EXPECT_EQ(subs[3].Right, 11900);
  EXPECT_EQ(subs[2].Index, 2);
  EXPECT_EQ(subs[3].Index, 2);
  EXPECT_EQ(subs[2].RightConfidence, 0.7);
  EXPECT_EQ(subs[3].RightConfidence, 0.4);
  const int s = subs[2].Right + 100;
  EXPECT_EQ(subs[3].Left, s + 100);
  EXPECT_GE(s, 8890);
  EXPECT_LT(s, 9110);
  EXPECT_EQ(log.lines.back(), "[DETECT]   Width outlier pass 1: 6 sub-frames after fixes");
}

TEST(WidthOutliers, RebalancesWithASmallNeighbour) {
  std::vector<SubFrame> subs = {Sub(0, 2800), Sub(3000, 5800), Sub(6000, 9500), Sub(9600, 11700), Sub(12000, 14800)};
  LogCapture log;
  WidthOutlierPasses(subs, SubFrameFixInput{{}, Brightness(20000, {}), Base(), 200, log.Callback()});
  // Flat brightness: the cut is the expected one, the span's middle (6000 + 11700) / 2 = 8850, with 100 columns
  // kept clear either side.
  EXPECT_EQ(RangesOf(subs), (Ranges{{0, 2800}, {3000, 5800}, {6000, 8750}, {8950, 11700}, {12000, 14800}}));
  EXPECT_EQ(log.lines.front(),
            "[DETECT]   Width outlier [2]: w=3500 + neighbor [3]: w=2100 -> rebalance at 8850 -> [6000..8750) w=2750 "
            "+ [8950..11700) w=2750");
}

TEST(WidthOutliers, AnOutlierThatCannotBeCutStaysAndEndsThePasses) {
  // Interior median 2800: the 3400-wide last entry is an outlier, but halves of it would be below 1400.
  std::vector<SubFrame> subs = {Sub(0, 2800), Sub(3000, 5800), Sub(6000, 9400)};
  LogCapture log;
  WidthOutlierPasses(subs, SubFrameFixInput{{}, Brightness(20000, {}), Base(), 200, log.Callback()});
  EXPECT_EQ(RangesOf(subs), (Ranges{{0, 2800}, {3000, 5800}, {6000, 9400}}));
  EXPECT_TRUE(log.lines.empty());
}

TEST(PostTrimTarget, RoundsToTheCommonMaskWidths) {
  EXPECT_EQ(PostTrimTarget(3040), 3000);
  EXPECT_EQ(PostTrimTarget(3001), 3000);
  EXPECT_EQ(PostTrimTarget(3063), 3000);
  EXPECT_EQ(PostTrimTarget(3064), 3064);
  EXPECT_EQ(PostTrimTarget(1510), 1500);
  EXPECT_EQ(PostTrimTarget(2999), 2998);
  EXPECT_EQ(PostTrimTarget(2800), 2800);
}

// What the end clamps read of a strip: brightness, texture and gap scores per column. Film base (flat, gap score
// 1) everywhere at first; scenes, air and leader are painted over it.
struct StripProfile {
  StripProfile(int n, double base) : brightness(static_cast<size_t>(n), base), texture(static_cast<size_t>(n), 50),
                                     scores(static_cast<size_t>(n), 1.0) {}
  StripProfile& Paint(int from, int to, double level, double lv, double score) {
    for (int x = from; x < to; ++x) {
      brightness[static_cast<size_t>(x)] = level;
      texture[static_cast<size_t>(x)] = lv;
      scores[static_cast<size_t>(x)] = score;
    }
    return *this;
  }
  StripProfile& Scene(int from, int to, double level) { return Paint(from, to, level, 3000, 0.0); }
  StripProfile& Air(int from, int to) { return Paint(from, to, 50000, 20, 0.0); }
  SubFrameFixInput Input(const DminCalibration& dmin, const LogCallback& log = {}) const {
    return SubFrameFixInput{kOneGap, brightness, dmin, 200, log, texture, scores, 0.5};
  }
  std::vector<double> brightness, texture, scores;
};

DminCalibration Film(double base, int leaderEnd = 0) {
  DminCalibration dmin = Base(leaderEnd);
  dmin.R = dmin.G = dmin.B = base;
  dmin.VarFloor = 60;
  return dmin;
}

TEST(ClampEnds, TrimsAirAtBothEndsAndTheGapTransition) {
  // Air up to column 250 and from 5900 on; frames [260, 3060) and [3210, 6000) the scanner saw fully, with the gap
  // [3060, 3210) between them whose last ten columns are a ramp the analyser still scores as gap.
  StripProfile strip(7000, kBase);
  strip.Air(0, 250).Scene(250, 3060, 4000).Scene(3210, 5900, 4000).Air(5900, 7000);
  strip.Paint(3200, 3210, 6000, 400, 0.6);
  std::vector<SubFrame> subs = {Sub(200, 3000), Sub(3200, 6000)};
  LogCapture log;
  ClampEnds(subs, strip.Input(Film(kBase, 100), log.Callback()));
  // First: the air ends at 250, the left edge goes 10 further. Last: target = the first's width (2800, only two
  // sub-frames), limit 6000; the air starts at 5900, the right edge 10 before it; the left edge skips the 10-column
  // ramp and 5 more.
  EXPECT_EQ(RangesOf(subs), (Ranges{{260, 3000}, {3215, 5890}}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "[DETECT]   Edge-clamp target: interior=2800, post-trim=2800",
                           "[DETECT]   Edge-clamp sub[0]: [200..3000) -> [260..3000) w=2740 (airEnd=250, "
                           "threshold=18000)",
                           "[DETECT]   Gap-transition trim sub[1]: left +15 cols",
                           "[DETECT]   Edge-clamp sub[1]: [3200..6000) -> [3215..5890) w=2675 (airStart=5900, "
                           "threshold=18000)"}));
}

TEST(ClampEnds, MovesEdgesInwardEvenWithoutAir) {
  // Scenes right up to the edges: the first moves in by 10, the last's right edge ends 10 before its limit and its
  // left edge moves by 5.
  StripProfile strip(9000, kBase);
  strip.Scene(0, 9000, 4000);
  std::vector<SubFrame> subs = {Sub(100, 2900), Sub(3000, 5800), Sub(6000, 8800)};
  FixSubFrames(subs, strip.Input(Film(kBase)));
  EXPECT_EQ(RangesOf(subs), (Ranges{{110, 2900}, {3000, 5800}, {6005, 8790}}));
}

// A frame placed right on its picture keeps it, however bright the picture is against the film base.
struct KeptPictureCase {
  const char* name;
  double base;   // film base: bright on negatives, dark on slides
  double scene;  // the pictures' brightness
};

void PrintTo(const KeptPictureCase& c, std::ostream* os) { *os << c.name; }

class EndClampKeepsPicture : public testing::TestWithParam<KeptPictureCase> {};

TEST_P(EndClampKeepsPicture, OnlyTheFixedInsetsAreTrimmed) {
  const KeptPictureCase& c = GetParam();
  // Pictures [600, 3400), [3600, 6400) and [6600, 9400) between film base; the frames sit exactly on them.
  StripProfile strip(10000, c.base);
  strip.Scene(600, 3400, c.scene).Scene(3600, 6400, c.scene).Scene(6600, 9400, c.scene);
  std::vector<SubFrame> subs = {Sub(600, 3400), Sub(3600, 6400), Sub(6600, 9400)};
  ClampEnds(subs, strip.Input(Film(c.base)));
  EXPECT_EQ(RangesOf(subs), (Ranges{{610, 3400}, {3600, 6400}, {6605, 9390}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndClampKeepsPicture,
    testing::Values(KeptPictureCase{"ThinNegative", 12000, 0.8 * 12000},  // above 0.6 of the base
                    KeptPictureCase{"NightNegative", 12000, 0.95 * 12000},
                    KeptPictureCase{"Slide", 3000, 20000},                // brighter than the dark base
                    KeptPictureCase{"OverexposedSlide", 3000, 36000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClampEnds, EdgesSnappedOntoGapsKeepTheirPicture) {
  // Recorded form, no air: film base before, between and after the pictures [600, 3400), [3600, 6400) and
  // [6600, 9440); the transport stretched the last one 40 columns wider than the others. Every edge sits where
  // sub-snap puts it, 5 columns inside a gap, and the gaps' ramps still score as gap up to the pictures.
  StripProfile strip(10000, kBase);
  strip.Scene(600, 3400, 4000).Scene(3600, 6400, 4000).Scene(6600, 9440, 4000);
  const std::vector<GapRegion> gaps = {Gap(0, 595), Gap(3405, 3595), Gap(6405, 6595), Gap(9445, 10000)};
  std::vector<SubFrame> subs = {Sub(600, 3400), Sub(3600, 6400), Sub(6600, 9440)};
  SubFrameFixInput input = strip.Input(Film(kBase));
  input.gaps = gaps;
  ClampEnds(subs, input);
  EXPECT_EQ(RangesOf(subs), (Ranges{{600, 3400}, {3600, 6400}, {6600, 9440}}));

  // Air after the last picture still stops it 10 columns short, whatever gap it was snapped to.
  strip.Air(9300, 10000);
  std::vector<SubFrame> aired = {Sub(600, 3400), Sub(3600, 6400), Sub(6600, 9440)};
  SubFrameFixInput airInput = strip.Input(Film(kBase));
  airInput.gaps = gaps;
  ClampEnds(aired, airInput);
  EXPECT_EQ(RangesOf(aired), (Ranges{{600, 3400}, {3600, 6400}, {6600, 9290}}));
}

TEST(ClampEnds, AnAdvisoryLeaderEndInsideAThinPictureIsNotWhereTheFirstFrameStarts) {
  // The first picture [600, 3400) is thin, as bright as the base over its first 350 columns, where the leader's
  // end was found (950). Clamped from there the frame lost 350 columns; it keeps its picture but the inset.
  StripProfile strip(10000, kBase);
  strip.Scene(950, 3400, 4000).Scene(3600, 6400, 4000).Scene(6600, 9400, 4000);
  std::vector<SubFrame> subs = {Sub(600, 3400), Sub(3600, 6400), Sub(6600, 9400)};
  ClampEnds(subs, strip.Input(Film(kBase, 950)));
  EXPECT_EQ(RangesOf(subs).front(), (std::pair<int, int>{610, 3400}));
  // A leader end that leaves the frame its width less half a gap still clears the leader.
  std::vector<SubFrame> early = {Sub(400, 3400), Sub(3600, 6400), Sub(6600, 9400)};
  ClampEnds(early, strip.Input(Film(kBase, 650)));
  EXPECT_EQ(RangesOf(early).front(), (std::pair<int, int>{660, 3400}));
}

// Slide film: dark base in the gaps, a flat, bright picture (a wall, a sky) from 6600 to 9440 that ends at the
// gap before a dark slide, and a fogged trailer from 9800 on. The picture passes the air test; the trailer lies
// beyond the gap, so the frame keeps its picture. With the gap after it fogged as well, the run is trimmed.
TEST(ClampEnds, AFlatBrightPictureBeforeAGapOfFilmBaseIsNoTrailer) {
  StripProfile strip(10000, 3000);
  strip.Scene(600, 3400, 20000).Scene(3600, 6400, 20000).Paint(6600, 9440, 21000, 30, 0.0);
  strip.Paint(9800, 10000, 35000, 30, 0.0);
  const std::vector<GapRegion> gaps = {Gap(0, 595), Gap(3405, 3595), Gap(6405, 6595), Gap(9445, 9795)};
  std::vector<SubFrame> subs = {Sub(600, 3400), Sub(3600, 6400), Sub(6600, 9440)};
  SubFrameFixInput input = strip.Input(Film(3000));
  input.gaps = gaps;
  ClampEnds(subs, input);
  EXPECT_EQ(RangesOf(subs), (Ranges{{600, 3400}, {3600, 6400}, {6600, 9440}}));

  strip.Paint(9440, 9800, 35000, 30, 0.0);
  std::vector<SubFrame> fogged = {Sub(600, 3400), Sub(3600, 6400), Sub(6600, 9440)};
  SubFrameFixInput foggedInput = strip.Input(Film(3000));
  foggedInput.gaps = gaps;
  ClampEnds(fogged, foggedInput);
  EXPECT_EQ(fogged.back().Right, 8930);  // all 500 columns scanned back from 9440 are bright and flat
}

TEST(ClampEnds, AFoggedSlideLeaderIsTrimmedButNotThePictureAfterIt) {
  // Slide film: dark base, a fogged (nearly clear, flat) leader up to 400 that the first frame starts in, and a
  // bright picture from 400 on.
  StripProfile strip(10000, 3000);
  strip.Paint(0, 400, 35000, 40, 0.0).Scene(400, 3200, 30000).Scene(3400, 6200, 20000).Scene(6400, 9200, 20000);
  std::vector<SubFrame> subs = {Sub(300, 3100), Sub(3400, 6200), Sub(6400, 9200)};
  ClampEnds(subs, strip.Input(Film(3000)));
  EXPECT_EQ(subs.front().Left, 410);
}

TEST(FixSubFrames, NeedsTwoSubFramesAndAGap) {
  StripProfile strip(9000, kBase);
  strip.Scene(0, 9000, 4000);
  std::vector<SubFrame> one = {Sub(100, 2900)};
  FixSubFrames(one, strip.Input(Film(kBase)));
  EXPECT_EQ(RangesOf(one), (Ranges{{100, 2900}}));
  std::vector<SubFrame> noGaps = {Sub(100, 2900), Sub(3000, 5800)};
  SubFrameFixInput input = strip.Input(Film(kBase));
  input.gaps = {};
  FixSubFrames(noGaps, input);
  EXPECT_EQ(RangesOf(noGaps), (Ranges{{100, 2900}, {3000, 5800}}));
}

}  // namespace
}  // namespace FrameDetectTest
