// A full-roll TIFF through SaveFramesFromTiff with scripted detection and classification: messages, files, order,
// the tail-first test and renumbering, and every early exit.
#include "output/frame_save.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <nlohmann/json.hpp>

#include "imaging/tiff_header.h"
#include "imaging/tiff_strip_source.h"
#include "output/scan_record.h"
#include "tests/output/save_test_support.h"

namespace {

using RollPaths::FrameFile;
using SaveTest::Detection;
using SaveTest::Message;
using SaveTest::PatternSample;

// One strip 300 columns long and 40 rows high. The four frames are [left, right) column ranges,
// each 60 wide and 70 apart, matching the pitch the fixture reports.
constexpr int kStripWidth = 300;
constexpr int kHeight = 40;
const std::vector<std::pair<int, int>> kFrames{{10, 70}, {80, 140}, {150, 210}, {220, 280}};

class FrameSave : public testing::Test {
 protected:
  // Every test starts from a plain row-order strip TIFF, the four-frame detection and a one-class
  // script, and may override them before calling Run.
  FrameSave() {
    SaveTest::WriteStripTiff(tiff_, kStripWidth, kHeight, false, "");
    SetDetection(Detection(kFrames, 70));
    Script({0});
  }
  void SetDetection(Scanmeld::FrameDetection::DetectionResult detection) {
    // The detector becomes a lambda holding its own copy of the result. It also records the width,
    // height and film it was handed, so tests can check that the pipeline passed the whole strip.
    SavePipeline::SetFrameDetectorForTest([this, detection](const FrameDetect::IStripSource& source, int32_t film) {
      detectedWidth_ = source.Width();
      detectedHeight_ = source.Height();
      detectedFilm_ = film;
      return detection;
    });
  }
  void Script(std::vector<int> classes) {
    classifier_.script = std::move(classes);
    OrientDetect::SetClassifierForTest(classifier_.Function());
  }
  SaveResult Run(bool tailFirst = false, bool emulsionDown = false, const std::string& source = "",
                 const std::string& iso = "") {
    SavePipeline::RunRecord run = env_.Run(rollDir_);
    run.tailFirst = tailFirst;
    run.emulsionDown = emulsionDown;
    run.tailFirstSource = source;
    run.film = "Portra";
    run.iso = iso;
    // Film is fixed to Portra, and progress texts are collected in the order the pipeline reports
    // them.
    return SavePipeline::SaveFramesFromTiff(tiff_, run, [this](const std::string& text) { progress_.push_back(text); });
  }
  std::string Path(FrameFile kind, const std::string& number) const {
    return RollPaths::FramePath(rollDir_, kind, number);
  }
  ScanRecord NegativeRecord(const std::string& number) const {
    return ScanRecord::Parse(FrameDetect::ReadTiffHeader(Path(FrameFile::Negative, number)).ImageDescription);
  }
  // Column 0 of a written negative, as the strip reader sees it.
  uint16_t FirstSample(const std::string& number) const {
    const FrameDetect::TiffStripSource negative(Path(FrameFile::Negative, number));
    // A one-column tile holds height * 3 samples, and element 0 is compared with channel 0 of row
    // 0.
    std::vector<uint16_t> column(static_cast<size_t>(negative.Height()) * 3);
    negative.ReadTile(0, 1, column);
    return column[0];
  }
  // The roll JSON's name follows the TIFF's name.
  std::string RollJsonPath() const { return rollDir_ + "fullroll-2026-05-01-195447.json"; }
  nlohmann::json RollJson() const { return nlohmann::json::parse(SaveTest::FileText(RollJsonPath())); }
  int FilesIn(FrameFile kind) const {
    int count = 0;
    const std::string folder = rollDir_ + RollPaths::SubfolderName(kind);
    for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(folder))) {
      // Only regular files in the kind's subfolder are counted.
      count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
  }

  SaveTest::SaveEnvironment env_;
  SaveTest::ScriptedClassifier classifier_;
  // Named inside env_.folder. env_ is declared first, so it is built before this.
  std::string tiff_ = env_.folder.File("fullroll-2026-05-01-195447.tif");
  std::string rollDir_ = env_.RollDir();
  std::vector<std::string> progress_;
  int detectedWidth_ = 0;
  int detectedHeight_ = 0;
  int32_t detectedFilm_ = 0;
};

TEST_F(FrameSave, SavesEveryFrameInStripOrderAndReportsEachStep) {
  // Film colour 2 reaches the detector as its film argument and the roll JSON as reversal.
  env_.settings.filmColor = 2;
  const SaveResult result = Run(false, false, "", "400");
  EXPECT_EQ(result, (SaveResult{true, "Saved 4 frames to " + rollDir_}));
  EXPECT_EQ(std::make_tuple(detectedWidth_, detectedHeight_, detectedFilm_), std::make_tuple(kStripWidth, kHeight, 2));
  // Two detection posts come first, then one post per frame carrying its index and the count of 4.
  EXPECT_EQ(env_.poster.Messages(),
            (std::vector<Message>{{0x8005, 0, 0}, {0x8005, 1, 4}, {0x8003, 0, 4}, {0x8003, 1, 4}, {0x8003, 2, 4},
                                  {0x8003, 3, 4}}));
  EXPECT_EQ(progress_, (std::vector<std::string>{"Detecting frames...", "Saving frame 1/4...", "Saving frame 2/4...",
                                                 "Saving frame 3/4...", "Saving frame 4/4...",
                                                 "Done! 4 frames saved"}));
  for (FrameFile kind : RollPaths::kFrameFiles) EXPECT_EQ(FilesIn(kind), 4) << RollPaths::SubfolderName(kind);
  // File 01 starts at strip column 10 and file 04 at column 220, so the files follow strip order.
  EXPECT_EQ(FirstSample("01"), PatternSample(10, 0, 0));
  EXPECT_EQ(FirstSample("04"), PatternSample(220, 0, 0));
  const ScanRecord record = NegativeRecord("02");
  EXPECT_EQ(std::make_tuple(record.roll, record.frame, record.frameCount, record.film, record.iso),
            std::make_tuple(std::string("2026-05-01-195447"), 2, 4, std::string("Portra"), 400));
  EXPECT_TRUE(env_.Logged("[SAVE] Detected 4 frames, pitch=70 (Standard)"));
  EXPECT_TRUE(env_.Logged("[SAVE] === Frame 02: [80..140) w=60 conf=[0.50,1.00] ==="));
  EXPECT_TRUE(env_.LinesStartingWith("[SAVE] Orientation:").empty());
  const nlohmann::json roll = RollJson();
  EXPECT_EQ(roll["filmColor"], "reversal");
  EXPECT_EQ(roll["stripLength"], kStripWidth);
  // The key is absent unless the roll was tail first.
  EXPECT_FALSE(roll.contains("tailFirst"));
  EXPECT_EQ(roll["frames"].size(), 4u);
}

struct TailFirstCase {
  std::string name;
  int frames;
  std::vector<int> classes;
  bool renumbered;
};

void PrintTo(const TailFirstCase& c, std::ostream* os) { *os << c.name; }

class TailFirstTest : public FrameSave, public testing::WithParamInterface<TailFirstCase> {};

// Renumbering needs at least three frames, with three quarters or more of them in class 2. 3 of 4
// is 75% and renumbers, 2 of 4 does not, 2 of 2 has too few frames, and 3 of 3 renumbers.
TEST_P(TailFirstTest, RenumbersOnlyWhenThreeQuartersOfAtLeastThreeAreUpsideDown) {
  const TailFirstCase& c = GetParam();
  SetDetection(Detection(std::vector<std::pair<int, int>>(kFrames.begin(), kFrames.begin() + c.frames), 70));
  Script(c.classes);
  EXPECT_TRUE(Run().Success);
  const std::string last = RollPaths::FileNumber(c.frames);
  // The negatives keep the description they were written with, so it tells which frame a file holds.
  EXPECT_EQ(NegativeRecord("01").frame, c.renumbered ? c.frames : 1);
  EXPECT_EQ(NegativeRecord(last).frame, c.renumbered ? 1 : c.frames);
  const nlohmann::json roll = RollJson();
  // value() yields an empty string when the key is absent.
  EXPECT_EQ(roll.value("tailFirst", ""), c.renumbered ? "detected" : "");
  for (int i = 0; i < c.frames; ++i) {
    // The roll JSON lists orientations in strip order, whatever the file numbering.
    EXPECT_EQ(roll["frames"][i]["orient"], ScanRecord::OrientName(c.classes[static_cast<size_t>(i)])) << i;
  }
  EXPECT_EQ(env_.LinesStartingWith("[SAVE] Heuristic: ").size(), c.renumbered ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TailFirstTest,
                         testing::Values(TailFirstCase{"ThreeOfFourUpsideDown", 4, {2, 2, 0, 2}, true},
                                         TailFirstCase{"TwoOfFourUpsideDown", 4, {2, 0, 2, 0}, false},
                                         TailFirstCase{"TwoFramesBothUpsideDown", 2, {2, 2}, false},
                                         TailFirstCase{"ThreeOfThreeUpsideDown", 3, {2, 2, 2}, true}),
                         [](const testing::TestParamInfo<TailFirstCase>& info) { return info.param.name; });

TEST_F(FrameSave, TailFirstRollIsSavedFromTheEndMirroredAndNeverTested) {
  Script({2});
  // Tail first comes from the scanner here, so no heuristic line is logged.
  EXPECT_TRUE(Run(true, false, "scanner").Success);
  EXPECT_TRUE(env_.Logged(
      "[SAVE] Orientation: tailFirst=True emulsionDown=False -> flipV=True flipH=True reverseFrames=True"));
  // File 01 is the last frame on the strip, mirrored both ways: its first pixel is that frame's last.
  EXPECT_EQ(FirstSample("01"), PatternSample(279, kHeight - 1, 0));
  EXPECT_EQ(FirstSample("04"), PatternSample(69, kHeight - 1, 0));
  EXPECT_TRUE(env_.LinesStartingWith("[SAVE] Heuristic: ").empty());
  const nlohmann::json roll = RollJson();
  // The roll records where tail first came from.
  EXPECT_EQ(roll["tailFirst"], "scanner");
  // The roll's frame list stays in strip order, so its first entry is the frame at column 10.
  EXPECT_EQ(roll["frames"][0]["left"], 10);
  EXPECT_TRUE(NegativeRecord("01").tailFirst);
}

TEST_F(FrameSave, CancelBeforeTheFirstFrameWritesNothing) {
  // The flag is set before Run, so cancellation is seen before any frame.
  SavePipeline::s_cancelRequested = 1;
  EXPECT_EQ(Run(), (SaveResult{false, "Cancelled - saved 0/4 frames"}));
  EXPECT_EQ(FilesIn(FrameFile::Negative), 0);
  EXPECT_FALSE(SaveTest::FileExists(RollJsonPath()));
  EXPECT_TRUE(env_.Logged("[SAVE] Cancelled after 0 frames"));
  // No save progress is posted, and the result reports failure.
  EXPECT_TRUE(env_.poster.Only(SavePipeline::WM_SAVE_PROGRESS).empty());
}

TEST_F(FrameSave, CancelBetweenFramesKeepsWhatWasSaved) {
  // The second classification raises cancel, yet that frame still finishes. Two frames are saved
  // and Success stays true, but no roll JSON is written.
  OrientDetect::SetClassifierForTest([calls = 0](const uint8_t*, int32_t, int32_t) mutable {
    if (++calls == 2) SavePipeline::s_cancelRequested = 1;
    return 0;
  });
  EXPECT_EQ(Run(), (SaveResult{true, "Cancelled - saved 2/4 frames"}));
  EXPECT_EQ(FilesIn(FrameFile::PositiveJpeg), 2);
  EXPECT_FALSE(SaveTest::FileExists(RollJsonPath()));
}

TEST_F(FrameSave, TheProgramsExitStopsEveryFrameInFlightBeforeItsPositive) {
  // Frames 2-4 are saved at once on three workers; the exit comes while all three are classified.
  SavePipeline::SetSaveWorkers(4);
  std::atomic<int> calls{0};
  OrientDetect::SetClassifierForTest([&calls](const uint8_t*, int32_t, int32_t) {
    // The first frame classifies at once. Each later call spins until all four calls have arrived,
    // bounded by 20 seconds, and then raises both flags.
    if (++calls == 1) return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (calls.load() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    SavePipeline::s_exiting = 1;  // as the shell's shutdown sets them
    SavePipeline::s_cancelRequested = 1;
    return 0;
  });
  EXPECT_EQ(Run(), (SaveResult{true, "Cancelled - saved 1/4 frames"}));
  EXPECT_EQ(calls.load(), 4);
  for (const char* number : {"02", "03", "04"}) {
    EXPECT_TRUE(env_.Logged("[SAVE] Frame " + std::string(number) + " stopped by the program's exit before its positive"))
        << number;
  }
  // What a stopped frame wrote stays whole; no positive is begun, and the roll is not described as saved.
  EXPECT_EQ(FilesIn(FrameFile::Negative), 4);
  EXPECT_EQ(FilesIn(FrameFile::PositiveTiff), 1);
  EXPECT_EQ(FilesIn(FrameFile::PositiveJpeg), 1);
  // File 04's negative reads back correctly, so the stopped frame's negative was not cut short.
  EXPECT_EQ(FirstSample("04"), PatternSample(220, 0, 0));
  EXPECT_FALSE(SaveTest::FileExists(RollJsonPath()));
  EXPECT_TRUE(env_.Logged("[SAVE] Cancelled after 1 frames"));
}

TEST_F(FrameSave, PitchZeroIsTiledAndDescribesNoFrames) {
  // The adaptive search's frames are not cut by, but the roll is not left with nothing saved either.
  SetDetection(Detection(kFrames, 0));
  // A 300-column strip fits in one 3000-column tile, so one tile is saved and no roll JSON is
  // written.
  EXPECT_EQ(Run(), (SaveResult{true, "Saved 1 tiles to " + rollDir_}));
  EXPECT_TRUE(env_.Logged("[SAVE] Frame detection returned pitch=0 with 4 frames - likely failed"));
  EXPECT_TRUE(env_.Logged("[SAVE] Falling back to fixed 3000px tiling"));
  EXPECT_FALSE(SaveTest::FileExists(RollJsonPath()));
}

TEST_F(FrameSave, FailedOrEmptyDetectionFallsBackToTiles) {
  SavePipeline::SetFrameDetectorForTest(
      [](const FrameDetect::IStripSource&, int32_t) -> Scanmeld::FrameDetection::DetectionResult {
        throw std::runtime_error("no film base");
      });
  EXPECT_EQ(Run(), (SaveResult{true, "Saved 1 tiles to " + rollDir_}));
  EXPECT_TRUE(env_.Logged("[SAVE] Frame detection failed: no film base"));
  EXPECT_TRUE(env_.Logged("[SAVE] Falling back to fixed 3000px tiling"));
  // Detection progress still posts its start and end, with a count of zero.
  EXPECT_EQ(env_.poster.Only(SavePipeline::WM_DETECT_PROGRESS), (std::vector<Message>{{0x8005, 0, 0}, {0x8005, 1, 0}}));
  EXPECT_FALSE(SaveTest::FileExists(RollJsonPath()));

  // An empty frame list also falls back to tiling.
  SetDetection(Detection({}, 70));
  EXPECT_EQ(Run(), (SaveResult{true, "Saved 1 tiles to " + rollDir_}));
  EXPECT_TRUE(env_.Logged("[SAVE] No frames detected, falling back to fixed 3000px tiling"));
}

TEST_F(FrameSave, EmptySubFramesSaveNothingButDescribeTheRoll) {
  Scanmeld::FrameDetection::DetectionResult detection = Detection(kFrames, 70);
  // A present but empty SubFrames list is what gets cut, so nothing is saved and Success is false.
  // The roll JSON still lists the four detected frames.
  detection.SubFrames = std::vector<FrameDetect::SubFrame>{};
  SetDetection(detection);
  EXPECT_EQ(Run(), (SaveResult{false, "No frames saved - check log"}));
  EXPECT_EQ(RollJson()["frames"].size(), 4u);
}

TEST_F(FrameSave, SubFramesAreWhatIsCut) {
  Scanmeld::FrameDetection::DetectionResult detection = Detection(kFrames, 70);
  // Two sub-frames, [12, 40) and [40, 68), replace the four frames, so file 02 starts at column
  // 40.
  detection.SubFrames = std::vector<FrameDetect::SubFrame>{{0, 12, 40, 0.25, 0.75}, {0, 40, 68, 0.5, 0.5}};
  SetDetection(detection);
  EXPECT_EQ(Run().Message, "Saved 2 frames to " + rollDir_);
  EXPECT_EQ(FirstSample("02"), PatternSample(40, 0, 0));
  EXPECT_TRUE(env_.Logged("[SAVE] === Frame 01: [12..40) w=28 conf=[0.25,0.75] ==="));
}

TEST_F(FrameSave, AFailedFrameStillAdvancesAndCountsAsUpright) {
  // The second unit lies partly off the strip, the third has no width.
  SetDetection(Detection({{10, 70}, {250, 310}, {100, 100}, {150, 210}}, 70));
  Script({2});
  EXPECT_EQ(Run().Message, "Saved 2 frames to " + rollDir_);
  EXPECT_EQ(env_.LinesStartingWith("[SAVE] Frame 02 failed: ").size(), 1u);
  EXPECT_TRUE(env_.Logged("[REPROCESS] Skipping frame 03: invalid width 0"));
  // Save progress is posted for all four frames, failed ones included.
  EXPECT_EQ(env_.poster.Only(SavePipeline::WM_SAVE_PROGRESS).size(), 4u);
  // Two of four upside down: not tail first.
  EXPECT_TRUE(env_.LinesStartingWith("[SAVE] Heuristic: ").empty());
  // The failed second frame is recorded as no-rotate. With both failures counted as upright, only
  // two of four are upside down.
  EXPECT_EQ(RollJson()["frames"][1]["orient"], "no-rotate");
}

TEST_F(FrameSave, MoreThanNinetyNineFramesGetThreeDigits) {
  std::vector<std::pair<int, int>> frames;
  // 101 frames two columns wide, from [0, 2) to [200, 202), fit in the 300-column strip.
  for (int i = 0; i < 101; ++i) frames.push_back({i * 2, i * 2 + 2});
  SetDetection(Detection(frames, 2));
  // Turning is off, so the classifier is not consulted for the 101 frames.
  SavePipeline::s_autoPortraitRotation = false;
  EXPECT_EQ(Run().Message, "Saved 101 frames to " + rollDir_);
  // Numbers stay two digits through 99 and take three digits from 100.
  for (const char* number : {"01", "09", "99", "100", "101"}) {
    EXPECT_TRUE(SaveTest::FileExists(Path(FrameFile::PositiveJpeg, number))) << number;
  }
}

TEST_F(FrameSave, ScanOrderFilesAreReadTransposed) {
  // Passing true writes the strip in scan order. The transposed reader still presents it to
  // detection as 300 x 40.
  SaveTest::WriteStripTiff(tiff_, kStripWidth, kHeight, true, "");
  EXPECT_TRUE(Run().Success);
  EXPECT_TRUE(env_.Logged("[SAVE] Scan-order TIFF detected (300x40), using transposed reader"));
  EXPECT_EQ(std::make_pair(detectedWidth_, detectedHeight_), std::make_pair(kStripWidth, kHeight));
  // File 03 starts at strip column 150, as it does in row order.
  EXPECT_EQ(FirstSample("03"), PatternSample(150, 0, 0));
}

TEST_F(FrameSave, AFileNoReaderTakesIsABadRoll) {
  // The TIFF is overwritten with text that no reader accepts.
  std::ofstream(PathFromUtf8(tiff_), std::ios::binary | std::ios::trunc) << "not a TIFF at all";
  const SaveResult result = Run();
  EXPECT_FALSE(result.Success);
  // rfind at position 0 checks that the message starts with the prefix.
  EXPECT_EQ(result.Message.rfind("Bad fullroll TIFF: ", 0), 0u) << result.Message;
  EXPECT_EQ(env_.LinesStartingWith("[SAVE] Failed to open fullroll TIFF: ").size(), 1u);
  // Nothing is posted to the window when the roll cannot be opened.
  EXPECT_TRUE(env_.poster.Messages().empty());
}

TEST_F(FrameSave, IsoWithLettersIsLeftOut) {
  // An ISO with letters is not a number, so the record gets 0 and the roll JSON gets no iso key.
  EXPECT_TRUE(Run(false, false, "", "400asa").Success);
  EXPECT_EQ(NegativeRecord("01").iso, 0);
  EXPECT_FALSE(RollJson().contains("iso"));
}

}  // namespace
