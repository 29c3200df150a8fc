// The detector's stages end to end on an in-memory strip, its log, its profile dump, and the results of its
// fallbacks reached through a chosen optimiser result.
#include "frame_detection/frame_detection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "frame_detection/joint_optimizer.h"
#include "tests/frame_detection/film_strip.h"
#include "tests/frame_detection/log_capture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiff_fixture.h"

namespace FrameDetectTest {

using namespace TestSupport;
namespace {

using namespace FrameDetect;
using namespace FrameDetect::FrameDetection;

// An optimiser that returns result whatever it is given.
JointOptimizeFunction Returning(OptimizationResult result) {
  // Ignores every input and returns a copy of the captured result on each call, so DetectWith can
  // be driven into the branch that a chosen optimiser outcome selects, whatever the strip holds.
  return [result](const ProfileData&, const DminCalibration&, std::span<const double>, int, const IStripSource&,
                  const FramePipelineConfig&, const LogCallback&) { return result; };
}

// For each prefix, finds the index of the first log line that starts with it. A prefix with no
// match yields log.lines.size(), which the caller treats as missing. Only the first match counts,
// so a short prefix such as "[DETECT]   MaskWidth: " lands on the earlier line even though the
// later "using pre-computed" line also starts with it.
std::vector<size_t> Positions(const LogCapture& log, const std::vector<std::string>& prefixes) {
  std::vector<size_t> at;
  for (const std::string& prefix : prefixes) {
    size_t i = 0;
    while (i < log.lines.size() && log.lines[i].rfind(prefix, 0) != 0) ++i;
    at.push_back(i);
  }
  return at;
}

TEST(Detect, FindsTheFramesOfAFilmStripOnTheRigidPath) {
  FilmStripSpec spec;
  spec.width = 19000;  // ends 600 columns after the last frame: no grid slot hangs over it
  const FunctionStrip strip = MakeFilmStrip(spec);
  LogCapture log;
  // Film type 1 is the one the log names as the colour-negative profiler and analyser, and the
  // empty path writes no profile dump.
  const DetectionResult result = Detect(strip, 1, log.Callback(), "");
  const std::vector<int> lefts = FrameLefts(spec);
  // The count is asserted first so that the indexing below stays in bounds, and the whole log is
  // printed on failure to show which stage went wrong.
  ASSERT_EQ(result.Frames.size(), lefts.size()) << log.All();
  for (size_t i = 0; i < lefts.size(); ++i) {
    EXPECT_NEAR(result.Frames[i].Left, lefts[i], 3) << i;
    // On the rigid path every frame has exactly the detected mask width, not just a width near it.
    EXPECT_EQ(result.Frames[i].Width(), result.MaskWidth);
  }
  EXPECT_NEAR(result.MaskWidth, spec.maskWidth, 3);
  EXPECT_NEAR(result.Pitch, spec.pitch, 5);
  EXPECT_EQ(result.CameraType, CameraType::Standard);
  ASSERT_TRUE(result.SubFrames.has_value());
  EXPECT_EQ(result.SubFrames->size(), lefts.size());
  // Sub-frames stay inside their frames' neighbourhood: the end clamps only move edges inward.
  for (size_t i = 0; i < lefts.size(); ++i) {
    EXPECT_NEAR((*result.SubFrames)[i].Left, lefts[i], 40) << i;
    EXPECT_NEAR((*result.SubFrames)[i].Right, lefts[i] + spec.maskWidth, 40) << i;
  }
  // The stages in their order.
  const std::vector<size_t> at =
      Positions(log, {"[DETECT] Strip: 19000x500", "[DETECT] Film type: 1 -> ColorNegativeProfiler + ColorNegativeAnalyzer",
                      "[DETECT] Stage 1: Extracting column profiles...", "[DETECT] Stage 1b: Calibrating Dmin...",
                      "[DETECT]   Variance floor: ", "[DETECT]   Leader end (advisory): ",
                      "[DETECT]   Profile sample (every 1000 cols):", "[DETECT]     col=0 bright=",
                      "[DETECT] Stage 2: Computing gap scores...", "[DETECT] Stage 3: Joint optimization...",
                      "[DETECT]   Found 6 frames, pitch=", "[DETECT]   MaskWidth: ",
                      "[DETECT] Stage 4: Topology solver (Viterbi)...", "[DETECT]   TopologySolver: ",
                      "[DETECT] Stage 4b: Post-processing...", "[DETECT] Stage 5: Trimming & splitting...",
                      "[DETECT]   MaskWidth: using pre-computed ", "[DETECT]   6 sub-frames from 6 frames",
                      "[DETECT]   6 frames", "[DETECT]   Frame[5] [", "[DETECT]   Edge-clamp target: "});
  // Each prefix must be present and must first appear strictly after the previous one, so a stage
  // that is skipped or reordered fails here.
  for (size_t i = 0; i < at.size(); ++i) {
    // An index equal to the line count is how Positions marks a prefix that was never found.
    ASSERT_LT(at[i], log.lines.size()) << "line " << i << " missing:\n" << log.All();
    if (i > 0) {
      EXPECT_LT(at[i - 1], at[i]) << i;
    }
  }
  // at[7] is the "col=0" sample line, and the col=1000 sample must be the very next log line, so
  // the samples are written one per line in column order.
  EXPECT_EQ(log.Find("[DETECT]     col=1000 "), log.lines[at[7] + 1]);
}

template <class T>
void ExpectInside(const std::vector<T>& items, int n) {
  for (const T& item : items) {
    EXPECT_GE(item.Left, 0);
    EXPECT_LE(item.Right, n);
    EXPECT_LT(item.Left, item.Right);
  }
}

TEST(Detect, NoFrameReachesPastTheStripWhereTheGridHangsOverItsEnds) {
  // A leader of 2000 columns and a trailer of 1600: the grid through the frames has a slot at each end whose centre
  // lies on the strip but whose frame reaches past it, at -1000 and at 20000.
  FilmStripSpec spec;
  spec.firstLeft = 2000;
  // The last frame ends 1600 columns before the strip's end, which puts its right edge at 19800.
  spec.width = 21400;
  const FunctionStrip strip = MakeFilmStrip(spec);
  LogCapture log;
  const DetectionResult result = Detect(strip, 1, log.Callback(), "");
  const std::vector<int> lefts = FrameLefts(spec);
  ASSERT_EQ(result.Frames.size(), lefts.size()) << log.All();
  for (size_t i = 0; i < lefts.size(); ++i) EXPECT_NEAR(result.Frames[i].Left, lefts[i], 3) << i;
  // Detection clips the frames to the strip even though the grid slots at both ends reach past it.
  ExpectInside(result.Frames, spec.width);
  ASSERT_TRUE(result.SubFrames.has_value());
  EXPECT_EQ(result.SubFrames->size(), lefts.size());
  ExpectInside(*result.SubFrames, spec.width);
}

// Logging and dumping only observe: the same strip detected with a log and a dump, and then with
// neither, must give the same geometry.
TEST(Detect, WithoutLogOrDumpTheResultIsTheSame) {
  FilmStripSpec spec;
  spec.frames = 4;
  spec.width = 14000;
  const FunctionStrip strip = MakeFilmStrip(spec);
  LogCapture log;
  TempFolder folder("detect_same");
  const DetectionResult logged = Detect(strip, 1, log.Callback(), folder.File("debug_profile.csv"));
  // An empty callback and an empty path turn both side outputs off.
  const DetectionResult quiet = Detect(strip, 1, {}, "");
  ASSERT_EQ(logged.Frames.size(), quiet.Frames.size());
  // ToString carries the index, the edges and the width, so confidences are not compared here.
  for (size_t i = 0; i < quiet.Frames.size(); ++i) EXPECT_EQ(logged.Frames[i].ToString(), quiet.Frames[i].ToString());
  ASSERT_TRUE(logged.SubFrames && quiet.SubFrames);
  ASSERT_EQ(logged.SubFrames->size(), quiet.SubFrames->size());
  for (size_t i = 0; i < quiet.SubFrames->size(); ++i) {
    EXPECT_EQ((*logged.SubFrames)[i].Left, (*quiet.SubFrames)[i].Left);
    EXPECT_EQ((*logged.SubFrames)[i].Right, (*quiet.SubFrames)[i].Right);
  }
  EXPECT_EQ(logged.Pitch, quiet.Pitch);
  EXPECT_EQ(logged.MaskWidth, quiet.MaskWidth);
  EXPECT_EQ(logged.LeaderEnd, quiet.LeaderEnd);
  EXPECT_EQ(logged.TrailerStart, quiet.TrailerStart);
}

TEST(ProfileDump, OneRowEveryTenthColumnWithCrLf) {
  FilmStripSpec spec;
  spec.frames = 2;
  // Rows are written for columns 0, 10, ..., 6990, so 6995 columns give 700 rows, and the header
  // makes 701 lines.
  spec.width = 6995;
  const FunctionStrip strip = MakeFilmStrip(spec);
  TempFolder folder("detect_dump");
  const std::string path = folder.File("debug_profile.csv");
  LogCapture log;
  Detect(strip, 1, log.Callback(), path);
  EXPECT_TRUE(log.Has("[DETECT]   Wrote " + path));
  const std::string text = ReadFileBytes(path);
  std::vector<std::string> lines;
  size_t from = 0;
  // Splits on CR LF only. After the loop, from points just past the last CR LF.
  for (size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
    lines.push_back(text.substr(from, end - from));
  }
  EXPECT_EQ(from, text.size());  // every line ends with CR LF
  ASSERT_EQ(lines.size(), 1u + 700u);
  EXPECT_EQ(lines[0], "x,meanBrightness,localVariance,maskDistance,meanR,meanG,meanB,staLta,novelty");
  EXPECT_EQ(lines[700].rfind("6990,", 0), 0u);
  // The first line feed comes right after a carriage return, so the file does not open with a bare
  // LF.
  EXPECT_EQ(text.find('\n') - 1, text.find("\r\n"));
  // Nine values: integer column, then 1, 2, 1, 1, 1, 1, 4 and 1 decimals.
  EXPECT_EQ(lines[2].rfind("10,", 0), 0u);
  std::stringstream row(lines[1]);
  std::vector<std::string> values;
  for (std::string v; std::getline(row, v, ',');) values.push_back(v);
  ASSERT_EQ(values.size(), 9u);
  EXPECT_EQ(values[0], "0");
  const int decimals[] = {1, 2, 1, 1, 1, 1, 4, 1};
  for (int k = 0; k < 8; ++k) {
    const std::string& v = values[static_cast<size_t>(k) + 1];
    ASSERT_NE(v.find('.'), std::string::npos) << v;
    EXPECT_EQ(static_cast<int>(v.size() - v.find('.') - 1), decimals[k]) << v;
  }
  // At column 0 the staLta and novelty values are both zero.
  EXPECT_EQ(values[7], "0.0000");
  EXPECT_EQ(values[8], "0.0");
}

TEST(ProfileDump, AFailingDumpIsLoggedAndDetectionGoesOn) {
  FilmStripSpec spec;
  spec.frames = 3;
  spec.width = 10000;
  const FunctionStrip strip = MakeFilmStrip(spec);
  TempFolder folder("detect_dump_fail");
  // The subfolder does not exist, so opening the dump fails.
  const std::string path = folder.File("missing-folder/debug_profile.csv");
  LogCapture log;
  const DetectionResult result = Detect(strip, 1, log.Callback(), path);
  EXPECT_TRUE(log.Has("[DETECT]   Debug dump failed: Cannot write profile dump: " + path)) << log.All();
  // The failed dump does not stop detection: all three frames are still found.
  EXPECT_EQ(result.Frames.size(), 3u);
}

TEST(ProfileDump, AStripOfFewerThanTenColumnsHasOneRow) {
  // Seven columns and 50 rows, with every sample at 12000.
  const FunctionStrip strip(7, 50, [](int, int, int) { return uint16_t{12000}; });
  TempFolder folder("detect_dump_small");
  const std::string path = folder.File("debug_profile.csv");
  OptimizationResult none;
  none.Pitch = 0;
  // DetectWith takes the optimiser as its last argument. A pitch of 0 ends detection with no
  // frames, but the dump is still written.
  const DetectionResult result = DetectWith(strip, 1, {}, path, Returning(none));
  EXPECT_TRUE(result.Frames.empty());
  const std::string text = ReadFileBytes(path);
  EXPECT_EQ(text.substr(0, text.find("\r\n")),
            "x,meanBrightness,localVariance,maskDistance,meanR,meanG,meanB,staLta,novelty");
  const std::string rest = text.substr(text.find("\r\n") + 2);
  // Only column 0 gets a row, and its mean brightness is 12000 written with one decimal.
  EXPECT_EQ(rest.rfind("0,12000.0,", 0), 0u) << rest;
  // Exactly one CR LF follows that row, and it ends the file.
  EXPECT_EQ(rest.find("\r\n"), rest.size() - 2);
}

TEST(DetectFallbacks, NoPitchFailsWithoutSubFrames) {
  FilmStripSpec spec;
  const FunctionStrip strip = MakeFilmStrip(spec);
  OptimizationResult none;
  none.Pitch = 0;
  none.CameraType = CameraType::HalfFrame;
  LogCapture log;
  const DetectionResult result = DetectWith(strip, 1, log.Callback(), "", Returning(none));
  EXPECT_TRUE(result.Frames.empty());
  // An absent sub-frame list marks failure, unlike the empty list that the next test expects.
  EXPECT_FALSE(result.SubFrames.has_value());
  EXPECT_EQ(result.Pitch, 0);
  EXPECT_EQ(result.MaskWidth, 0);
  // The camera type comes through from the optimiser result even when detection fails.
  EXPECT_EQ(result.CameraType, CameraType::HalfFrame);
  // The leader end and trailer start are still filled in, although no frames were found.
  EXPECT_GT(result.LeaderEnd, 0);
  EXPECT_GT(result.TrailerStart, 0);
  EXPECT_TRUE(log.Has("[DETECT] FAILED: pitch=0 - returning empty result to avoid OOM in trimming"));
  EXPECT_EQ(log.Find("[DETECT] Primary detection"), "");  // no gaps: no adaptive search
}

TEST(DetectFallbacks, ZeroFramesWithAPitchIsAnEmptyResultNotAFailure) {
  FilmStripSpec spec;
  const FunctionStrip strip = MakeFilmStrip(spec);
  OptimizationResult empty;
  empty.Pitch = 3000;
  LogCapture log;
  const DetectionResult result = DetectWith(strip, 1, log.Callback(), "", Returning(empty));
  EXPECT_TRUE(result.Frames.empty());
  // With a pitch but no frames, the result carries an empty sub-frame list rather than none, and
  // no failure is logged.
  ASSERT_TRUE(result.SubFrames.has_value());
  EXPECT_TRUE(result.SubFrames->empty());
  EXPECT_EQ(result.Pitch, 3000);
  EXPECT_EQ(log.Find("[DETECT] FAILED"), "");
}

TEST(DetectFallbacks, AMaskConfidenceOfExactlyHalfTakesThePathWithoutRigidWidth) {
  FilmStripSpec spec;
  const FunctionStrip strip = MakeFilmStrip(spec);
  OptimizationResult placed;
  placed.Pitch = 3000;
  placed.Mask = MaskWidthResult{2800, 200, 3000, 0.5, 5};
  for (int left : FrameLefts(spec)) placed.Frames.push_back(Frame{0, left, left + 2800, 0.5, 0.5});
  placed.Gaps = {Gap(3400, 3600)};
  LogCapture log;
  const DetectionResult result = DetectWith(strip, 1, log.Callback(), "", Returning(placed));
  // A mask confidence of exactly 0.5 is not enough for the rigid width, so the result's mask width
  // stays 0.
  EXPECT_EQ(result.MaskWidth, 0);
  EXPECT_TRUE(log.Has("[DETECT]   MaskWidth: not available"));
  // Without a rigid width, stage 4 refines edges instead of running the topology solver that the
  // rigid path logs.
  EXPECT_TRUE(log.Has("[DETECT] Stage 4: Refining edges..."));
  // All six placed frames survive.
  EXPECT_EQ(result.Frames.size(), 6u);
}

TEST(DetectFallbacks, FramesPushedPastTheStripAreCutBackToIt) {
  // Frames placed by the optimiser past both ends of the strip come back inside it; one wholly outside goes.
  FilmStripSpec spec;
  const FunctionStrip strip = MakeFilmStrip(spec);
  OptimizationResult placed;
  placed.Pitch = 3000;
  // The first frame starts 1200 columns before column 0, the third reaches past the strip's end,
  // and the fourth starts beyond it.
  placed.Frames = {Frame{0, -1200, 1600, 0.5, 0.5}, Frame{1, 3600, 6400, 0.5, 0.5},
                   Frame{2, 18600, 21400, 0.5, 0.5}, Frame{3, 21500, 24300, 0.5, 0.5}};
  LogCapture log;
  const DetectionResult result = DetectWith(strip, 1, log.Callback(), "", Returning(placed));
  ExpectInside(result.Frames, spec.width);
  ASSERT_TRUE(result.SubFrames.has_value());
  ExpectInside(*result.SubFrames, spec.width);
  // Two frames are clipped and the one wholly outside is dropped, which leaves three, and a
  // "Clipped" line is logged.
  EXPECT_EQ(result.Frames.size(), 3u) << log.All();
  EXPECT_NE(log.Find("[DETECT]   Clipped "), "") << log.All();
}

TEST(DetectFallbacks, ListsFortyFramesAndCountsTheRest) {
  FilmStripSpec spec;
  const FunctionStrip strip = MakeFilmStrip(spec);
  OptimizationResult placed;
  placed.Pitch = 400;
  // 45 frames, each 300 columns wide, at a pitch of 400 from column 200.
  for (int k = 0; k < 45; ++k) placed.Frames.push_back(Frame{k, 200 + 400 * k, 500 + 400 * k, 0.5, 0.5});
  LogCapture log;
  DetectWith(strip, 1, log.Callback(), "", Returning(placed));
  EXPECT_TRUE(log.Has("[DETECT]   45 frames"));
  EXPECT_NE(log.Find("[DETECT]   Frame[39] ["), "");
  EXPECT_EQ(log.Find("[DETECT]   Frame[40] ["), "");
  // The log lists Frame[0] to Frame[39] and counts the remaining 45 - 40 = 5 in a single line.
  EXPECT_TRUE(log.Has("[DETECT]   ... and 5 more frames"));
}

TEST(DetectFallbacks, AdaptiveSearchCutsFramesBetweenBrightGaps) {
  // Dark frames of 2800 columns at a pitch of 3000 from column 600, clear film between them; the optimiser found
  // only the first gap and no pitch.
  const FunctionStrip strip(16000, 200, [](int column, int, int) {
    const int offset = column - 600;
    // Frame k of the five covers columns 600 + 3000k to 3400 + 3000k. For example, the third is
    // [6600, 9400), and the last ends at 15400, which leaves 600 clear columns before 16000.
    const bool inFrame = offset >= 0 && offset / 3000 < 5 && offset % 3000 < 2800;
    return static_cast<uint16_t>(inFrame ? 3000 : 14000);
  });
  OptimizationResult none;
  none.Pitch = 0;
  none.CameraType = CameraType::Panoramic;
  // The one known gap is the clear film between the first and second frames.
  none.Gaps = {Gap(3400, 3600)};
  LogCapture log;
  const DetectionResult result = DetectWith(strip, 1, log.Callback(), "", Returning(none));
  // When primary detection finds zero frames but there is a gap list, the adaptive search runs
  // instead of the failure path.
  EXPECT_TRUE(log.Has("[DETECT] Primary detection found 0 frames - trying adaptive gap search..."));
  EXPECT_NE(log.Find("Adaptive gap search: median brightness="), "") << log.All();
  ASSERT_EQ(result.Frames.size(), 5u) << log.All();
  // The clear film at both ends has only one side, so it is no gap: the first frame starts at column 0 and the
  // last ends with the strip.
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(result.Frames[i].Left, i == 0 ? 0 : 600 + 3000 * static_cast<int>(i), 60) << i;
    EXPECT_NEAR(result.Frames[i].Right, i == 4 ? 16000 : 3400 + 3000 * static_cast<int>(i), 60) << i;
  }
  // The adaptive path reports no pitch or mask width and keeps the optimiser's camera type.
  EXPECT_EQ(result.Pitch, 0);
  EXPECT_EQ(result.MaskWidth, 0);
  EXPECT_EQ(result.CameraType, CameraType::Panoramic);
  ASSERT_TRUE(result.SubFrames.has_value());
  ASSERT_EQ(result.SubFrames->size(), result.Frames.size());
  for (size_t i = 0; i < result.Frames.size(); ++i) {
    // Each sub-frame equals its frame, so the adaptive result is not trimmed.
    EXPECT_EQ((*result.SubFrames)[i].Left, result.Frames[i].Left);
    EXPECT_EQ((*result.SubFrames)[i].Right, result.Frames[i].Right);
  }
  EXPECT_TRUE(log.Has("[DETECT]   Adaptive detection: 5 frames"));
}

}  // namespace
}  // namespace FrameDetectTest
