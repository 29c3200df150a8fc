// The end of a scan and what goes wrong on the way: a folder that cannot be made, a full disk, a completion step
// that throws, a cancelled scan, and the lines that still arrive after the countdown time-out closed the scan.
#include "app/scan_completion.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <thread>

#include "app/crash_recovery.h"
#include "output/frames_not_saved.h"
#include "tests/app/recorder_test_support.h"

#ifdef __linux__
#include <sys/mount.h>
#endif

namespace RecorderTest {
namespace {

constexpr int32_t kWidth = 2000;

class ScanCompletionTest : public RecorderTestBase {
 protected:
  // A scan of `lines` film lines (after one line before the film), completed by the driver.
  void RecordScan(IScannerDriver& driver, int lines, bool complete = true) {
    Feed(driver, FilmLine(kWidth, 0));
    Raise(driver, Event(FilmEventType::FilmDetected));
    for (int i = 1; i < lines; ++i) Feed(driver, FilmLine(kWidth, static_cast<uint16_t>(i)));
    if (complete) Raise(driver, Event(FilmEventType::ScanComplete));
  }
  std::string Stamped(const std::string& stamp, const std::string& suffix) const {
    return ScanFile(stamp, "fullroll-" + stamp + suffix);
  }
  static bool Exists(const std::string& path) {
    std::error_code e;
    return std::filesystem::exists(PathFromUtf8(path), e);
  }
  // Scan folders in the output directory (the "latest" link is not one).
  int ScanFolders() const {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(output))) {
      if (!entry.is_symlink() && entry.is_directory()) ++count;
    }
    return count;
  }
};

TEST_F(ScanCompletionTest, AFolderThatCannotBeMadeEndsTheScanWithFailure) {
  // The output directory lies under a file: neither the folder nor any file in it can be made.
  WriteFileBytes(folder.File("blocker"), "x", 1);
  registry.PutRawString(DeverezRegistry::kKeyPath, "OutputDirectory", folder.File("blocker") + "/out");
  NamedDriver driver;
  RecordScan(driver, 20);
  EXPECT_EQ(console.CountStartingWith("[PakonScan] Fullroll open error: "), 1u) << console.All();
  EXPECT_EQ(console.CountStartingWith("[PakonScan] JSON sidecar write failed: "), 1u);
  EXPECT_EQ(host.EndOfScan(), (std::vector<Posted>{{PakonScan::WM_FULLROLL_DONE, 0, 0},
                                                   {PakonScan::WM_SAVE_DONE, 0, PakonScan::kSaveDoneEndsScan}}));
  EXPECT_FALSE(host.framesPending);

  // The next scan, into a directory that works, records as usual.
  registry.PutRawString(DeverezRegistry::kKeyPath, "OutputDirectory", output);
  g_nowMs = kStartMs + 5000;
  const std::string stamp = Stamp();
  host.Clear();
  RecordScan(driver, 5);
  EXPECT_EQ(ReadFullRoll(Stamped(stamp, ".tif")).rows, 5);
  EXPECT_EQ(host.Messages(PakonScan::WM_SAVE_DONE).back().wParam, 1u);
}

#ifdef __linux__
// A small file system of its own, filled by the second of two scans.
class FullDiskTest : public ScanCompletionTest {
 protected:
  void SetUp() override {
    ScanCompletionTest::SetUp();
    disk_ = folder.File("disk");
    std::filesystem::create_directories(PathFromUtf8(disk_));
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=1536k") != 0) {
      disk_.clear();
      GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    registry.PutRawString(DeverezRegistry::kKeyPath, "OutputDirectory", disk_);
  }
  void TearDown() override {
    ScanCompletionTest::TearDown();
    if (!disk_.empty()) umount2(disk_.c_str(), MNT_DETACH);
  }
  std::string OnDisk(const std::string& stamp, const std::string& suffix) const {
    return disk_ + "/" + stamp + "/fullroll-" + stamp + suffix;
  }
  std::string disk_;
};

TEST_F(FullDiskTest, AFullDiskStopsTheRecordingButNotTheCaptureAndLeavesEarlierScansAlone) {
  NamedDriver driver;
  const std::string first = Stamp();
  RecordScan(driver, 8);
  const std::vector<uint8_t> firstRgb = ReadFileBytes(OnDisk(first, ".tif"));
  const std::vector<uint8_t> firstRgbi = ReadFileBytes(OnDisk(first, "-rgbi.tif"));
  ASSERT_EQ(ReadFullRoll(OnDisk(first, ".tif")).rows, 8);

  g_nowMs = kStartMs + 60000;
  const std::string second = Stamp();
  host.Clear();
  console.Clear();
  // 28 kB a line: the disk is full long before the last of these, and every line is still taken.
  RecordScan(driver, 200, false);
  EXPECT_EQ(console.CountStartingWith("[PakonScan] Fullroll write error: "), 1u) << console.All();
  Raise(driver, Event(FilmEventType::ScanComplete));
  EXPECT_TRUE(console.Contains("[PakonScan] ScanComplete (cancelled=False, scanActive=True)"));
  EXPECT_EQ(host.EndOfScan(), (std::vector<Posted>{{PakonScan::WM_FULLROLL_DONE, 0, 0},
                                                   {PakonScan::WM_SAVE_DONE, 0, PakonScan::kSaveDoneEndsScan}}));
  EXPECT_FALSE(Exists(OnDisk(second, "-corrected.tif")));
  // The sidecar keeps its start form: the scan has no trustworthy line count.
  EXPECT_EQ(nlohmann::json::parse(ReadFileText(OnDisk(second, ".json")))["scan_lines"], 0);
  EXPECT_TRUE(ReadFileBytes(OnDisk(first, ".tif")) == firstRgb);
  EXPECT_TRUE(ReadFileBytes(OnDisk(first, "-rgbi.tif")) == firstRgbi);

  // Room again: the next scan records.
  std::filesystem::remove_all(PathFromUtf8(disk_ + "/" + second));
  g_nowMs = kStartMs + 120000;
  const std::string third = Stamp();
  RecordScan(driver, 3);
  EXPECT_EQ(ReadFullRoll(OnDisk(third, ".tif")).rows, 3);
}

// The disk fills between the film's end and the completion: the full-roll files cannot be finished, yet the roll
// stays noted. The next start's recovery finishes them, and the roll is then named: no frame was cut from it.
TEST_F(FullDiskTest, ARollWhoseFilesDidNotFinishStaysNotedAndIsNamedOnceRecovered) {
  NamedDriver driver;
  const std::string stamp = Stamp();
  RecordScan(driver, 24, false);  // most lines on disk, the last still in the writers' buffers
  Raise(driver, Event(FilmEventType::FilmEnded));
  const std::string folder = PathToUtf8(PathFromUtf8(OnDisk(stamp, ".tif")).parent_path());
  ASSERT_TRUE(SavePipeline::FramesNotSaved(PathFromUtf8(folder)));
  const std::string filler = disk_ + "/filler";
  {
    std::FILE* file = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::vector<char> block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0) {
    }
    std::fclose(file);
  }
  Raise(driver, Event(FilmEventType::ScanComplete));
  ASSERT_TRUE(console.Contains("[PakonScan] Fullroll files not finished: no cleanup, positive or frames"))
      << console.All();
  EXPECT_TRUE(SavePipeline::FramesNotSaved(PathFromUtf8(folder)));
  EXPECT_FALSE(host.framesPending);

  std::filesystem::remove(PathFromUtf8(filler));
  console.Clear();
  PakonScan::RecoverUnfinishedScans();
  // The lines that reached the disk before it was full.
  EXPECT_GT(TiffRows(OnDisk(stamp, ".tif")), 8) << console.All();
  EXPECT_EQ(PakonScan::UnfinishedFrameSaveFolders(), std::vector<std::string>{folder}) << console.All();
}
#endif

// The two whole-file steps, each made to throw.
bool g_cleanupThrows = false;
bool g_correctionThrows = false;
constexpr PakonScan::CompletionSteps kThrowingSteps{
    [](const std::string&) -> std::pair<int32_t, int32_t> {
      if (g_cleanupThrows) throw std::runtime_error("cleanup broke");
      return {2, 3};
    },
    [](const std::string&, const std::string&, int32_t, int32_t, int32_t, FilmColor) -> bool {
      if (g_correctionThrows) throw std::runtime_error("correction broke");
      return true;
    }};

TEST_F(ScanCompletionTest, AStepThatThrowsIsLoggedAndTheScanStillEnds) {
  struct Case {
    bool cleanup;
    bool correction;
    const char* log;
  };
  const Case cases[] = {
      {false, false, "[PakonScan] Edge cleanup: 2 leading, 3 trailing rows cleaned"},
      {true, false, "[PakonScan] Edge cleanup error: cleanup broke"},
      {false, true, "[PakonScan] RGB correction failed: correction broke"},
      {true, true, "[PakonScan] RGB correction failed: correction broke"},
  };
  PakonScan::SetCompletionStepsForTest(&kThrowingSteps);
  int second = 0;
  for (const Case& c : cases) {
    g_cleanupThrows = c.cleanup;
    g_correctionThrows = c.correction;
    g_nowMs = kStartMs + 1000 * ++second;
    const std::string stamp = Stamp();
    host.Clear();
    console.Clear();
    NamedDriver driver;
    RecordScan(driver, 4);
    EXPECT_TRUE(console.Contains(c.log)) << console.All();
    EXPECT_EQ(host.EndOfScan(), (std::vector<Posted>{{PakonScan::WM_FULLROLL_STEP, 0, 0},
                                                     {PakonScan::WM_FULLROLL_STEP, 1, 0},
                                                     {PakonScan::WM_FULLROLL_STEP, 2, 0},
                                                     {PakonScan::WM_FULLROLL_DONE, 0, 0},
                                                     {PakonScan::WM_SAVE_DONE, 1, PakonScan::kSaveDoneEndsScan}}));
    EXPECT_EQ(nlohmann::json::parse(ReadFileText(Stamped(stamp, ".json")))["scan_lines"], 4);
    EXPECT_EQ(ReadFullRoll(Stamped(stamp, ".tif")).rows, 4);
  }
  PakonScan::SetCompletionStepsForTest(nullptr);
}

// What the correction step was given and found, and how it ends: whole, with nothing, or broken half-way.
enum class Correction { Whole, NoOutput, Throws };
std::atomic<Correction> g_correction{Correction::Whole};
std::string g_correctedInto;
bool g_finalNameSeen = false;
constexpr PakonScan::CompletionSteps kPartialSteps{
    [](const std::string&) -> std::pair<int32_t, int32_t> { return {0, 0}; },
    [](const std::string&, const std::string& destination, int32_t, int32_t, int32_t, FilmColor) -> bool {
      g_correctedInto = destination;
      std::error_code e;
      const std::string final = destination.substr(0, destination.size() - std::string(".partial").size());
      g_finalNameSeen = std::filesystem::exists(PathFromUtf8(final), e);
      if (g_correction == Correction::NoOutput) return false;
      WriteFileBytes(destination, "II*", 3);
      if (g_correction == Correction::Throws) throw std::runtime_error("disk gone");
      return true;
    }};

// The corrected positive is written under its partial name and takes the final name only when whole, so the
// program's end on the way never leaves a positive of a few rows under the final name; a failed correction leaves
// neither name behind.
TEST_F(ScanCompletionTest, TheCorrectedPositiveTakesItsNameOnlyWhenWhole) {
  struct Case {
    Correction correction;
    bool positive;
    const char* log;
  };
  const Case cases[] = {
      {Correction::Whole, true, "[PakonScan] Corrected RGB saved: "},
      {Correction::NoOutput, false, "[PakonScan] RGB correction produced no output"},
      {Correction::Throws, false, "[PakonScan] RGB correction failed: disk gone"},
  };
  PakonScan::SetCompletionStepsForTest(&kPartialSteps);
  int second = 0;
  for (const Case& c : cases) {
    g_correction = c.correction;
    g_nowMs = kStartMs + 1000 * ++second;
    const std::string stamp = Stamp();
    console.Clear();
    NamedDriver driver;
    RecordScan(driver, 4);
    const std::string positive = Stamped(stamp, "-corrected.tif");
    EXPECT_EQ(g_correctedInto, positive + ".partial");
    EXPECT_FALSE(g_finalNameSeen);
    EXPECT_EQ(Exists(positive), c.positive);
    EXPECT_FALSE(Exists(positive + ".partial"));
    EXPECT_EQ(console.CountStartingWith(c.log), 1u) << console.All();
    if (c.positive) {
      EXPECT_TRUE(console.Contains("[PakonScan] Corrected RGB saved: " + positive));
    }
    EXPECT_EQ(nlohmann::json::parse(ReadFileText(Stamped(stamp, ".json")))["scan_lines"], 4);
  }
  PakonScan::SetCompletionStepsForTest(nullptr);
}

TEST_F(ScanCompletionTest, ACancelledScanIsClosedWithoutPositiveSidecarOrFrames) {
  NamedDriver driver;
  const std::string stamp = Stamp();
  host.cancelled = true;
  RecordScan(driver, 6);
  EXPECT_TRUE(console.Contains("[PakonScan] ScanComplete (cancelled=True, scanActive=True)"));
  EXPECT_TRUE(console.Contains("[PakonScan] Scan cancelled after 6 lines"));
  EXPECT_TRUE(console.Contains("[PakonScan] CompleteStreamingWriters: RGBI=6 lines, RGB=6 lines"));
  EXPECT_EQ(ReadFullRoll(Stamped(stamp, ".tif")).rows, 6);
  EXPECT_EQ(ReadFullRoll(Stamped(stamp, "-rgbi.tif")).rows, 6);
  EXPECT_FALSE(Exists(Stamped(stamp, "-corrected.tif")));
  EXPECT_EQ(nlohmann::json::parse(ReadFileText(Stamped(stamp, ".json")))["scan_lines"], 0);
  EXPECT_EQ(host.EndOfScan(), (std::vector<Posted>{{PakonScan::WM_SAVE_DONE, 0, PakonScan::kSaveDoneEndsScan}}));
  EXPECT_EQ(host.frameSaves, 0);
}

// Whether the roll folder held the note of unsaved frames while the completion made the positive.
std::atomic<bool> g_notedWhileCompleting{false};
constexpr PakonScan::CompletionSteps kNoteWatchingSteps{
    [](const std::string&) -> std::pair<int32_t, int32_t> { return {0, 0}; },
    [](const std::string& source, const std::string&, int32_t, int32_t, int32_t, FilmColor) -> bool {
      g_notedWhileCompleting = SavePipeline::FramesNotSaved(PathFromUtf8(source).parent_path());
      return false;
    }};

// A finished scan whose frames are to be saved is noted as unsaved from the start of its completion: a kill or a
// close anywhere before its frame save has finished leaves the roll named at the next start. Only the frame save
// takes the note away.
// The film's end has the whole roll on disk: from then on its frames are to be saved, even when the scan is then
// reported cancelled (the window closed during the eject). A scan cancelled before its film ended is not noted.
TEST_F(ScanCompletionTest, ARollIsNotedAsUnsavedFromItsFilmsEnd) {
  struct Case {
    bool filmEnded;
    bool framesOn;
    bool noted;
  };
  const Case cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  int second = 0;
  for (const Case& c : cases) {
    Switch("SaveNegativeFrames", c.framesOn);
    Switch("SavePositiveFrames", c.framesOn);
    g_nowMs = kStartMs + 1000 * ++second;
    const std::string stamp = Stamp();
    NamedDriver driver;
    host.cancelled = false;
    RecordScan(driver, 4, false);
    if (c.filmEnded) Raise(driver, Event(FilmEventType::FilmEnded));
    const std::filesystem::path folder = PathFromUtf8(Stamped(stamp, ".tif")).parent_path();
    EXPECT_EQ(SavePipeline::FramesNotSaved(folder), c.noted) << second;
    // Closed before the completion: the scan is reported cancelled; the note stays as it was.
    host.cancelled = true;
    Raise(driver, Event(FilmEventType::ScanComplete));
    EXPECT_EQ(SavePipeline::FramesNotSaved(folder), c.noted) << second;
    EXPECT_EQ(ReadFullRoll(Stamped(stamp, ".tif")).rows, 4) << second;
  }
}

TEST_F(ScanCompletionTest, ARollWhoseFramesAreToBeSavedIsNotedFromItsCompletionOn) {
  struct Case {
    bool negative;
    bool positive;
    bool cancelled;
    bool noted;
  };
  const Case cases[] = {
      {true, true, false, true},
      {false, true, false, true},
      {false, false, false, false},
      {true, true, true, false},
  };
  PakonScan::SetCompletionStepsForTest(&kNoteWatchingSteps);
  int second = 0;
  for (const Case& c : cases) {
    Switch("SaveNegativeFrames", c.negative);
    Switch("SavePositiveFrames", c.positive);
    host.cancelled = c.cancelled;
    g_notedWhileCompleting = false;
    g_nowMs = kStartMs + 1000 * ++second;
    const std::string stamp = Stamp();
    NamedDriver driver;
    RecordScan(driver, 4);
    const std::filesystem::path folder = PathFromUtf8(Stamped(stamp, ".tif")).parent_path();
    EXPECT_EQ(SavePipeline::FramesNotSaved(folder), c.noted) << second;
    EXPECT_EQ(g_notedWhileCompleting.load(), c.noted && !c.cancelled) << second;
    EXPECT_EQ(host.framesPending, c.noted) << second;
  }
  PakonScan::SetCompletionStepsForTest(nullptr);
}

TEST_F(ScanCompletionTest, LinesAfterTheTimeOutAreDroppedUntilScanComplete) {
  NamedDriver driver;
  const std::string stamp = Stamp();
  for (uint16_t i = 0; i < 5; ++i) Feed(driver, FilmLine(kWidth, i));  // waiting for the film
  // The window's countdown time-out closes the scan on the UI thread.
  std::thread([] { PakonScan::CompleteStreamingWriters(); }).join();
  EXPECT_EQ(TiffRows(Stamped(stamp, ".tif")), 0);
  const std::vector<uint8_t> closedRgb = ReadFileBytes(Stamped(stamp, ".tif"));
  // The capture thread still delivers until the driver has stopped: none of it is recorded, no folder is made.
  g_nowMs = kStartMs + 2000;
  Raise(driver, Event(FilmEventType::FilmDetected));
  for (uint16_t i = 0; i < 5; ++i) Feed(driver, FilmLine(kWidth, i));
  Raise(driver, Event(FilmEventType::FilmEnded));
  EXPECT_EQ(ScanFolders(), 1);
  EXPECT_TRUE(ReadFileBytes(Stamped(stamp, ".tif")) == closedRgb);
  EXPECT_EQ(host.filmDataArrived, 0);
  Raise(driver, Event(FilmEventType::ScanComplete));
  EXPECT_TRUE(console.Contains("[PakonScan] ScanComplete (cancelled=False, scanActive=False)"));
  EXPECT_EQ(host.EndOfScan(), (std::vector<Posted>{{PakonScan::WM_SAVE_DONE, 0, PakonScan::kSaveDoneEndsScan}}));
  EXPECT_TRUE(host.Messages(PakonScan::WM_FILM_ENDED).empty());

  // After the driver's ScanComplete the next line is a new scan.
  g_nowMs = kStartMs + 3000;
  const std::string next = Stamp();
  host.Clear();
  RecordScan(driver, 2);
  EXPECT_EQ(ScanFolders(), 2);
  EXPECT_EQ(ReadFullRoll(Stamped(next, ".tif")).rows, 2);
}

TEST_F(ScanCompletionTest, ScanCompleteWithoutAScanOnlyReportsFailure) {
  NamedDriver driver;
  Raise(driver, Event(FilmEventType::ScanComplete));
  EXPECT_TRUE(console.Contains("[PakonScan] ScanComplete (cancelled=False, scanActive=False)"));
  EXPECT_EQ(host.Messages(), (std::vector<Posted>{{PakonScan::WM_SAVE_DONE, 0, PakonScan::kSaveDoneEndsScan}}));
  EXPECT_EQ(ScanFolders(), 0);
}

TEST_F(ScanCompletionTest, AScanThatNeverSawFilmEndsAsAFailureWithoutFrames) {
  NamedDriver driver;
  const std::string stamp = Stamp();
  for (uint16_t i = 0; i < 5; ++i) Feed(driver, FilmLine(kWidth, i));  // the film never detected
  Raise(driver, Event(FilmEventType::ScanComplete));
  EXPECT_TRUE(console.Contains("[PakonScan] No film recorded: no cleanup, positive or frames"));
  EXPECT_FALSE(console.Contains("[PakonScan] Completing TIFFs"));
  EXPECT_EQ(TiffRows(Stamped(stamp, ".tif")), 0);
  EXPECT_FALSE(Exists(Stamped(stamp, "-corrected.tif")));
  EXPECT_EQ(host.EndOfScan(), (std::vector<Posted>{{PakonScan::WM_SAVE_DONE, 0, PakonScan::kSaveDoneEndsScan}}));
  EXPECT_FALSE(host.framesPending);
}

TEST_F(ScanCompletionTest, TheTimeOutRacingTheCaptureThreadNeverWritesToAFinishedWriter) {
  // The capture thread delivers lines, film events and a late ScanComplete while the UI thread times the scan
  // out; whatever the interleaving, every file that exists is a whole TIFF and the scan ends once.
  for (int round = 0; round < 20; ++round) {
    g_nowMs = kStartMs + 1000 * round;
    const std::string stamp = Stamp();
    NamedDriver driver("ReplayDriver", 64);
    host.Clear();
    Feed(driver, FilmLine(64, 0));
    std::thread capture([&] {
      for (uint16_t i = 1; i < 300; ++i) {
        PakonScan::HandleScanLine(driver, Args(FilmLine(64, i)));
        if (i == 150) PakonScan::HandleFilmEvent(driver, Event(FilmEventType::FilmDetected));
      }
    });
    PakonScan::CompleteStreamingWriters();
    capture.join();
    Raise(driver, Event(FilmEventType::ScanComplete));
    const int64_t rows = TiffRows(Stamped(stamp, ".tif"));
    EXPECT_GE(rows, 0);
    EXPECT_EQ(TiffRows(Stamped(stamp, "-rgbi.tif")), rows);
    EXPECT_EQ(host.Messages(PakonScan::WM_SAVE_DONE).size(), 1u);
    EXPECT_EQ(host.Messages(PakonScan::WM_SAVE_DONE).back().wParam, 0u);
  }
}

}  // namespace
}  // namespace RecorderTest
