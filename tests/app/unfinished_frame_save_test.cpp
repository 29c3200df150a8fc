// The start-up check of a roll folder's frame save, on folders the save pipeline itself wrote: a roll cut into tiles
// is a finished save without a roll description, and frames written over it afterwards are judged by their own save.
#include "app/unfinished_frame_save.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "output/reprocess.h"
#include "output/tile_fallback.h"
#include "tests/output/save_test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr char kStamp[] = "2026-03-14-091502";

class UnfinishedFrameSave : public testing::Test {
 protected:
  UnfinishedFrameSave() {
    SavePipeline::s_autoPortraitRotation = false;
    folder_ = env_.Out() + kStamp;
    fs::create_directories(PathFromUtf8(folder_));
    // A scan's full roll in scan order, 7000 lines along the film, with the recorder's sidecar beside it.
    roll_ = folder_ + RollPaths::kSeparator + "fullroll-" + kStamp + ".tif";
    SaveTest::WriteStripTiff(roll_, 7000, 48, true, "");
    std::ofstream(PathFromUtf8(folder_ + RollPaths::kSeparator + "fullroll-" + kStamp + ".json"))
        << "{\n  \"timestamp\": \"" << kStamp << "\",\n  \"scan_lines\": 7000,\n  \"partial\": false\n}";
  }
  void Detect(const std::vector<std::pair<int, int>>& frames) {
    SavePipeline::SetFrameDetectorForTest([frames](const FrameDetect::IStripSource&, int32_t) {
      return SaveTest::Detection(frames, frames.empty() ? 0 : 2000);
    });
  }
  SaveResult Reprocess() { return SavePipeline::Reprocess(nullptr, "", "", "", roll_); }
  std::string Check() { return PakonScan::CheckFrameSave(PathFromUtf8(folder_)).Notice; }
  std::string File(const std::string& name) const { return folder_ + RollPaths::kSeparator + name; }

  SaveTest::SaveEnvironment env_;
  std::string folder_;
  std::string roll_;
};

// A featureless roll: detection finds nothing and the roll is saved in three tiles; the next start finds a finished
// save, not one to do again.
TEST_F(UnfinishedFrameSave, ARollCutIntoTilesIsASave) {
  Detect({});
  EXPECT_EQ(Reprocess(), (SaveResult{true, "Saved 3 tiles to " + folder_ + RollPaths::kSeparator}));
  ASSERT_TRUE(SaveTest::FileExists(RollPaths::FramePath(folder_ + RollPaths::kSeparator,
                                                       RollPaths::FrameFile::Negative, "03")));

  EXPECT_EQ(Check(), "");
  EXPECT_TRUE(env_.LinesStartingWith("[RECOVERY]").empty());
  const std::string list = SaveTest::FileText(File(SavePipeline::SavedTilesFileName(kStamp)));
  ASSERT_FALSE(list.empty());
  const nlohmann::json tiles = nlohmann::json::parse(list);
  EXPECT_EQ(tiles["tiles"], 3);
  EXPECT_EQ(tiles["saved"], 3);
  EXPECT_EQ(tiles["timestamp"], kStamp);
  // The scan's sidecar stays: a tile save writes no roll description.
  EXPECT_EQ(nlohmann::json::parse(SaveTest::FileText(File("fullroll-" + std::string(kStamp) + ".json")))["scan_lines"],
            7000);
}

// Frames saved over the tiles take the tile list away before the first frame is written: a frame save cut short
// before its roll description is reported, whatever the tiles were.
TEST_F(UnfinishedFrameSave, FramesSavedOverTilesAreJudgedByTheirOwnSave) {
  Detect({});
  ASSERT_TRUE(Reprocess().Success);
  Detect({{100, 2100}, {2200, 4200}, {4300, 6300}});
  EXPECT_EQ(Reprocess().Message, "Saved 3 frames to " + folder_ + RollPaths::kSeparator);
  EXPECT_FALSE(SaveTest::FileExists(File(SavePipeline::SavedTilesFileName(kStamp))));
  EXPECT_EQ(Check(), "");
  // The state a kill between the last frame and the roll description leaves.
  fs::remove(PathFromUtf8(File("fullroll-" + std::string(kStamp) + ".json")));
  EXPECT_EQ(Check(),
            "Frame save of " + std::string(kStamp) + " did not finish - press Shift+R to save its frames again");
  const std::string line = "[RECOVERY] Frame save did not finish in " + folder_ + ": 9 frame files whole";
  EXPECT_EQ(env_.LinesStartingWith(line).size(), 1u);
}

}  // namespace
