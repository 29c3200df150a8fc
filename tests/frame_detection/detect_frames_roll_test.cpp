// DetectFrames on synthetic full-roll TIFFs made at run time by synth-roll, against the rolls' truth: every whole
// frame found once, in the file layouts the save pipeline opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "frame_detection/detect_frames.h"
#include "imaging/scan_order_strip_source.h"
#include "imaging/tiff_strip_source.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiff_fixture.h"

namespace FrameDetectTest {

using TestSupport::ConsoleCapture;

using namespace TestSupport;
namespace {

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct RollCase {
  const char* name;  // corpus case
  const char* file;  // which of its layouts to detect on
  int edgeTolerance;  // largest |sub-frame edge - exposed edge| and mask-width error, in columns
};

void PrintTo(const RollCase& c, std::ostream* os) { *os << c.name << " " << c.file; }

class DetectFramesOnRolls : public testing::TestWithParam<RollCase> {};

// As the save pipeline builds it: along the film when the image is at least as wide as it is long.
std::unique_ptr<FrameDetect::IStripSource> OpenStrip(const std::string& path) {
  auto landscape = std::make_unique<FrameDetect::TiffStripSource>(path);
  if (landscape->ImageWidth >= landscape->ImageLength) return landscape;
  return std::make_unique<FrameDetect::ScanOrderStripSource>(path);
}

TEST_P(DetectFramesOnRolls, FindsEveryWholeFrameOfTheTruth) {
  const RollCase& roll = GetParam();
  const std::string tool = Setting("SYNTH_ROLL"), corpus = Setting("SYNTH_CORPUS_PATH");
  ASSERT_FALSE(tool.empty() || corpus.empty()) << "SYNTH_ROLL and SYNTH_CORPUS_PATH must be set";
  TempFolder folder(roll.name);
  const std::string dir = folder.File("roll");
  const std::string command =
      tool + " --corpus " + corpus + " --case " + roll.name + " --out " + dir + " > " + dir + ".log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream truthFile(PathFromUtf8(dir + "/truth.json"));
  const nlohmann::json truth = nlohmann::json::parse(truthFile);

  ConsoleCapture console;  // the detector's lines stay out of the test's output
  const std::unique_ptr<FrameDetect::IStripSource> source = OpenStrip(dir + "/" + roll.file);
  const Scanmeld::FrameDetection::DetectionResult result =
      Scanmeld::FrameDetection::DetectFrames(*source, truth.at("film_color").get<int>(), dir, dir);
  ASSERT_TRUE(result.SubFrames.has_value());
  const std::vector<FrameDetect::SubFrame>& subs = *result.SubFrames;

  int whole = 0;
  for (const auto& frame : truth.at("frames")) {
    if (frame.at("partial").get<bool>()) continue;
    ++whole;
    const int left = frame.at("left").get<int>(), right = frame.at("right").get<int>();
    const auto near = std::find_if(subs.begin(), subs.end(), [&](const FrameDetect::SubFrame& s) {
      return std::abs(s.Left - left) <= roll.edgeTolerance && std::abs(s.Right - right) <= roll.edgeTolerance;
    });
    EXPECT_NE(near, subs.end()) << "frame [" << left << ".." << right << ") not found";
  }
  EXPECT_EQ(static_cast<int>(subs.size()), whole);
  EXPECT_EQ(FrameDetect::CameraTypeName(result.CameraType), truth.at("camera_type").get<std::string>());
  EXPECT_NEAR(result.MaskWidth, truth.at("mask_width").get<int>(), roll.edgeTolerance);
  // Both files of the detection were written.
  std::ifstream dump(PathFromUtf8(dir + "/debug_profile.csv"));
  std::ifstream log(PathFromUtf8(dir + "/save_log.txt"));
  EXPECT_TRUE(dump.good() && log.good());
}

INSTANTIATE_TEST_SUITE_P(Corpus, DetectFramesOnRolls,
                         testing::Values(RollCase{"ci-easy-clean", "roll-scan-rgb.tif", 15},
                                         RollCase{"ci-all-layouts", "roll-film-rgb.tif", 15},
                                         RollCase{"ci-all-layouts", "roll-film-be.tif", 15},
                                         RollCase{"ci-negative-half", "roll-scan-rgb.tif", 30},
                                         RollCase{"ci-bw-standard", "roll-scan-rgb.tif", 30}),
                         [](const auto& info) {
                           std::string name = std::string(info.param.name) + "_" + info.param.file;
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

}  // namespace
}  // namespace FrameDetectTest
