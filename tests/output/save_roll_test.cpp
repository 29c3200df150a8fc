// Whole synthetic rolls from tools/synth-roll through SaveFramesFromTiff with a stand-in classifier: the program's
// frame detector finds every frame of the truth, in both file layouts, and each lands in the roll folder with its
// pixels those of the roll (read back with tifffile and djpeg); and an odd-height roll, cut at the truth's frames,
// whose green and blue planes must survive the crop.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "output/frame_save.h"
#include "tests/imaging/tiff_test_support.h"
#include "tests/output/save_test_support.h"
#include "tools/synth_roll/roll_truth.h"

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

// Strip columns [left, right) of each saved unit, in saving order, from the run's "[SAVE] === Frame NN: [l..r)"
// lines (the detector may have trimmed a frame to a sub-frame).
std::vector<std::pair<int, int>> SavedUnits(const SaveTest::SaveEnvironment& env) {
  std::vector<std::pair<int, int>> units;
  for (const std::string& line : env.LinesStartingWith("[SAVE] === Frame ")) {
    const size_t open = line.find('[', 6);
    const size_t dots = line.find("..", open);
    units.push_back({std::atoi(line.c_str() + open + 1), std::atoi(line.c_str() + dots + 2)});
  }
  return units;
}

// Width and height of a JPEG as djpeg decodes it.
std::pair<int, int> JpegSize(const std::string& path) {
  const TiffTest::CommandResult decoded =
      TiffTest::RunCommand("djpeg -pnm " + TiffTest::Quote(path) + " | head -c 20 | sed -n 2p");
  EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
  int width = 0, height = 0;
  std::sscanf(decoded.output.c_str(), "%d %d", &width, &height);
  return {width, height};
}

// Width and height of a 16-bit RGB TIFF as tiffinfo reads it; (0, 0) when it is anything else.
std::pair<int, int> TiffSize(const std::string& path) {
  const std::string info = TiffTest::TiffInfo(path);
  const size_t at = info.find("Image Width: ");
  int width = 0, height = 0;
  if (at == std::string::npos || info.find("Bits/Sample: 16") == std::string::npos ||
      info.find("Samples/Pixel: 3") == std::string::npos) {
    return {0, 0};
  }
  std::sscanf(info.c_str() + at, "Image Width: %d Image Length: %d", &width, &height);
  return {width, height};
}

// The program's frame detector on a synthetic roll: it finds the truth's frames, and every frame has its three
// files, read back by tifffile and djpeg, the negative holding the roll's own samples.
TEST(SaveRoll, TheDetectorFindsEveryFrameOfTheTruthInBothLayouts) {
  SaveTest::SaveEnvironment env;
  const std::string folder = env.folder.File("roll");
  Synthesise(folder, "--seed 4242 --frames " + std::to_string(RollFrames()) +
                         " --height 500 --difficulty easy --layouts scan-rgb,film-rgb");
  const RollTruth truth = ReadRollTruth(folder + "/truth.json");
  const int n = static_cast<int>(truth.detection.Frames.size());
  ASSERT_EQ(n, RollFrames());
  env.settings.filmColor = truth.filmColor;
  OrientDetect::SetClassifierForTest([](const uint8_t*, int32_t, int32_t) { return 0; });

  for (const std::string layout : {"scan-rgb", "film-rgb"}) {
    SCOPED_TRACE(layout);
    env.console.Clear();
    const std::string roll = folder + "/roll-" + layout + ".tif";
    const std::string timestamp = layout == "scan-rgb" ? "2026-05-01-195447" : "2026-05-01-195448";
    const std::string rollDir = env.RollDir(timestamp);
    SavePipeline::RunRecord run = env.Run(rollDir, timestamp);
    run.film = "Synthetic";
    run.iso = "200";
    const SaveResult result = SavePipeline::SaveFramesFromTiff(roll, run, nullptr);
    ASSERT_EQ(result, (SaveResult{true, "Saved " + std::to_string(n) + " frames to " + rollDir}));
    EXPECT_TRUE(env.LinesStartingWith("[SAVE] Detected " + std::to_string(n) + " frames, pitch=").size() == 1);
    // The detector's dump went to the output directory and its own log to the log folder.
    EXPECT_TRUE(fs::is_regular_file(PathFromUtf8(env.Out() + "debug_profile.csv")));
    EXPECT_TRUE(fs::is_regular_file(PathFromUtf8(env.settings.logDirectory + "/save_log.txt")));
    for (FrameFile kind : RollPaths::kFrameFiles) {
      int files = 0;
      for (const auto& entry : fs::directory_iterator(PathFromUtf8(rollDir + RollPaths::SubfolderName(kind)))) {
        files += entry.is_regular_file() ? 1 : 0;
      }
      EXPECT_EQ(files, n) << RollPaths::SubfolderName(kind);
    }
    const nlohmann::json rollJson =
        nlohmann::json::parse(TiffTest::RunCommand("jq -c '[.frames[].left]' " +
                                                    TiffTest::Quote(rollDir + "fullroll-" + timestamp + ".json"))
                                  .output);
    ASSERT_EQ(rollJson.size(), static_cast<size_t>(n));
    const std::vector<std::pair<int, int>> units = SavedUnits(env);
    ASSERT_EQ(units.size(), static_cast<size_t>(n));

    for (int i = 0; i < n; ++i) {
      const FrameDetect::Frame& frame = truth.detection.Frames[static_cast<size_t>(i)];
      EXPECT_NEAR(rollJson[static_cast<size_t>(i)].get<int>(), frame.Left, 12) << "frame " << i + 1;
      // Inside the truth's frame, and at most a small trim off it.
      const auto [left, right] = units[static_cast<size_t>(i)];
      EXPECT_GE(left, frame.Left - 12) << "frame " << i + 1;
      EXPECT_LE(right, frame.Right + 12) << "frame " << i + 1;
      EXPECT_GE(right - left, frame.Right - frame.Left - 40) << "frame " << i + 1;

      const std::string number = RollPaths::FileNumber(i + 1);
      const std::string negative = RollPaths::FramePath(rollDir, FrameFile::Negative, number);
      const std::pair<int, int> size = TiffSize(negative);
      ASSERT_EQ(size.second, truth.height) << negative;
      const int width = size.first;
      // An odd width loses one edge column, whichever is darker.
      ASSERT_TRUE(width == right - left || (width == right - left - 1 && width % 2 == 0)) << negative;
      EXPECT_EQ(TiffSize(RollPaths::FramePath(rollDir, FrameFile::PositiveTiff, number)), size);
      EXPECT_EQ(JpegSize(RollPaths::FramePath(rollDir, FrameFile::PositiveJpeg, number)), size);

      if (i != 0 && i != n / 2 && i != n - 1) continue;
      // The first, a middle and the last frame: the negative holds the roll's own samples, column for column.
      std::vector<std::pair<int, int>> inFrame, inRoll, inRollShifted;
      for (int y : {0, 17, truth.height - 1}) {
        for (int x : {0, 1, width / 2, width - 1}) {
          inFrame.push_back({x, y});
          inRoll.push_back({left + x, y});
          inRollShifted.push_back({left + 1 + x, y});
        }
      }
      const FilePixels source{roll, layout == "scan-rgb"};
      const auto written = FilePixels{negative, false}.At(inFrame);
      EXPECT_TRUE(written == source.At(inRoll) || (width != right - left && written == source.At(inRollShifted)))
          << negative;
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
  ASSERT_TRUE(SavePipeline::SaveFramesFromTiff(roll, env.Run(rollDir), nullptr).Success);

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

// A strip without a single frame edge: the program's detector finds nothing, and the roll is cut into the
// fixed-width tiles instead, so no column is lost.
TEST(SaveRollNoFrames, AStripWithoutFramesGoesToTheTiles) {
  SaveTest::SaveEnvironment env;
  OrientDetect::SetClassifierForTest([](const uint8_t*, int32_t, int32_t) { return 0; });
  const std::string roll = env.folder.File("blank.tif");
  SaveTest::WriteStripTiff(roll, 7000, 64, false, "");
  const std::string rollDir = env.RollDir();
  const SaveResult result = SavePipeline::SaveFramesFromTiff(roll, env.Run(rollDir), nullptr);
  EXPECT_EQ(result, (SaveResult{true, "Saved 3 tiles to " + rollDir}));
  EXPECT_TRUE(env.Logged("[SAVE] No frames detected, falling back to fixed 3000px tiling"));
  EXPECT_EQ(env.poster.Only(SavePipeline::WM_DETECT_PROGRESS),
            (std::vector<SaveTest::Message>{{SavePipeline::WM_DETECT_PROGRESS, 0, 0},
                                            {SavePipeline::WM_DETECT_PROGRESS, 1, 0}}));
  const std::pair<int, int> tiles[] = {{3000, 64}, {3000, 64}, {1000, 64}};
  for (int i = 0; i < 3; ++i) {
    const std::string number = RollPaths::FileNumber(i + 1);
    EXPECT_EQ(TiffSize(RollPaths::FramePath(rollDir, FrameFile::Negative, number)), tiles[i]) << number;
    EXPECT_EQ(TiffSize(RollPaths::FramePath(rollDir, FrameFile::PositiveTiff, number)), tiles[i]) << number;
    EXPECT_EQ(JpegSize(RollPaths::FramePath(rollDir, FrameFile::PositiveJpeg, number)), tiles[i]) << number;
  }
}

}  // namespace
