// The scanner save on its worker thread against the stand-in vendor server, with scripted detection: the roll
// folder with the full roll, its corrected positive and the frames; every early end with exactly one WM_SAVE_DONE.
#include "output/scanner_save.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "imaging/tiff_strip_source.h"
#include "output/save_pipeline.h"
#include "scanner/com_bridge.h"
#include "tests/output/save_test_support.h"
#include "tests/vendor_standin/fake_vendor_server.h"

namespace {

using SaveTest::Detection;
using SaveTest::Message;

// The roll stamp that every expected path in these tests is built from, for the roll folder and
// for the full roll and positive file names.
constexpr const char* kStamp = "2026-05-01-195447";

// A starter like the program's: a detached thread; the names it was asked for are kept.
struct RecordingStarter {
  // Records the requested name before starting the body, and detaches the thread so the save
  // outlives this call; the tests learn of its end only through the posted WM_SAVE_DONE.
  void operator()(const std::string& name, std::function<void()> body) {
    names.push_back(name);
    std::thread(std::move(body)).detach();
  }
  std::vector<std::string> names;
};

// Forwards every setting to the fixture's FakeSettings except SaveFullrollPositive, which the
// public field controls; a test sets it before starting the save, as the positive preference test
// does.
class SettingsWithPositive final : public SavePipeline::ISaveSettings {
 public:
  explicit SettingsWithPositive(SaveTest::FakeSettings& inner) : inner_(inner) {}
  std::string OutputDirectory() override { return inner_.OutputDirectory(); }
  int32_t CurrentFilmColor() override { return inner_.CurrentFilmColor(); }
  std::string LogDirectory() override { return inner_.LogDirectory(); }
  bool SaveFullrollPositive() override { return positive; }
  bool positive = true;

 private:
  // Held by reference, so the wrapped settings must outlive this object; the fixture declares env_
  // before settings_, so the target exists first and is destroyed last.
  SaveTest::FakeSettings& inner_;
};

class ScannerSave : public ::testing::Test {
 protected:
  ScannerSave() {
    SavePipeline::SetSettings(&settings_);
    // A 300×40 strip fits in a single window, which is why the exit test expects "0 of 1 windows".
    vendor_.Config().StripLength = 300;
    vendor_.Config().StripHeight = 40;
    // Replaces frame detection: it records the width of the strip it was given and always reports
    // three frames. That is where "Saved 3 frames" and the frame name "03" come from in the first
    // test.
    SavePipeline::SetFrameDetectorForTest([this](const FrameDetect::IStripSource& source, int32_t) {
      detectedWidth_ = source.Width();
      return Detection({{10, 70}, {80, 140}, {150, 210}}, 70);
    });
    classifier_.script = {0};
    OrientDetect::SetClassifierForTest(classifier_.Function());
  }
  // Runs even when a test never connected, and again after a test has already shut down; it then
  // checks that no COM reference of the run is still alive.
  ~ScannerSave() override {
    ComBridge::Shutdown(context_);
    EXPECT_EQ(Standin::LiveReferences(), 0);
  }
  void Connect() {
    context_ = vendor_.Connect();
    // An ASSERT inside a helper returns only from Connect; the calling test goes on after a failed
    // connection, with its later checks failing.
    ASSERT_TRUE(context_.has_value());
  }
  // Starts the save and waits for its one WM_SAVE_DONE (and for the run slot to be free again).
  Message SaveAndWait(const std::optional<ComContext>& context, int32_t stripLength = 300) {
    // Passing std::ref makes the thread start go through the fixture's own starter_, so its
    // recorded names are the ones the tests check, not those of a copy.
    EXPECT_TRUE(SavePipeline::SaveFramesAsync(context, 40, stripLength, "", "", "the notes", std::ref(starter_)));
    // One 60-second deadline covers both waits below, so a hung run costs at most a minute in
    // total.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (env_.poster.Only(SavePipeline::WM_SAVE_DONE).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The message can be posted before the worker gives up the run slot. The optional guard
    // returned here is a temporary, dropped at the end of the condition, so the slot is free again
    // for the next test.
    while (!SavePipeline::RunGuard::TryAcquire() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Read again after both waits, so that a second, late WM_SAVE_DONE would make the count 2 and
    // fail the check.
    const std::vector<Message> done = env_.poster.Only(SavePipeline::WM_SAVE_DONE);
    EXPECT_EQ(done.size(), 1u);
    // On a timeout, returns an empty Message, so the caller's comparisons fail instead of indexing
    // an empty vector.
    return done.empty() ? Message{} : done[0];
  }
  std::string RollDir() const { return env_.Out() + kStamp + RollPaths::kSeparator; }
  std::string SaveLogText() const { return SaveTest::FileText(env_.Out() + "save_log.txt"); }

  SaveTest::SaveEnvironment env_;
  SettingsWithPositive settings_{env_.settings};
  SaveTest::ScriptedClassifier classifier_;
  RecordingStarter starter_;
  FakeVendorServer vendor_;
  std::optional<ComContext> context_;
  // Written on the worker thread by the detector lambda; it is read only after SaveAndWait has
  // seen the run end.
  int32_t detectedWidth_ = 0;
};

TEST_F(ScannerSave, FetchesTheRollCorrectsItAndSavesItsFrames) {
  Connect();
  SavePipeline::s_cancelRequested = 1;  // left from an earlier run: it must not stop this one
  const Message done = SaveAndWait(context_);
  // A wParam of 1 means the frames were saved. The lParam is the run tag, 0 here because no RunTag
  // was created.
  EXPECT_EQ(done, (Message{SavePipeline::WM_SAVE_DONE, 1, 0}));
  EXPECT_EQ(SavePipeline::StatusText(), "Saved 3 frames to " + RollDir());
  EXPECT_EQ(SavePipeline::LastRollDirectory(), RollDir());
  // The detector was given the whole 300-column strip, not a window of it.
  EXPECT_EQ(detectedWidth_, 300);

  const std::string fullRoll = RollDir() + "fullroll-" + kStamp + ".tif";
  const FrameDetect::TiffStripSource strip(fullRoll);
  EXPECT_EQ(strip.Width(), 300);
  EXPECT_EQ(strip.Height(), 40);
  EXPECT_TRUE(SaveTest::FileExists(RollDir() + "fullroll-" + kStamp + "-corrected.tif"));
  EXPECT_TRUE(SaveTest::FileExists(RollPaths::FramePath(RollDir(), RollPaths::FrameFile::Negative, "03")));
  EXPECT_TRUE(SaveTest::FileExists(RollPaths::FramePath(RollDir(), RollPaths::FrameFile::PositiveJpeg, "01")));

  const std::string log = SaveLogText();
  // Compares the first log line from just after its first space up to its CRLF, so the leading
  // field is dropped. The detection line must be the first line written, which shows the log was
  // started afresh for this run.
  EXPECT_EQ(log.substr(log.find(' ') + 1, log.find("\r\n") - log.find(' ') - 1),
            "[SAVE] Strip 300x40, running frame detection...");
  EXPECT_NE(log.find("[SAVE] Correcting fullroll positive: 300x40"), std::string::npos);
  EXPECT_NE(log.find("[SAVE] Fullroll positive saved: " + RollDir() + "fullroll-" + kStamp + "-corrected.tif"),
            std::string::npos);
}

TEST_F(ScannerSave, ThePositiveTakesItsNameOnlyWhenWhole) {
  // Written under its partial name, which is taken here: the positive fails, and nothing stands under the final
  // name that a kill while it was written would have left cut short.
  Connect();
  const std::string corrected = RollDir() + "fullroll-" + kStamp + "-corrected.tif";
  std::filesystem::create_directories(PathFromUtf8(corrected + kPartialFileSuffix));
  // A failed positive does not fail the save: wParam is still 1 and the frames follow.
  EXPECT_EQ(SaveAndWait(context_).wParam, 1u);
  EXPECT_FALSE(SaveTest::FileExists(corrected));
  EXPECT_NE(SaveLogText().find("[SAVE] Fullroll positive failed: "), std::string::npos);
  EXPECT_TRUE(SaveTest::FileExists(RollPaths::FramePath(RollDir(), RollPaths::FrameFile::Negative, "01")));
}

TEST_F(ScannerSave, WithoutThePositivePreferenceOnlyTheFramesFollow) {
  settings_.positive = false;
  Connect();
  EXPECT_EQ(SaveAndWait(context_).wParam, 1u);
  EXPECT_FALSE(SaveTest::FileExists(RollDir() + "fullroll-" + kStamp + "-corrected.tif"));
  // With the preference off, the correction is not even attempted, so no line about it appears in
  // the log.
  EXPECT_EQ(SaveLogText().find("Correcting fullroll positive"), std::string::npos);
  EXPECT_TRUE(SaveTest::FileExists(RollPaths::FramePath(RollDir(), RollPaths::FrameFile::Negative, "01")));
}

TEST_F(ScannerSave, WithoutAContextTheRunEndsAtOnceAndThePreviousSaveLogStays) {
  {
    // The block closes the stream before the save starts, so the earlier log is fully on disk.
    std::ofstream(PathFromUtf8(env_.Out() + "save_log.txt"), std::ios::binary) << "previous run\r\n";
  }
  const Message done = SaveAndWait(std::nullopt);
  EXPECT_EQ(done, (Message{SavePipeline::WM_SAVE_DONE, 0, 0}));
  EXPECT_EQ(SavePipeline::StatusText(), "No COM context");
  // With no context, the run ends before the save log is opened, so the earlier contents stay byte
  // for byte.
  EXPECT_EQ(SaveLogText(), "previous run\r\n");
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(RollDir())));
}

TEST_F(ScannerSave, AClosedConnectionIsTreatedAsRefusedWindows) {
  Connect();
  ComBridge::Shutdown(context_);  // the window closed the driver; the save only holds a copy of the record
  // With the driver closed, the framing call fails on every window and the run reports failure.
  EXPECT_EQ(SaveAndWait(context_).wParam, 0u);
  EXPECT_NE(SaveLogText().find("[SAVE] PutPictureFramingUserInfo failed: 0xFFFFFFFF, skipping tile"),
            std::string::npos);
}

// Every window refused, or none whose header fits its block: the black full roll is kept as the record, but no
// frame file is cut from it.
TEST_F(ScannerSave, ARollWithoutAnyWindowFromTheServerSavesNoFrames) {
  for (const bool lie : {false, true}) {
    // The server config persists across passes, so the failures are reset each time and set again
    // only for the refusal pass.
    vendor_.Config().Failures.clear();
    vendor_.Config().Lie = lie ? StandinLie::WidthBeyond : StandinLie::None;
    // A call index of 0 refuses every render call of the roll.
    if (!lie) vendor_.Config().Failures = {{"SaveToClientMemory", 0, kVendorFail}};
    Connect();
    EXPECT_EQ(SaveAndWait(context_).wParam, 0u) << lie;
    EXPECT_EQ(SavePipeline::StatusText(), SavePipeline::kNoPictureText);
    EXPECT_NE(SaveLogText().find("[SAVE] No window of the roll came from the scanner; no frames saved"),
              std::string::npos);
    EXPECT_TRUE(SaveTest::FileExists(RollDir() + "fullroll-" + kStamp + ".tif"));
    EXPECT_FALSE(SaveTest::FileExists(RollPaths::FramePath(RollDir(), RollPaths::FrameFile::Negative, "01")));
    // LendingLeftOut gives nullopt when every block lent by the server was returned in the
    // journal.
    EXPECT_EQ(LendingLeftOut(vendor_.Journal().Calls()), std::nullopt);
    ComBridge::Shutdown(context_);
    // Clears the posted messages so the next pass's SaveAndWait counts only its own WM_SAVE_DONE.
    // Removing the roll folder keeps the file checks from seeing the first pass's files.
    env_.poster.Clear();
    std::filesystem::remove_all(PathFromUtf8(RollDir()));
  }
}

TEST_F(ScannerSave, AWindowTheServerRefusedMidRollSavesNoFrames) {
  // Three windows of 3000 columns; the frames lie in the first one, the second is refused.
  vendor_.Config().StripLength = 6500;
  // Index 2 refuses only the second render call, which covers the middle window of 6500 = 3000 +
  // 3000 + 500 columns.
  vendor_.Config().Failures = {{"SaveToClientMemory", 2, kVendorFail}};
  Connect();
  EXPECT_EQ(SaveAndWait(context_, 6500).wParam, 0u);
  EXPECT_EQ(SavePipeline::StatusText(),
            "No frames saved: the scanner refused 1 of 3 windows of the roll (black in the full roll TIFF)");
  EXPECT_NE(SaveLogText().find("[SAVE] 1 of 3 windows of the roll did not come from the scanner; no frames saved"),
            std::string::npos);
  EXPECT_TRUE(SaveTest::FileExists(RollDir() + "fullroll-" + kStamp + ".tif"));
  EXPECT_FALSE(SaveTest::FileExists(RollPaths::FramePath(RollDir(), RollPaths::FrameFile::Negative, "01")));
  // The windows after the refused one are still fetched, so the full roll is whole except for one
  // black window; only the frames are dropped.
  EXPECT_EQ(vendor_.Journal().CallsOf("SaveToClientMemory").size(), 3u);
}

TEST_F(ScannerSave, AFullRollThatCannotBeWrittenEndsTheRun) {
  Connect();
  // A folder where the file should go: the file cannot be created.
  std::filesystem::create_directories(PathFromUtf8(RollDir() + "fullroll-" + kStamp + ".tif"));
  const Message done = SaveAndWait(context_);
  EXPECT_EQ(done.wParam, 0u);
  // An rfind at position 0 that returns 0 means the status begins with that prefix.
  EXPECT_EQ(SavePipeline::StatusText().rfind("Full roll TIFF failed: ", 0), 0u) << SavePipeline::StatusText();
  EXPECT_NE(SaveLogText().find("[SAVE] Full roll TIFF failed: "), std::string::npos);
  EXPECT_FALSE(SaveTest::FileExists(RollPaths::FramePath(RollDir(), RollPaths::FrameFile::Negative, "01")));
}

TEST_F(ScannerSave, TheProgramsExitEndsTheRunWithoutAFullRollOrFrames) {
  Connect();
  // Set before the run starts, so the fetch stops before asking for its only window.
  SavePipeline::s_exiting = 1;
  EXPECT_EQ(SaveAndWait(context_).wParam, 0u);
  // The partial file takes the final name with ".partial" added.
  const std::string partial = RollDir() + "fullroll-" + kStamp + ".tif.partial";
  EXPECT_EQ(SavePipeline::StatusText(), "Full roll TIFF failed: cut short by the program's exit after 0 of 1 "
                                        "windows; the part fetched stays in " + partial);
  EXPECT_TRUE(SaveTest::FileExists(partial));
  EXPECT_FALSE(SaveTest::FileExists(RollDir() + "fullroll-" + kStamp + ".tif"));
  EXPECT_FALSE(SaveTest::FileExists(RollDir() + "fullroll-" + kStamp + "-corrected.tif"));
  EXPECT_FALSE(SaveTest::FileExists(RollPaths::FramePath(RollDir(), RollPaths::FrameFile::Negative, "01")));
  EXPECT_TRUE(vendor_.Journal().CallsOf("SaveToClientMemory").empty());
}

TEST_F(ScannerSave, AnUnexpectedErrorEndsTheRunWithItsMessage) {
  Connect();
  env_.settings.outputDirectory.clear();  // reading the output directory throws "no output directory"
  EXPECT_EQ(SaveAndWait(context_).wParam, 0u);
  EXPECT_EQ(SavePipeline::StatusText(), "Save failed: no output directory");
  EXPECT_FALSE(env_.LinesStartingWith("[SAVE] Unhandled exception: no output directory").empty());
}

TEST_F(ScannerSave, TheSavesEndCarriesTheTagOfWhoAskedForIt) {
  Connect();
  // Constructed before the save starts, the tag 14 is what the run's WM_SAVE_DONE carries in its
  // lParam.
  const SavePipeline::RunTag asker(14);
  const Message done = SaveAndWait(context_);
  EXPECT_EQ(done.lParam, 14);
}

TEST_F(ScannerSave, ASecondRunIsRefusedWhileOneIsActive) {
  Connect();
  // Holding the run slot here makes SaveFramesAsync find a run already active.
  std::optional<SavePipeline::RunGuard> active = SavePipeline::RunGuard::TryAcquire();
  ASSERT_TRUE(active.has_value());
  // Refused: nothing of the roll was saved, which the caller learns so that it keeps the server's save group.
  EXPECT_FALSE(SavePipeline::SaveFramesAsync(context_, 40, 300, "", "", "", std::ref(starter_)));
  // Checked without waiting: a refused run posts its single WM_SAVE_DONE, with wParam 0, before
  // SaveFramesAsync returns.
  EXPECT_EQ(env_.poster.Only(SavePipeline::WM_SAVE_DONE), (std::vector<Message>{{SavePipeline::WM_SAVE_DONE, 0, 0}}));
  EXPECT_EQ(SavePipeline::StatusText(), SavePipeline::kBusyText);
  EXPECT_TRUE(vendor_.Journal().CallsOf("PutPictureFramingUserInfo").empty());
  // A refused run never reaches the starter, so no worker thread is asked for.
  EXPECT_TRUE(starter_.names.empty());
}

TEST_F(ScannerSave, TheSaveRunsOnTheProgramsStarterAsSaveWorker) {
  Connect();
  EXPECT_EQ(SaveAndWait(context_).wParam, 1u);
  EXPECT_EQ(starter_.names, std::vector<std::string>{"SaveWorker"});
}

TEST_F(ScannerSave, AStarterThatCannotStartAThreadEndsTheRunUnsaved) {
  Connect();
  // The starter throws instead of starting a thread. SaveFramesAsync must catch it, post the done
  // message, put the exception's text in the status, and release the run slot.
  const auto failing = [](const std::string&, std::function<void()>) { throw std::runtime_error("no thread"); };
  EXPECT_FALSE(SavePipeline::SaveFramesAsync(context_, 40, 300, "", "", "", failing));
  EXPECT_EQ(env_.poster.Only(SavePipeline::WM_SAVE_DONE), (std::vector<Message>{{SavePipeline::WM_SAVE_DONE, 0, 0}}));
  EXPECT_EQ(SavePipeline::StatusText(), "Save failed: no thread");
  // The slot can be taken again, so a failed start does not leave it held.
  EXPECT_TRUE(SavePipeline::RunGuard::TryAcquire().has_value());
}

}  // namespace
