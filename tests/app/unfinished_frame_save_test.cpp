// The start-up check of a roll folder's frame save, on folders the save pipeline itself wrote: a roll cut into tiles
// is a finished save without a roll description, frames written over it afterwards are judged by their own save,
// and a save that stopped anywhere (killed, closed, or before it began) names the roll at every start until a save
// of its frames finishes.
#include "app/unfinished_frame_save.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

#include "base/file.h"
#include "output/frames_not_saved.h"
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
  SaveResult Reprocess(const SavePipeline::ProgressCallback& progress = nullptr) {
    return SavePipeline::Reprocess(progress, "", "", "", roll_);
  }
  std::string Check() { return PakonScan::CheckFrameSave(PathFromUtf8(folder_)).Notice; }
#ifndef _WIN32
  // A re-save of the roll in a child process that dies at once (as a kill would end it) when the run reports
  // `progress`; the child's exit status, 0 when it died there.
  int ReprocessKilledAt(const std::string& progress) {
    const pid_t child = fork();
    if (child == 0) {
      Reprocess([&](const std::string& text) {
        if (text == progress) _exit(0);
      });
      _exit(1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
#endif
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
  EXPECT_FALSE(SavePipeline::FramesNotSaved(PathFromUtf8(folder_))) << "the tile list took the note away";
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

constexpr char kNamed[] = "Frame save of 2026-03-14-091502 did not finish - press Shift+R to save its frames again";

// A save that left nothing but partial files: the first start removes them, and the roll is still named at the next.
TEST_F(UnfinishedFrameSave, ARollWithOnlyPartialFilesIsNamedAtEveryStart) {
  const std::string negative = folder_ + RollPaths::kSeparator + RollPaths::SubfolderName(RollPaths::FrameFile::Negative);
  fs::create_directories(PathFromUtf8(negative));
  std::ofstream(PathFromUtf8(negative + RollPaths::kSeparator + "untouched_01.tif.partial")) << "II*";
  EXPECT_EQ(Check(), kNamed);
  EXPECT_FALSE(SaveTest::FileExists(negative + RollPaths::kSeparator + "untouched_01.tif.partial"));
  EXPECT_EQ(Check(), kNamed) << "the second start";
  EXPECT_EQ(Check(), kNamed) << "the third start";
}

// The program's exit stops a frame save before its first negative: no frame file, and the scan's sidecar is no roll
// description; the roll is named all the same, and a later save that finishes takes the name away.
TEST_F(UnfinishedFrameSave, ASaveStoppedBeforeItsFirstNegativeIsNamed) {
  SavePipeline::SetFrameDetectorForTest([](const FrameDetect::IStripSource&, int32_t) {
    SavePipeline::s_exiting = 1;
    return SaveTest::Detection({{100, 2100}, {2200, 4200}, {4300, 6300}}, 2000);
  });
  EXPECT_EQ(Reprocess(), (SaveResult{false, "Cancelled - saved 0/3 frames"}));
  EXPECT_FALSE(SaveTest::FileExists(RollPaths::FramePath(folder_ + RollPaths::kSeparator,
                                                        RollPaths::FrameFile::Negative, "01")));
  EXPECT_EQ(Check(), kNamed);
  EXPECT_EQ(Check(), kNamed) << "the second start";

  SavePipeline::s_exiting = 0;
  Detect({{100, 2100}, {2200, 4200}, {4300, 6300}});
  EXPECT_TRUE(Reprocess().Success);
  EXPECT_EQ(Check(), "");
}

#ifndef _WIN32
// A re-save over a roll whose frames were saved before, killed between two frames: every file is whole and the
// earlier save's roll description is still there, yet the folder mixes the two saves' frames. (The kill is a
// child process's end; the Windows tree has no fork.)
TEST_F(UnfinishedFrameSave, AReSaveOverADescribedRollKilledBetweenTwoFramesIsNamed) {
  Detect({{100, 2100}, {2200, 4200}, {4300, 6300}});
  ASSERT_TRUE(Reprocess().Success);
  ASSERT_EQ(Check(), "");
  Detect({{150, 2150}, {2250, 4250}, {4350, 6350}});
  // One frame at a time: the child dies between two frames, with no file of the second begun.
  ASSERT_EQ(SavePipeline::SaveWorkers(), 1);
  ASSERT_EQ(ReprocessKilledAt("Saving frame 1/3..."), 0) << "the child did not die after its first frame";
  EXPECT_TRUE(SaveTest::FileExists(File("fullroll-" + std::string(kStamp) + ".json")));
  for (const RollPaths::FrameFile kind : RollPaths::kFrameFiles) {
    const fs::path place = PathFromUtf8(File(RollPaths::SubfolderName(kind)));
    for (const auto& entry : fs::directory_iterator(place)) {
      EXPECT_NE(PathToUtf8(entry.path().extension()), ".partial") << PathToUtf8(entry.path());
    }
  }
  EXPECT_EQ(Check(), kNamed);
}
#endif

// A re-save of a saved roll whose full roll cannot be read leaves the saved frames as they are: the roll is not
// named, however the file failed.
TEST_F(UnfinishedFrameSave, AReSaveThatCannotReadTheFullRollNamesNothing) {
  Detect({{100, 2100}, {2200, 4200}, {4300, 6300}});
  ASSERT_TRUE(Reprocess().Success);
  ASSERT_EQ(Check(), "");
  std::ofstream(PathFromUtf8(roll_), std::ios::binary | std::ios::trunc) << "not a TIFF file at all";
  EXPECT_EQ(Reprocess().Success, false);
  EXPECT_FALSE(SavePipeline::FramesNotSaved(PathFromUtf8(folder_)));
  EXPECT_EQ(Check(), "");
  EXPECT_TRUE(SaveTest::FileExists(RollPaths::FramePath(folder_ + RollPaths::kSeparator,
                                                       RollPaths::FrameFile::Negative, "03")));
}

// A noted roll whose full roll turns out to be no TIFF is retired by the save that finds it: nothing can ever be cut
// from it, and no later start names it.
TEST_F(UnfinishedFrameSave, ASaveThatFindsNoFullRollRetiresTheNote) {
  ASSERT_TRUE(SavePipeline::MarkFramesNotSaved(folder_));
  std::ofstream(PathFromUtf8(roll_), std::ios::binary | std::ios::trunc) << "not a TIFF file at all";
  EXPECT_EQ(Reprocess().Success, false);
  EXPECT_FALSE(SavePipeline::FramesNotSaved(PathFromUtf8(folder_)));
  EXPECT_EQ(env_.LinesStartingWith("[SAVE] Nothing can be saved from " + folder_ + RollPaths::kSeparator +
                                   ": its full roll " + roll_ + " cannot be read (")
                .size(),
            1u);
  EXPECT_EQ(Check(), "");
}

// A full roll another program holds cannot be opened now, which says nothing of its content: the roll stays named.
// (Only Windows refuses to open a file that another handle holds unshared.)
TEST_F(UnfinishedFrameSave, AFullRollHeldByAnotherProgramKeepsTheRollNamed) {
#ifndef _WIN32
  GTEST_SKIP() << "files are never held unshared here";
#else
  ASSERT_TRUE(SavePipeline::MarkFramesNotSaved(folder_));
  const ::File held = ::File::Open(roll_, FileOpenMode::OpenReadWrite);
  EXPECT_EQ(Reprocess().Success, false);
  EXPECT_TRUE(SavePipeline::FramesNotSaved(PathFromUtf8(folder_)));
  EXPECT_EQ(Check(), kNamed);
#endif
}

// A strip of one line gives no frame file, however often it is saved: its save retires the note, and no later start
// names the roll.
TEST_F(UnfinishedFrameSave, AStripWithNothingToCutIsNamedNoMore) {
  SaveTest::WriteStripTiff(roll_, 7000, 1, false, "");
  ASSERT_TRUE(SavePipeline::MarkFramesNotSaved(folder_));
  ASSERT_EQ(Check(), kNamed);
  Detect({});
  EXPECT_EQ(Reprocess(), (SaveResult{false, "No tiles saved - check log"}));
  EXPECT_EQ(env_.LinesStartingWith("[SAVE] Nothing can be saved from " + folder_ + RollPaths::kSeparator +
                                   ": its full roll has nothing to cut")
                .size(),
            1u);
  EXPECT_FALSE(SavePipeline::FramesNotSaved(PathFromUtf8(folder_)));
  EXPECT_EQ(Check(), "");
}

// The reprocess tool's run is the pipeline's: a roll it saves is no longer named, whoever noted it.
TEST_F(UnfinishedFrameSave, ARollSavedByTheReprocessToolIsNotNamedAfterwards) {
  ASSERT_TRUE(SavePipeline::MarkFramesNotSaved(folder_));
  ASSERT_EQ(Check(), kNamed);
  Detect({{100, 2100}, {2200, 4200}, {4300, 6300}});
  ASSERT_EQ(Reprocess().Message, "Saved 3 frames to " + folder_ + RollPaths::kSeparator);
  EXPECT_FALSE(SavePipeline::FramesNotSaved(PathFromUtf8(folder_)));
  EXPECT_EQ(Check(), "");
}

}  // namespace
