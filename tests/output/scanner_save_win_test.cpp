// The scanner save under Wine against the registered stand-in server (installed by com_road_check.sh): the worker
// thread, the real frame detector, WM_SAVE_DONE posted to a window, and the stand-in's journal showing every lent
// block taken back. The script checks the files with tiffdump, tiffinfo and tifffile afterwards; the test leaves
// the paths it wrote in "C:\norvale-com-road\written.txt".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/path_text.h"
#include "output/save_pipeline.h"
#include "output/scanner_save.h"
#include "scanner/com_bridge.h"
#include "tests/support/console_capture.h"
#include "tests/vendor_standin/standin_installation_win.h"

namespace {

using TestSupport::ConsoleCapture;

// The working folder shared with the outside script, holding each test's output, the logs and the
// list of written paths.
const std::string kWork = "C:\\norvale-com-road\\";

// Output goes to a folder set per test; the film colour and log folder are fixed for every test.
class WorkSettings final : public SavePipeline::ISaveSettings {
 public:
  std::string OutputDirectory() override { return out; }
  int32_t CurrentFilmColor() override { return 1; }
  std::string LogDirectory() override { return kWork + "logs"; }
  std::string out;
};

// Appends one "name=path" line for each call. Binary mode keeps the line ending as LF, and append
// mode keeps the lines of earlier tests.
void Remember(const std::string& name, const std::string& path) {
  std::ofstream(PathFromUtf8(kWork + "written.txt"), std::ios::binary | std::ios::app) << name << "=" << path << "\n";
}

class ComRoadSave : public ::testing::Test {
 protected:
  ComRoadSave() {
    // Each test writes into a folder named after itself, wiped first, so files from an earlier run
    // cannot satisfy its checks.
    settings_.out = kWork + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "\\";
    std::filesystem::remove_all(PathFromUtf8(settings_.out));
    std::filesystem::create_directories(PathFromUtf8(settings_.out));
    std::filesystem::create_directories(PathFromUtf8(kWork + "logs"));
    SavePipeline::SetSettings(&settings_);
    // WM_SAVE_DONE goes to the test window that Save waits on.
    SavePipeline::SetNotifyWindow(window_.Handle());
  }
  // COM is shut down and its references are counted before the window and settings are unset, so
  // that a later test never reaches this fixture's destroyed objects.
  ~ComRoadSave() override {
    ComBridge::Shutdown(context_);
    EXPECT_EQ(StandinWin::LiveReferences(), 0);
    SavePipeline::SetNotifyWindow(nullptr);
    SavePipeline::SetSettings(nullptr);
  }
  void Connect(const std::string& control) {
    // Shutting down the previous connection first lets one test reconnect with a new control text,
    // as the all-refused test does.
    ComBridge::Shutdown(context_);
    StandinWin::WriteControl(control);
    // A clean journal means ExpectEveryLendingTakenBack judges only the calls of this connection.
    StandinWin::ClearJournal();
    context_ = ComBridge::Initialize(window_.Handle());
    ASSERT_TRUE(context_.has_value()) << ComBridge::LastError();
  }
  // Starts the save and waits for its WM_SAVE_DONE; the wParam.
  int Save(const std::optional<ComContext>& context, int32_t height, int32_t length) {
    // The return value is ignored: a refused run still posts its WM_SAVE_DONE, so the wait below
    // sees it either way.
    SavePipeline::SaveFramesAsync(context, height, length, "", "", "wine run",
                                  [](const std::string&, std::function<void()> body) {
                                    std::thread(std::move(body)).detach();
                                  });
    // The timeout is 600000 ms, ten minutes, for slow runs under Wine.
    const std::optional<MSG> done = window_.WaitFor(SavePipeline::WM_SAVE_DONE, 600000);
    EXPECT_TRUE(done.has_value());
    // Gives -1 when no message came, which no real wParam equals.
    return done ? static_cast<int>(done->wParam) : -1;
  }
  std::string FullRoll() const {
    // Dereferences the last roll folder, so it may only be used after a save that created one.
    const std::string folder = *SavePipeline::LastRollDirectory();
    // The stamp is read back from the pipeline, since this fixture has no fixed one.
    return folder + "fullroll-" + SavePipeline::StoredRollTimestamp() + ".tif";
  }
  void ExpectEveryLendingTakenBack() const {
    const std::vector<StandinCall> journal = StandinWin::ReadJournal();
    // A non-empty journal shows the server was actually reached, so an empty lending check cannot
    // pass by default.
    EXPECT_FALSE(VendorCallTexts(journal).empty());
    EXPECT_EQ(LendingLeftOut(journal), std::nullopt);
  }

  ConsoleCapture capture_;
  StandinWin::TestWindow window_;
  WorkSettings settings_;
  std::optional<ComContext> context_;
};

TEST_F(ComRoadSave, ABrightStripStoresEverySampleAsFFFC) {
  // Every vendor sample is 16383; times 4 that is 65532, 0xFFFC. The 3001 columns split into
  // windows of 3000 and 1.
  Connect("strip=3001x2\nfill=16383\n");
  Save(context_, 2, 3001);
  EXPECT_TRUE(capture_.Contains("[SAVE] Full roll tile 0/2: left=0 width=3000"));
  EXPECT_TRUE(capture_.Contains("[SAVE] Full roll tile 1/2: left=3000 width=1"));
  ExpectEveryLendingTakenBack();
  Remember("bright", FullRoll());
}

TEST_F(ComRoadSave, EveryCallRefusedGivesAWholeBlackRollThatIsStillSaved) {
  // 6200 columns make three windows, 3000 + 3000 + 200, and every framing call is refused, so
  // three skip lines are logged.
  Connect("strip=6200x40\nfail=PutPictureFramingUserInfo:0:0x80004005\n");
  Save(context_, 40, 6200);
  EXPECT_EQ(capture_.CountStartingWith("[SAVE] PutPictureFramingUserInfo failed: 0x80004005, skipping tile"),
            3u);
  // The status must not start with the full roll failure, because an all-black roll is still
  // written.
  EXPECT_NE(SavePipeline::StatusText().rfind("Full roll TIFF failed", 0), 0u);
  Remember("black", FullRoll());
  // Every lending is refused and the second render too; the check is only that each block is still
  // returned.
  Connect("strip=6200x40\nfail=ClientMemoryBufferAdd:0:0x80004005\nfail=SaveToClientMemory:2:0x80004005\n");
  Save(context_, 40, 6200);
  ExpectEveryLendingTakenBack();
}

TEST_F(ComRoadSave, WithoutAContextTheSaveEndsAtOnceAndKeepsThePreviousLog) {
  // The temporary stream is closed at the end of this statement, before the save starts.
  std::ofstream(PathFromUtf8(settings_.out + "save_log.txt"), std::ios::binary) << "previous\r\n";
  EXPECT_EQ(Save(std::nullopt, 40, 6200), 0);
  EXPECT_EQ(SavePipeline::StatusText(), "No COM context");
  std::ifstream log(PathFromUtf8(settings_.out + "save_log.txt"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "previous\r\n");
}

TEST_F(ComRoadSave, ARecordedRollIsCutIntoItsFrames) {
  const char* roll = std::getenv("NORVALE_STANDIN_ROLL");
  const char* frames = std::getenv("NORVALE_STANDIN_ROLL_FRAMES");
  // Runs only when the environment names a recorded roll and its expected frame count.
  if (roll == nullptr || frames == nullptr) GTEST_SKIP() << "no recorded roll given";
  Connect(std::string("roll=") + roll + "\n");
  std::array<int32_t, 8> info{};
  // A return of 0 means the strip info was read; height and length then come from the server
  // rather than being fixed.
  ASSERT_EQ(ComBridge::GetStripInfo(context_, 0, info), 0);
  const int32_t height = info[ComBridge::kStripHeightIndex];
  const int32_t length = info[ComBridge::kStripLengthIndex];
  EXPECT_EQ(Save(context_, height, length), 1);
  EXPECT_EQ(SavePipeline::StatusText(),
            "Saved " + std::string(frames) + " frames to " + *SavePipeline::LastRollDirectory());
  ExpectEveryLendingTakenBack();
  Remember("roll", FullRoll());
}

}  // namespace
