// The application's entry: the detector's log on standard output and in "save_log.txt" of the log directory, the
// profile dump in the output directory, and the copy of the result.
#include "frame_detection/detect_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/cut_list_writer.h"
#include "base/path_text.h"
#include "frame_detection/frame_detection.h"
#include "tests/frame_detection/film_strip.h"
#include "tests/support/console_capture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiff_fixture.h"

namespace FrameDetectTest {

using TestSupport::ConsoleCapture;

using namespace TestSupport;
namespace {

constexpr int64_t kNow = 0x19A2B3C4D5E;

int64_t FixedClock() { return kNow; }

std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
    lines.push_back(text.substr(from, end - from));
  }
  EXPECT_EQ(from, text.size()) << "a line without CR LF";
  return lines;
}

class DetectFrames : public testing::Test {
 protected:
  void SetUp() override { CutListWriter::SetClockForTest(FixedClock); }
  void TearDown() override { CutListWriter::SetClockForTest(nullptr); }
};

TEST_F(DetectFrames, LogsToTheConsoleAndTheLogDirectoryAndDumpsIntoTheOutputDirectory) {
  FilmStripSpec spec;
  spec.frames = 4;
  spec.width = 13000;
  const FunctionStrip strip = MakeFilmStrip(spec);
  TempFolder output("detect_frames_out");
  TempFolder logs("detect_frames_log");
  // An earlier line stays: the file is appended to.
  { std::ofstream(PathFromUtf8(logs.File("save_log.txt")), std::ios::binary) << "1 earlier\r\n"; }
  ConsoleCapture console;
  const Scanmeld::FrameDetection::DetectionResult result =
      Scanmeld::FrameDetection::DetectFrames(strip, 1, output.File(""), logs.File(""));

  const std::vector<std::string> lines = CrLfLines(ReadFileBytes(PathFromUtf8(logs.File("save_log.txt"))));
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0], "1 earlier");
  EXPECT_EQ(lines[1], "19A2B3C4D5E [DETECT] Strip: 13000x500");
  EXPECT_EQ(lines[2], "19A2B3C4D5E [DETECT] Film type: 1 -> ColorNegativeProfiler + ColorNegativeAnalyzer");
  // Every detector line reached the console first, in the same order.
  std::vector<std::string> detectorLines;
  for (const std::string& line : console.Lines()) {
    if (line.rfind("[DETECT]", 0) == 0) detectorLines.push_back("19A2B3C4D5E " + line);
  }
  EXPECT_EQ(detectorLines, std::vector<std::string>(lines.begin() + 1, lines.end()));
  EXPECT_NE(ReadFileBytes(PathFromUtf8(logs.File("save_log.txt"))).substr(0, 3), "\xEF\xBB\xBF");

  const std::string dump = output.File("debug_profile.csv");
  EXPECT_EQ(CrLfLines(ReadFileBytes(PathFromUtf8(dump))).size(), 1u + 1300u);
  bool wrote = false;
  for (const std::string& line : lines) wrote |= line == "19A2B3C4D5E [DETECT]   Wrote " + PathToUtf8(PathFromUtf8(dump));
  EXPECT_TRUE(wrote);

  // The application's copy carries the detector's seven fields.
  const FrameDetect::FrameDetection::DetectionResult direct = FrameDetect::FrameDetection::Detect(strip, 1, {}, "");
  ASSERT_EQ(result.Frames.size(), direct.Frames.size());
  for (size_t i = 0; i < direct.Frames.size(); ++i) EXPECT_EQ(result.Frames[i].ToString(), direct.Frames[i].ToString());
  ASSERT_TRUE(result.SubFrames && direct.SubFrames);
  EXPECT_EQ(result.SubFrames->size(), direct.SubFrames->size());
  EXPECT_EQ(result.LeaderEnd, direct.LeaderEnd);
  EXPECT_EQ(result.TrailerStart, direct.TrailerStart);
  EXPECT_EQ(result.Pitch, direct.Pitch);
  EXPECT_EQ(result.MaskWidth, direct.MaskWidth);
  EXPECT_EQ(result.CameraType, direct.CameraType);
  EXPECT_EQ(result.Frames.size(), 4u);
}

TEST_F(DetectFrames, AnUnwritableOutputDirectoryOnlyCostsTheDump) {
  FilmStripSpec spec;
  spec.frames = 3;
  spec.width = 10000;
  const FunctionStrip strip = MakeFilmStrip(spec);
  TempFolder logs("detect_frames_nodump");
  ConsoleCapture console;
  const Scanmeld::FrameDetection::DetectionResult result =
      Scanmeld::FrameDetection::DetectFrames(strip, 1, logs.File("no/such/folder"), logs.File(""));
  EXPECT_EQ(result.Frames.size(), 3u);
  bool failed = false;
  for (const std::string& line : console.Lines()) failed |= line.rfind("[DETECT]   Debug dump failed: ", 0) == 0;
  EXPECT_TRUE(failed);
}

TEST_F(DetectFrames, AnUnwritableLogDirectoryLeavesTheConsoleLine) {
  ConsoleCapture console;
  TempFolder logs("detect_frames_nolog");
  Scanmeld::FrameDetection::Log(logs.File("missing"), "[DETECT] a line");
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{"[DETECT] a line"}));
  EXPECT_EQ(ReadFileBytes(PathFromUtf8(logs.File("missing/save_log.txt"))), "");
}

}  // namespace
}  // namespace FrameDetectTest
