// DetectFrames on synthetic full-roll TIFFs made at run time by synth-roll, against the rolls' truth: every whole
// frame found once, in the file layouts the save pipeline opens; and a roll recorded with doubled output found as
// the same roll at the normal resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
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

// Makes the corpus roll `name` in dir with the extra options and returns its truth.
nlohmann::json MakeRoll(const std::string& name, const std::string& dir, const std::string& options) {
  const std::string tool = Setting("SYNTH_ROLL"), corpus = Setting("SYNTH_CORPUS_PATH");
  if (tool.empty() || corpus.empty()) throw std::runtime_error("SYNTH_ROLL and SYNTH_CORPUS_PATH must be set");
  const std::string command = tool + " --corpus " + corpus + " --case " + name + " " + options + " --out " + dir +
                              " > " + dir + ".log 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  std::ifstream truthFile(PathFromUtf8(dir + "/truth.json"));
  return nlohmann::json::parse(truthFile);
}

TEST_P(DetectFramesOnRolls, FindsEveryWholeFrameOfTheTruth) {
  const RollCase& roll = GetParam();
  TempFolder folder(roll.name);
  const std::string dir = folder.File("roll");
  const nlohmann::json truth = MakeRoll(roll.name, dir, "");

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

struct DoubledCase {
  const char* name;    // corpus case
  // The roll's camera; null for the rolls whose pitch lies on a bound between two classes, where the detector's
  // pitch decides and the doubled roll must only get the class of its normal twin.
  const char* camera;
  int tolerance;       // columns at the normal resolution: frame edges and pitch, doubled against normal
};

void PrintTo(const DoubledCase& c, std::ostream* os) { *os << c.name; }

class DetectFramesOnDoubledRolls : public testing::TestWithParam<DoubledCase> {};

Scanmeld::FrameDetection::DetectionResult Detect(const std::string& dir, const nlohmann::json& truth) {
  ConsoleCapture console;
  const std::unique_ptr<FrameDetect::IStripSource> source = OpenStrip(dir + "/roll-scan-rgb.tif");
  return Scanmeld::FrameDetection::DetectFrames(*source, truth.at("film_color").get<int>(), dir, dir);
}

// The same roll synthesised at the normal resolution and as doubled output records it: the doubled one gets the
// normal one's camera class (whose bounds are pitches in normal columns) and its frames, at twice the columns.
TEST_P(DetectFramesOnDoubledRolls, AreTheRollAtTheNormalResolutionOnTwiceTheColumns) {
  const DoubledCase& c = GetParam();
  TempFolder folder(c.name);
  const std::string normalDir = folder.File("normal"), doubledDir = folder.File("doubled");
  const nlohmann::json normalTruth = MakeRoll(c.name, normalDir, "");
  const nlohmann::json doubledTruth = MakeRoll(c.name, doubledDir, "--doubled");
  ASSERT_EQ(doubledTruth.at("height").get<int>(), 2 * normalTruth.at("height").get<int>());
  const Scanmeld::FrameDetection::DetectionResult normal = Detect(normalDir, normalTruth);
  const Scanmeld::FrameDetection::DetectionResult doubled = Detect(doubledDir, doubledTruth);

  if (c.camera != nullptr) {
    EXPECT_EQ(FrameDetect::CameraTypeName(normal.CameraType), std::string(c.camera));
  }
  EXPECT_EQ(FrameDetect::CameraTypeName(doubled.CameraType), FrameDetect::CameraTypeName(normal.CameraType))
      << "pitch " << normal.Pitch << ", doubled " << doubled.Pitch;
  EXPECT_NEAR(doubled.Pitch, 2 * normal.Pitch, 2 * c.tolerance);
  ASSERT_TRUE(normal.SubFrames && doubled.SubFrames);
  ASSERT_EQ(doubled.SubFrames->size(), normal.SubFrames->size());
  for (size_t i = 0; i < normal.SubFrames->size(); ++i) {
    const FrameDetect::SubFrame& n = (*normal.SubFrames)[i];
    const FrameDetect::SubFrame& d = (*doubled.SubFrames)[i];
    EXPECT_NEAR(d.Left, 2 * n.Left, 2 * c.tolerance) << "sub-frame " << i;
    EXPECT_NEAR(d.Right, 2 * n.Right, 2 * c.tolerance) << "sub-frame " << i;
  }
  // The doubled frames against the doubled truth, which is in the file's own columns.
  for (const auto& frame : doubledTruth.at("frames")) {
    if (frame.at("partial").get<bool>()) continue;
    const int left = frame.at("left").get<int>(), right = frame.at("right").get<int>();
    const auto near = std::find_if(doubled.SubFrames->begin(), doubled.SubFrames->end(), [&](const auto& s) {
      return std::abs(s.Left - left) <= 2 * 30 && std::abs(s.Right - right) <= 2 * 30;
    });
    EXPECT_NE(near, doubled.SubFrames->end()) << "frame [" << left << ".." << right << ") not found";
  }
  // The detector said it worked at the normal resolution.
  std::ifstream log(PathFromUtf8(doubledDir + "/save_log.txt"));
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[DETECT] Doubled recording ("), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Corpus, DetectFramesOnDoubledRolls,
                         testing::Values(DoubledCase{"ci-easy-clean", "Standard", 8},
                                         DoubledCase{"ci-negative-half", "HalfFrame", 8},
                                         DoubledCase{"ci-negative-panoramic", "Panoramic", 8},
                                         DoubledCase{"ci-pitch-1799", nullptr, 8},
                                         DoubledCase{"ci-pitch-1800", nullptr, 8},
                                         DoubledCase{"ci-pitch-4500", nullptr, 8},
                                         DoubledCase{"ci-pitch-4501", nullptr, 8}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

}  // namespace
}  // namespace FrameDetectTest
