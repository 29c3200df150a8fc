// Whole synthetic rolls from tools/synth-roll through SaveFramesFromTiff, with the frames of the roll's truth and
// a stand-in classifier: every frame of the truth in the roll folder, in both file layouts, its pixels those of the
// roll (read back with tifffile), and an odd-height roll whose green and blue planes must survive the crop.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/path_text.h"
#include "output/frame_save.h"
#include "tests/imaging/tiff_test_support.h"
#include "tests/output/save_test_support.h"
#include "tools/reprocess_roll/truth_detector.h"

namespace {

namespace fs = std::filesystem;
using RollPaths::FrameFile;

int RollFrames() {
  const char* frames = std::getenv("SAVE_ROLL_FRAMES");
  return frames != nullptr ? std::atoi(frames) : 36;
}

// Renders a roll with synth-roll into `folder` (once per process and arguments).
void Synthesise(const std::string& folder, const std::string& arguments) {
  const char* tool = std::getenv("SYNTH_ROLL");
  ASSERT_NE(tool, nullptr) << "SYNTH_ROLL is not set";
  if (fs::exists(folder + "/truth.json")) return;
  const TiffTest::CommandResult made =
      TiffTest::RunCommand(std::string(tool) + " --out " + TiffTest::Quote(folder) + " --threads 2 " + arguments);
  ASSERT_EQ(made.exitCode, 0) << made.output;
}

// Samples of a roll or frame file as the strip reader's columns: (x along the film, y across, channel c).
struct FilePixels {
  std::string path;
  bool scanOrder = false;
  // tifffile's values of the asked pixels, read through a memory map: no copy of a whole roll.
  std::vector<std::array<uint16_t, 3>> At(const std::vector<std::pair<int, int>>& xy) const {
    std::string arguments;
    for (const auto& [x, y] : xy) {
      arguments += " --pixel " + std::to_string(scanOrder ? x : y) + "," + std::to_string(scanOrder ? y : x);
    }
    const nlohmann::json info = TiffTest::Oracle(path, arguments);
    std::vector<std::array<uint16_t, 3>> values;
    for (const nlohmann::json& pixel : info["pixels"]) values.push_back({pixel[0], pixel[1], pixel[2]});
    return values;
  }
};

TEST(SaveRoll, EveryFrameOfTheTruthIsSavedWithItsPixelsInBothLayouts) {
  SaveTest::SaveEnvironment env;
  const std::string folder = env.folder.File("roll");
  Synthesise(folder, "--seed 4242 --frames " + std::to_string(RollFrames()) +
                         " --height 500 --difficulty easy --layouts scan-rgb,film-rgb");
  const RollTruth truth = ReadRollTruth(folder + "/truth.json");
  const int n = static_cast<int>(truth.detection.Frames.size());
  ASSERT_EQ(n, RollFrames());
  env.settings.filmColor = truth.filmColor;
  SavePipeline::SetFrameDetectorForTest(
      [&](const FrameDetect::IStripSource&, int32_t) { return truth.detection; });
  OrientDetect::SetClassifierForTest([](const uint8_t*, int32_t, int32_t) { return 0; });

  for (const std::string layout : {"scan-rgb", "film-rgb"}) {
    SCOPED_TRACE(layout);
    const std::string roll = folder + "/roll-" + layout + ".tif";
    const std::string timestamp = layout == "scan-rgb" ? "2026-05-01-195447" : "2026-05-01-195448";
    const std::string rollDir = env.RollDir(timestamp);
    const SaveResult result =
        SavePipeline::SaveFramesFromTiff(roll, rollDir, timestamp, false, false, "", "Synthetic", "200", "", nullptr);
    EXPECT_EQ(result, (SaveResult{true, "Saved " + std::to_string(n) + " frames to " + rollDir}));
    for (FrameFile kind : RollPaths::kFrameFiles) {
      int files = 0;
      for (const auto& entry : fs::directory_iterator(PathFromUtf8(rollDir + RollPaths::SubfolderName(kind)))) {
        files += entry.is_regular_file() ? 1 : 0;
      }
      EXPECT_EQ(files, n) << RollPaths::SubfolderName(kind);
    }
    const TiffTest::CommandResult frames = TiffTest::RunCommand(
        "jq '.frames | length' " + TiffTest::Quote(rollDir + "fullroll-" + timestamp + ".json"));
    EXPECT_EQ(frames.output, std::to_string(n) + "\n");

    // The first, a middle and the last frame: each negative holds the roll's own samples, column for column.
    for (int i : {0, n / 2, n - 1}) {
      const FrameDetect::Frame& frame = truth.detection.Frames[static_cast<size_t>(i)];
      const int width = frame.Right - frame.Left;
      const std::string negative = RollPaths::FramePath(rollDir, FrameFile::Negative, RollPaths::FileNumber(i + 1));
      EXPECT_EQ(TiffTest::Oracle(negative)["shape"], nlohmann::json({truth.height, width, 3})) << negative;
      std::vector<std::pair<int, int>> inFrame, inRoll;
      for (int y : {0, 17, truth.height - 1}) {
        for (int x : {0, 1, width / 2, width - 1}) {
          inFrame.push_back({x, y});
          inRoll.push_back({frame.Left + x, y});
        }
      }
      const FilePixels written{negative, false};
      const FilePixels source{roll, layout == "scan-rgb"};
      EXPECT_EQ(written.At(inFrame), source.At(inRoll)) << negative;
    }
  }
}

// The whole file's samples, for comparing every pixel of a small roll.
struct RollPixels {
  nlohmann::json info;
  std::vector<uint8_t> bytes;
  bool scanOrder = false;
  uint16_t at(int x, int y, int c) const {
    const int fileWidth = info["shape"][1];
    const int64_t fx = scanOrder ? y : x;
    const int64_t fy = scanOrder ? x : y;
    return TiffTest::LE16(bytes, static_cast<size_t>(((fy * fileWidth) + fx) * 3 + c) * 2);
  }
};

RollPixels ReadPixels(const std::string& path, bool scanOrder) {
  return RollPixels{TiffTest::Oracle(path), TiffTest::OracleSamples(path), scanOrder};
}

TEST(SaveRollOddHeight, GreenAndBluePlanesSurviveTheCrop) {
  SaveTest::SaveEnvironment env;
  Synthesise(env.folder.File("roll"), "--seed 77 --frames 3 --height 501 --difficulty easy --layouts scan-rgb");
  const std::string roll = env.folder.File("roll") + "/roll-scan-rgb.tif";
  const RollTruth truth = ReadRollTruth(env.folder.File("roll") + "/truth.json");
  SavePipeline::SetFrameDetectorForTest(
      [&](const FrameDetect::IStripSource&, int32_t) { return truth.detection; });
  OrientDetect::SetClassifierForTest([](const uint8_t*, int32_t, int32_t) { return 0; });
  const std::string rollDir = env.RollDir();
  ASSERT_TRUE(SavePipeline::SaveFramesFromTiff(roll, rollDir, "2026-05-01-195447", false, false, "", "", "", "",
                                               nullptr)
                  .Success);

  const RollPixels source = ReadPixels(roll, true);
  const FrameDetect::Frame& frame = truth.detection.Frames[1];
  const int width = frame.Right - frame.Left;
  const RollPixels written = ReadPixels(RollPaths::FramePath(rollDir, FrameFile::Negative, "02"), false);
  ASSERT_EQ(written.info["shape"], nlohmann::json({500, width, 3}));
  // One edge row was dropped: the top or the bottom one, whichever is darker.
  const bool topKept =
      written.at(0, 0, 0) == source.at(frame.Left, 0, 0) && written.at(5, 3, 1) == source.at(frame.Left + 5, 3, 1);
  const int top = topKept ? 0 : 1;
  for (int y = 0; y < 500; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(written.at(x, y, c), source.at(frame.Left + x, top + y, c)) << "x " << x << " y " << y << " c " << c;
      }
    }
  }
}

}  // namespace
