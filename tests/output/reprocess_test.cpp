// Reprocessing a saved full roll: which file, which folder, which orientation, and the one-run rule.
#include "output/reprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "tests/output/save_test_support.h"

namespace {

namespace fs = std::filesystem;
using RollPaths::kSeparator;
using SaveTest::FileExists;
using SaveTest::FileText;

class Reprocess : public testing::Test {
 protected:
  Reprocess() {
    SavePipeline::SetFrameDetectorForTest([](const FrameDetect::IStripSource&, int32_t) {
      return SaveTest::Detection({{10, 70}, {80, 140}, {150, 210}}, 70);
    });
    OrientDetect::SetClassifierForTest([](const uint8_t*, int32_t, int32_t) { return 0; });
  }
  // A full roll in out/folder/name; returns its path.
  std::string Roll(const std::string& folder, const std::string& name, const std::string& description = "") {
    const std::string dir = env_.Out() + folder;
    fs::create_directories(PathFromUtf8(dir));
    const std::string path = dir + kSeparator + name;
    SaveTest::WriteStripTiff(path, 300, 40, true, description);
    return path;
  }
  void Touch(const std::string& path) {
    fs::create_directories(PathFromUtf8(path).parent_path());
    std::ofstream(PathFromUtf8(path)) << "x";
  }
  SaveResult Run(const std::optional<std::string>& path) {
    return SavePipeline::Reprocess([this](const std::string& text) { progress_.push_back(text); }, "", "", "", path);
  }

  SaveTest::SaveEnvironment env_;
  std::vector<std::string> progress_;
};

TEST_F(Reprocess, ARollInItsScanFolderIsSavedBesideItAndItsDescriptionReplacesTheSidecar) {
  const std::string tiff = Roll("2026-04-30-101010", "fullroll-2026-04-30-101010.tif");
  const std::string folder = env_.Out() + "2026-04-30-101010" + kSeparator;
  std::ofstream(PathFromUtf8(folder + "fullroll-2026-04-30-101010.json")) << "sidecar";
  SavePipeline::s_cancelRequested = 1;  // left from an earlier save: must not stop this one
  EXPECT_EQ(Run(tiff), (SaveResult{true, "Saved 3 frames to " + folder}));
  EXPECT_EQ(SavePipeline::StoredRollTimestamp(), "2026-04-30-101010");
  EXPECT_EQ(SavePipeline::LastRollDirectory(), folder);
  EXPECT_TRUE(FileExists(RollPaths::FramePath(folder, RollPaths::FrameFile::PositiveJpeg, "03")));
  const nlohmann::json roll = nlohmann::json::parse(FileText(folder + "fullroll-2026-04-30-101010.json"));
  EXPECT_EQ(roll["timestamp"], "2026-04-30-101010");
  EXPECT_FALSE(roll.contains("tailFirst"));
  EXPECT_EQ(progress_.front(), "Reading TIFF...");
  // WM_SAVE_DONE is the caller's: it reports the result once, with SetStatus.
  EXPECT_TRUE(env_.poster.Only(SavePipeline::WM_SAVE_DONE).empty());
  EXPECT_TRUE(env_.Logged("[REPROCESS] Reading " + tiff));
  EXPECT_TRUE(env_.Logged("[REPROCESS] Strip: 300x40, desc=\"\""));
  // The save log was emptied at the start: it begins with the roll folder's line.
  EXPECT_EQ(FileText(env_.Out() + "save_log.txt").find("19DE51BA3D3 [SAVE] Roll timestamp: 2026-04-30-101010"), 0u);
}

// The operator chose another output folder after the roll was scanned: its frames still go beside it, not into a
// folder of the same time stamp in the new output folder, where no full roll lies. The save log is the new folder's.
TEST_F(Reprocess, ARollInItsScanFolderIsSavedThereAfterTheOutputFolderChanged) {
  const std::string tiff = Roll("2026-04-30-101010", "fullroll-2026-04-30-101010.tif");
  const std::string folder = env_.Out() + "2026-04-30-101010" + kSeparator;
  const std::string before = env_.Out();
  env_.settings.outputDirectory = before + "chosen" + kSeparator;
  EXPECT_EQ(Run(tiff), (SaveResult{true, "Saved 3 frames to " + folder}));
  EXPECT_EQ(SavePipeline::LastRollDirectory(), folder);
  EXPECT_TRUE(FileExists(RollPaths::FramePath(folder, RollPaths::FrameFile::Negative, "03")));
  EXPECT_FALSE(FileExists(env_.Out() + "2026-04-30-101010"));
  EXPECT_EQ(FileText(env_.Out() + "save_log.txt").find("19DE51BA3D3 [SAVE] Roll timestamp: 2026-04-30-101010"), 0u);
}

TEST_F(Reprocess, ARollElsewhereGetsANewFolderFromTheClock) {
  const std::string tiff = Roll("scans", "fullroll-old.tif");
  EXPECT_EQ(Run(tiff).Message, "Saved 3 frames to " + env_.Out() + "2026-05-01-195447" + kSeparator);
  EXPECT_TRUE(FileExists(env_.Out() + "2026-05-01-195447" + kSeparator + "fullroll-2026-05-01-195447.json"));
}

TEST_F(Reprocess, TheDescriptionsKeywordsSetTheOrientation) {
  const std::string tiff = Roll("scans", "fullroll-old.tif", "Roll scanned Tail-First and Emulsion-Down");
  EXPECT_TRUE(Run(tiff).Success);
  EXPECT_TRUE(env_.Logged(
      "[SAVE] Orientation: tailFirst=True emulsionDown=True -> flipV=True flipH=False reverseFrames=True"));
  const nlohmann::json roll = nlohmann::json::parse(
      FileText(env_.Out() + "2026-05-01-195447" + kSeparator + "fullroll-2026-05-01-195447.json"));
  EXPECT_EQ(roll["tailFirst"], "tiff-metadata");
  EXPECT_EQ(roll["emulsionDown"], true);
}

TEST_F(Reprocess, ABrokenJsonDescriptionIsLoggedAndTheRollSavedUpright) {
  const std::string tiff = Roll("scans", "fullroll-old.tif", "{\"tailFirst\": tru");
  EXPECT_TRUE(Run(tiff).Success);
  EXPECT_EQ(env_.LinesStartingWith("[REPROCESS] TIFF metadata read failed: ").size(), 1u);
  EXPECT_TRUE(env_.LinesStartingWith("[SAVE] Orientation:").empty());
}

TEST_F(Reprocess, NothingToReprocess) {
  EXPECT_EQ(Run(std::nullopt), (SaveResult{false, "No fullroll TIFF found"}));
  EXPECT_EQ(Run(env_.Out() + "missing.tif"), (SaveResult{false, "No fullroll TIFF found"}));
  EXPECT_TRUE(env_.console.Lines().empty());
  EXPECT_TRUE(env_.poster.Messages().empty());
}

TEST_F(Reprocess, ASecondRunIsRefusedWhileOneIsActive) {
  const std::string tiff = Roll("scans", "fullroll-old.tif");
  std::optional<SavePipeline::RunGuard> active = SavePipeline::RunGuard::TryAcquire();
  ASSERT_TRUE(active);
  SavePipeline::s_cancelRequested = 1;  // the active run's cancel must survive the refused request
  EXPECT_EQ(Run(tiff), (SaveResult{false, SavePipeline::kBusyText}));
  EXPECT_EQ(SavePipeline::s_cancelRequested.load(), 1);
  EXPECT_FALSE(FileExists(env_.Out() + "2026-05-01-195447"));
  EXPECT_TRUE(env_.poster.Messages().empty());
  active.reset();
  EXPECT_TRUE(Run(tiff).Success);
}

// The window takes the slot when it decides to start the run and hands it to the run's thread: the run goes on in
// that slot, which no one else could take meanwhile, and frees it at its end.
TEST_F(Reprocess, ARunInASlotTakenBeforeItHoldsItToItsEnd) {
  const std::string tiff = Roll("scans", "fullroll-old.tif");
  std::optional<SavePipeline::RunGuard> taken = SavePipeline::RunGuard::TryAcquire();
  ASSERT_TRUE(taken);
  EXPECT_FALSE(SavePipeline::RunGuard::TryAcquire()) << "taken before the run starts";
  std::optional<bool> slotFreeDuringRun;
  const auto progress = [&](const std::string&) {
    slotFreeDuringRun = SavePipeline::RunGuard::TryAcquire().has_value();
  };
  const SaveResult result = SavePipeline::Reprocess(std::move(*taken), progress, "", "", "", tiff);
  EXPECT_TRUE(result.Success) << result.Message;
  EXPECT_EQ(slotFreeDuringRun, std::optional<bool>(false));
  EXPECT_TRUE(SavePipeline::RunGuard::TryAcquire().has_value()) << "freed at the run's end";
}

TEST_F(Reprocess, SettingsChangedDuringTheRunDoNotReachIt) {
  const std::string tiff = Roll("2026-04-30-101010", "fullroll-2026-04-30-101010.tif");
  const std::string folder = env_.Out() + "2026-04-30-101010" + kSeparator;
  std::vector<int32_t> detectedFilms;
  SavePipeline::SetFrameDetectorForTest([&](const FrameDetect::IStripSource&, int32_t filmColor) {
    detectedFilms.push_back(filmColor);
    return SaveTest::Detection({{10, 70}, {80, 140}, {150, 210}}, 70);
  });
  env_.settings.filmColor = 2;
  OrientDetect::SetClassifierForTest([](const uint8_t*, int32_t, int32_t) { return 1; });
  ASSERT_TRUE(Run(tiff).Success);
  const std::map<std::string, std::string> steady = SaveTest::FilesBelow(folder);

  // The operator picks another film type and switches automatic turning off while the first frame is classified.
  auto changed = std::make_shared<std::atomic<bool>>(false);
  OrientDetect::SetClassifierForTest([this, changed](const uint8_t*, int32_t, int32_t) {
    if (!changed->exchange(true)) {
      env_.settings.filmColor = 4;
      SavePipeline::s_autoPortraitRotation = false;
    }
    return 1;
  });
  env_.settings.filmColor = 2;
  SavePipeline::s_autoPortraitRotation = true;
  ASSERT_TRUE(Run(tiff).Success);
  ASSERT_TRUE(changed->load());
  EXPECT_EQ(detectedFilms, (std::vector<int32_t>{2, 2}));
  const std::map<std::string, std::string> changing = SaveTest::FilesBelow(folder);
  ASSERT_EQ(changing.size(), steady.size());
  for (const auto& [name, bytes] : steady) {
    EXPECT_TRUE(changing.count(name) == 1 && changing.at(name) == bytes) << name << " differs";
  }
  const nlohmann::json roll = nlohmann::json::parse(changing.at("fullroll-2026-04-30-101010.json"));
  EXPECT_EQ(roll["filmColor"], "reversal");
  for (const auto& frame : roll["frames"]) EXPECT_EQ(frame["orient"], "rotate-90");
  EXPECT_EQ(env_.LinesStartingWith("[SAVE] Orient (").size(), 6u);
}

struct FolderCase {
  std::string name;
  SavePipeline::FramesFolder framesFolder;
  std::string outputDirectory;  // below the scratch folder, "/" between names, ending with "/"
  std::string roll;             // below the scratch folder; empty: the newest, found in the output directory
  std::string rollDir;          // where the frames go, below the scratch folder
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

// Which folder gets the frames, by where the roll lies, where the output directory points and who asks.
class ReprocessFolder : public Reprocess, public testing::WithParamInterface<FolderCase> {
 protected:
  // Below the scratch folder, with the platform's separators.
  std::string Scratch(std::string relative) const {
    for (char& c : relative) {
      if (c == '/') c = kSeparator;
    }
    return env_.folder.Path() + kSeparator + relative;
  }
};

TEST_P(ReprocessFolder, FramesGoWhereTheRollBelongs) {
  const FolderCase& c = GetParam();
  env_.settings.outputDirectory = Scratch(c.outputDirectory);
  fs::create_directories(PathFromUtf8(env_.Out()));
  const std::string roll = Scratch(c.roll.empty() ? c.outputDirectory + "fullroll_untouched.tif" : c.roll);
  fs::create_directories(PathFromUtf8(roll).parent_path());
  SaveTest::WriteStripTiff(roll, 300, 40, true, "");
  const std::string rollFolder = PathToUtf8(PathFromUtf8(roll).parent_path()) + kSeparator;
  const std::map<std::string, std::string> before = SaveTest::FilesBelow(rollFolder);

  const std::string rollDir = Scratch(c.rollDir);
  const std::optional<std::string> path = c.roll.empty() ? std::nullopt : std::optional<std::string>(roll);
  EXPECT_EQ(SavePipeline::Reprocess(nullptr, "", "", "", path, c.framesFolder).Message,
            "Saved 3 frames to " + rollDir);
  EXPECT_TRUE(FileExists(RollPaths::FramePath(rollDir, RollPaths::FrameFile::PositiveJpeg, "03")));
  const auto same = [](const std::string& a, const std::string& b) {
    return PathFromUtf8(a).lexically_normal() == PathFromUtf8(b).lexically_normal();
  };
  if (!same(rollDir, rollFolder)) {
    // Cut into a folder apart from the roll's: no frames beside the roll, and nothing there changed unless it is the
    // output directory, which takes the save log.
    EXPECT_FALSE(FileExists(rollFolder + RollPaths::SubfolderName(RollPaths::FrameFile::Negative)));
    if (!same(env_.Out(), rollFolder)) {
      EXPECT_EQ(SaveTest::FilesBelow(rollFolder), before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReprocessFolder,
    testing::Values(
        // The operator's output directory is itself named like a roll: a full roll lying directly in it lies in no
        // roll folder, and its frames get a folder of their own, never the output directory's root.
        FolderCase{"WindowNewestInOutputDirectoryNamedLikeARoll", SavePipeline::FramesFolder::BesideTheRoll,
                   "2026-01-01-100000/", "", "2026-01-01-100000/2026-05-01-195447/"},
        FolderCase{"WindowGivenInOutputDirectoryNamedLikeARollWrittenOtherwise",
                   SavePipeline::FramesFolder::BesideTheRoll,
                   "scans/../2026-01-01-100000/", "2026-01-01-100000/fullroll-2026-01-01-100000.tif",
                   "scans/../2026-01-01-100000/2026-05-01-195447/"},
        FolderCase{"WindowRollFolderInOutputDirectoryNamedLikeARoll", SavePipeline::FramesFolder::BesideTheRoll,
                   "2026-01-01-100000/", "2026-01-01-100000/2026-04-30-101010/fullroll-2026-04-30-101010.tif",
                   "2026-01-01-100000/2026-04-30-101010/"},
        // The tool names its output directory and gets the roll's folder there, the stamp kept: the frames beside the
        // roll stay as they are, unless the output directory is where the roll folder lies.
        FolderCase{"ToolRollFolderElsewhere", SavePipeline::FramesFolder::InOutputDirectory,
                   "out/", "rolls/2026-04-30-101010/fullroll-2026-04-30-101010.tif", "out/2026-04-30-101010/"},
        FolderCase{"ToolRollFolderInTheOutputDirectory", SavePipeline::FramesFolder::InOutputDirectory,
                   "rolls/", "rolls/2026-04-30-101010/fullroll-2026-04-30-101010.tif", "rolls/2026-04-30-101010/"},
        FolderCase{"ToolNoRollFolder", SavePipeline::FramesFolder::InOutputDirectory, "out/",
                   "scans/fullroll-old.tif", "out/2026-05-01-195447/"},
        FolderCase{"ToolNewestInOutputDirectoryNamedLikeARoll", SavePipeline::FramesFolder::InOutputDirectory,
                   "2026-01-01-100000/", "", "2026-01-01-100000/2026-05-01-195447/"}),
    [](const testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

struct DescriptionCase {
  std::string name;
  std::optional<std::string> description;
  bool tailFirst;
  bool emulsionDown;
};

void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }

class ParseDescription : public testing::TestWithParam<DescriptionCase> {};

TEST_P(ParseDescription, Flags) {
  EXPECT_EQ(SavePipeline::ParseDescription(GetParam().description),
            std::make_pair(GetParam().tailFirst, GetParam().emulsionDown));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDescription,
    testing::Values(DescriptionCase{"Absent", std::nullopt, false, false},
                    DescriptionCase{"Empty", "", false, false},
                    DescriptionCase{"KeywordsInCapitals", "Tail-First, Emulsion-Down", true, true},
                    DescriptionCase{"EmulsionDownOnly", "scanned emulsion-down", false, true},
                    DescriptionCase{"ScannerRecord", "{\"type\": \"fullroll\", \"tailFirst\": true}", true, false},
                    DescriptionCase{"RecordWithoutFlagsIgnoresWords", "{\"notes\": \"tail-first\"}", false, false}),
    [](const testing::TestParamInfo<DescriptionCase>& info) { return info.param.name; });

TEST(ParseDescriptionErrors, ABraceThatIsNotARecordIsAnError) {
  EXPECT_THROW(SavePipeline::ParseDescription(std::string("{tail-first")), std::runtime_error);
}

class FindLatest : public Reprocess {};

TEST_F(FindLatest, TheNewestFolderWithAFullRoll) {
  Touch(env_.Out() + "2026-04-01-000000" + kSeparator + "fullroll-2026-04-01-000000.tif");
  Touch(env_.Out() + "2026-04-02-000000" + kSeparator + "fullroll-2026-04-02-000000.tif");
  Touch(env_.Out() + "not-a-roll" + kSeparator + "fullroll-x.tif");
  EXPECT_EQ(SavePipeline::FindLatestFullroll(),
            env_.Out() + "2026-04-02-000000" + kSeparator + "fullroll-2026-04-02-000000.tif");
  // A newer folder without a full roll is passed over.
  Touch(env_.Out() + "2026-04-03-000000" + kSeparator + "notes.txt");
  Touch(env_.Out() + "2026-04-03-000000" + kSeparator + "negative" + kSeparator + "fullroll-nested.tif");
  EXPECT_EQ(SavePipeline::FindLatestFullroll(),
            env_.Out() + "2026-04-02-000000" + kSeparator + "fullroll-2026-04-02-000000.tif");
}

TEST_F(FindLatest, ThePlainRollBeforeTheCorrectedAndInfraredOnes) {
  const std::string folder = env_.Out() + "2026-04-01-000000" + kSeparator;
  Touch(folder + "fullroll-2026-04-01-000000-corrected.tif");
  Touch(folder + "FULLROLL-2026-04-01-000000-RGBI.TIF");
  EXPECT_EQ(SavePipeline::FindLatestFullroll(), folder + "FULLROLL-2026-04-01-000000-RGBI.TIF");
  Touch(folder + "Fullroll-2026-04-01-000000.Tif");
  EXPECT_EQ(SavePipeline::FindLatestFullroll(), folder + "Fullroll-2026-04-01-000000.Tif");
}

TEST_F(FindLatest, TheUntouchedFileWhenNoFolderHasARoll) {
  EXPECT_EQ(SavePipeline::FindLatestFullroll(), std::nullopt);
  Touch(env_.Out() + "fullroll_untouched.tif");
  EXPECT_EQ(SavePipeline::FindLatestFullroll(), env_.Out() + "fullroll_untouched.tif");
  env_.settings.outputDirectory = env_.Out() + "missing" + kSeparator;
  EXPECT_EQ(SavePipeline::FindLatestFullroll(), std::nullopt);
}

TEST_F(FindLatest, TheUntouchedRollGetsANewTimestamp) {
  const std::string tiff = env_.Out() + "fullroll_untouched.tif";
  SaveTest::WriteStripTiff(tiff, 300, 40, false, "");
  EXPECT_EQ(Run(std::nullopt).Message, "Saved 3 frames to " + env_.Out() + "2026-05-01-195447" + kSeparator);
}

}  // namespace
