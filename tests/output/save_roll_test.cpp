// Whole synthetic rolls from tools/synth-roll through SaveFramesFromTiff with a stand-in classifier: the program's
// frame detector finds every frame of the truth, in both file layouts, and each lands in the roll folder with its
// pixels those of the roll (read back with tifffile and djpeg); and an odd-height roll, cut at the truth's frames,
// whose green and blue planes must survive the crop.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <vector>
#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "output/frame_save.h"
#include "output/planar_frame.h"
#include "output/tiff_saver.h"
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

// A featureless strip (noise around one grey, nothing to take for a gap) as doubled output records it, each pixel
// twice across the film: its tiles cover as much film as a normal strip's, at twice the columns.
TEST(SaveRollNoFrames, ADoubledStripWithoutFramesGoesToTilesTwiceAsWide) {
  SaveTest::SaveEnvironment env;
  OrientDetect::SetClassifierForTest([](const uint8_t*, int32_t, int32_t) { return 0; });
  const std::string roll = env.folder.File("blank-2x.tif");
  constexpr int kColumns = 14000, kRows = 128;
  const auto noise = [](uint32_t x, uint32_t y, uint32_t c) {
    uint32_t h = x * 73856093u ^ y * 19349663u ^ c * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return static_cast<uint16_t>(30000 + (h ^ (h >> 15)) % 1000);
  };
  // Scan order, as the recorder writes it: a file row per strip column.
  PlanarFrame planes = PlanarFrame::Allocate(kRows, kColumns);
  for (int x = 0; x < kColumns; ++x) {
    for (int y = 0; y < kRows; ++y) {
      for (int c = 0; c < 3; ++c) planes.data()[c * planes.PlaneSize() + int64_t{x} * kRows + y] = noise(x, y / 2, c);
    }
  }
  TiffSaver::SaveTiff(roll, planes.data(), kRows, kColumns, false, 3, false, false, 0, std::nullopt);
  const std::string rollDir = env.RollDir();
  const SaveResult result = SavePipeline::SaveFramesFromTiff(roll, env.Run(rollDir), nullptr);
  EXPECT_EQ(result, (SaveResult{true, "Saved 3 tiles to " + rollDir}));
  EXPECT_TRUE(env.Logged("[SAVE] No frames detected, falling back to fixed 3000px tiling"));
  EXPECT_TRUE(env.Logged("[SAVE] Strip 14000x128, saving 3 tiles (6000px each)"));
  const std::pair<int, int> tiles[] = {{6000, 128}, {6000, 128}, {2000, 128}};
  for (int i = 0; i < 3; ++i) {
    const std::string number = RollPaths::FileNumber(i + 1);
    EXPECT_EQ(TiffSize(RollPaths::FramePath(rollDir, FrameFile::Negative, number)), tiles[i]) << number;
  }
}

struct DoubledRollCase {
  const char* name;
  const char* options;  // synth-roll options of the roll; the doubled twin adds --doubled
  const char* camera;   // the roll description's camera type
  int frames;
};

void PrintTo(const DoubledRollCase& c, std::ostream* os) { *os << c.name; }

class SaveDoubledRoll : public testing::TestWithParam<DoubledRollCase> {};

// A roll and its twin recorded with doubled output, as the recorder writes them (one file row per scan line), both
// saved by the program's own detector: the doubled one has the frames, the camera and the pictures of the normal
// one, cut from its own columns at twice the width and height.
TEST_P(SaveDoubledRoll, SavesTheFramesOfTheRollAtTheNormalResolution) {
  const DoubledRollCase& c = GetParam();
  SaveTest::SaveEnvironment env;
  OrientDetect::SetClassifierForTest([](const uint8_t*, int32_t, int32_t) { return 0; });
  const std::string common = std::string("--height 500 --difficulty easy --layouts scan-rgb --frames ") +
                             std::to_string(c.frames) + " " + c.options;
  struct Saved {
    std::string rollDir, stamp;
    nlohmann::json description;
    RollTruth truth;
  };
  std::vector<Saved> saved;
  for (const bool doubled : {false, true}) {
    SCOPED_TRACE(doubled ? "doubled" : "normal");
    const std::string folder = env.folder.File(doubled ? "doubled" : "normal");
    Synthesise(folder, common + (doubled ? " --doubled" : ""));
    Saved roll;
    roll.truth = ReadRollTruth(folder + "/truth.json");
    roll.stamp = doubled ? "2026-05-02-101500" : "2026-05-02-101400";
    roll.rollDir = env.RollDir(roll.stamp);
    env.settings.filmColor = roll.truth.filmColor;
    env.console.Clear();
    const SaveResult result =
        SavePipeline::SaveFramesFromTiff(folder + "/roll-scan-rgb.tif", env.Run(roll.rollDir, roll.stamp), nullptr);
    ASSERT_EQ(result, (SaveResult{true, "Saved " + std::to_string(c.frames) + " frames to " + roll.rollDir}));
    EXPECT_EQ(env.LinesStartingWith("[SAVE] Doubled recording: ").size(), doubled ? 1u : 0u);
    roll.description = nlohmann::json::parse(
        TiffTest::RunCommand("jq -c . " + TiffTest::Quote(roll.rollDir + "fullroll-" + roll.stamp + ".json")).output);
    EXPECT_EQ(roll.description["detection"]["cameraType"], c.camera);
    // The description's numbers are in the file's own columns.
    EXPECT_EQ(roll.description["stripLength"], roll.truth.width);
    EXPECT_EQ(roll.description["stripHeight"], roll.truth.height);
    ASSERT_EQ(roll.description["frames"].size(), static_cast<size_t>(c.frames));
    for (int i = 0; i < c.frames; ++i) {
      const nlohmann::json& frame = roll.description["frames"][static_cast<size_t>(i)];
      const FrameDetect::Frame& truth = roll.truth.detection.Frames[static_cast<size_t>(i)];
      const int slack = doubled ? 24 : 12;
      EXPECT_NEAR(frame["left"].get<int>(), truth.Left, slack) << "frame " << i + 1;
      EXPECT_NEAR(frame["right"].get<int>(), truth.Right, slack) << "frame " << i + 1;
    }
    saved.push_back(std::move(roll));
  }
  const Saved& normal = saved[0];
  const Saved& doubled = saved[1];
  EXPECT_EQ(doubled.truth.height, 2 * normal.truth.height);
  EXPECT_NEAR(doubled.description["detection"]["estimatedPitch"].get<int>(),
              2 * normal.description["detection"]["estimatedPitch"].get<int>(), 8);
  for (int i = 0; i < c.frames; ++i) {
    const std::string number = RollPaths::FileNumber(i + 1);
    const std::pair<int, int> small = TiffSize(RollPaths::FramePath(normal.rollDir, FrameFile::Negative, number));
    const std::pair<int, int> large = TiffSize(RollPaths::FramePath(doubled.rollDir, FrameFile::Negative, number));
    EXPECT_EQ(large.second, 2 * small.second) << number;
    EXPECT_NEAR(large.first, 2 * small.first, 8) << number;
    EXPECT_EQ(JpegSize(RollPaths::FramePath(doubled.rollDir, FrameFile::PositiveJpeg, number)), large) << number;
  }
}

INSTANTIATE_TEST_SUITE_P(Cameras, SaveDoubledRoll,
                         testing::Values(DoubledRollCase{"Standard", "--seed 5101 --camera standard", "Standard", 4},
                                         DoubledRollCase{"HalfFrame", "--seed 5102 --camera half", "HalfFrame", 6},
                                         DoubledRollCase{"Panoramic", "--seed 5103 --camera panoramic", "Panoramic", 3}),
                         [](const testing::TestParamInfo<DoubledRollCase>& info) { return info.param.name; });

}  // namespace
