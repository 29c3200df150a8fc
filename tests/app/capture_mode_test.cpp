/*
 * Tests CaptureMode's entry points outside the window, using a fixture with a fake screen grabber
 * and a temporary folder. Start opens a session subfolder and turns the cut list on.
 * OnScanStarting installs a screenshot logger on the log writer. TransitionScreenshots and
 * OnSaveDone add frames, and Finish shuts the cut list down and writes promo.avi from the frame
 * files. The order matters: the logger must be disposed and every listed frame must exist as a
 * real picture before Finish runs.
 */
#include "app/capture_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/cut_list_writer.h"
#include "base/file.h"
#include "base/path_text.h"
#include "base/timestamp_writer.h"
#include "tests/app/fake_screen_grabber.h"
#include "tests/support/console_capture.h"

namespace {

using namespace CaptureTest;

// The calls outside the window: start-up, scan start, the state machine's hook, save done and shutdown.
class CaptureModeTest : public CaptureFixture {
 protected:
  // CaptureMode's state outlives a test, so it is reset first; otherwise the next test would start
  // inside a session and OutsideCaptureModeEveryCallDoesNothing would fail.
  void TearDown() override {
    CaptureMode::ResetForTest();
    CaptureFixture::TearDown();
  }
  TestSupport::ConsoleCapture console;
};

// Without Start, no call may log, grab or create a logger, and each accepts a null writer.
TEST_F(CaptureModeTest, OutsideCaptureModeEveryCallDoesNothing) {
  CaptureMode::OnScanStarting(kWindow, nullptr);
  CaptureMode::TransitionScreenshots().Capture("transition");
  CaptureMode::OnSaveDone(nullptr);
  CaptureMode::Finish(nullptr);
  EXPECT_EQ(CaptureMode::Logger(), nullptr);
  EXPECT_TRUE(console.Lines().empty()) << console.All();
  EXPECT_EQ(grabber->grabs, 0);
}

TEST_F(CaptureModeTest, ASessionRecordsScreenshotsAndSoundsAndEndsWithTheVideo) {
  CaptureMode::Start(grabber, folder.Path() + "/");
  // The session folder is a subfolder of the folder passed to Start, and Folder() returns its full
  // path.
  const std::string session = folder.Path() + "/session_0019B7C2D1C00";
  ASSERT_EQ(CaptureMode::Folder(), session);
  EXPECT_TRUE(console.Contains("[CAP] Capture dir: " + session)) << console.All();
  EXPECT_TRUE(CutListWriter::IsActive());

  // The log writer as the program installs it (console only here).
  auto writer = std::make_shared<TimestampWriter>(std::make_shared<StdoutWriter>(), nullptr);
  CaptureMode::OnScanStarting(kWindow, writer.get());
  const std::shared_ptr<ScreenshotLogger> logger = CaptureMode::Logger();
  ASSERT_NE(logger, nullptr);
  // A new logger starts fast, so the first frame's index line carries the speed "ff".
  EXPECT_TRUE(logger->Fast());
  Tick(2500);
  writer->WriteLine("[SCAN] one");
  writer->WriteLine("[SCAN] two");  // emits the first line: a "log" frame
  CaptureMode::OnScanStarting(kWindow, writer.get());
  EXPECT_EQ(CaptureMode::Logger(), logger) << "a second scan keeps the logger and its index";

  CaptureMode::TransitionScreenshots().SetFast(false);
  Tick(100);
  CaptureMode::TransitionScreenshots().Capture("transition");
  CutListWriter::OneShot("trigger:SaveDone", "trigger_SaveDone.wav");
  // The clip is a 44-byte WAV header followed by 800 data bytes. The sample rate field at offset
  // 24 is set to 8000 little-endian, which reappears as "audio 8000Hz" in the AVI line.
  std::vector<uint8_t> clip(44 + 800, 200);
  StoreU32LE(clip.data() + 24, 8000);
  CutListWriter::RegisterClip("trigger_SaveDone.wav", clip);
  Tick(100);
  CaptureMode::OnSaveDone(writer.get());
  Tick(100);
  writer->WriteLine("[SAVE] after the save");  // detached: no frame
  writer->Flush();

  // The window's destruction: the frames listed so far need real pictures for the video.
  logger->Dispose();
  // Each frame named in the index gets a 32x24 blue PNG made by ImageMagick's convert, which is
  // why the AVI line reports 32x24.
  for (const std::string& name : FrameFiles(PathFromUtf8(session))) {
    ASSERT_EQ(std::system(("convert -size 32x24 xc:blue 'png24:" + session + "/" + name + "'").c_str()), 0);
  }
  // Only the lines that Finish writes are compared below.
  console.Clear();
  CaptureMode::Finish(writer.get());
  EXPECT_FALSE(CutListWriter::IsActive());
  // Two workers write the lines, so they come in either order; the names sort by time.
  std::vector<std::string> lines = IndexLines(session + "/frames.jsonl");
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 3u) << ReadFileText(session + "/frames.jsonl");
  EXPECT_NE(lines[0].find("\"event_type\":\"log\",\"speed\":\"ff\""), std::string::npos) << ReadFileText(session + "/frames.jsonl");
  EXPECT_NE(lines[1].find("\"event_type\":\"transition\"}"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\"event_type\":\"save_done\"}"), std::string::npos) << lines[2];
  // The third line ends with text the test does not predict, so it is copied from the output and
  // checked only by its prefix below.
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{
                                 "[CUTLIST] Shutdown",  // before the video reads the cut list
                                 "[AVI] 3 source frames -> 13 AVI frames @ 10fps, 32x24, audio 8000Hz 1300ms",  // 2 fast + 1 + 10
                                 console.Lines().at(2)}));
  EXPECT_TRUE(console.Lines().at(2).starts_with("[AVI] Written: " + session + "/promo.avi (")) << console.All();
  EXPECT_TRUE(std::filesystem::exists(session + "/promo.avi"));
  // Finish also drops the logger.
  EXPECT_EQ(CaptureMode::Logger(), nullptr);
}

// A directory named promo.avi blocks the output. Finish must log exactly one failure and still
// clear the logger.
TEST_F(CaptureModeTest, AVideoThatCannotBeWrittenIsLoggedAndShutdownGoesOn) {
  CaptureMode::Start(grabber, folder.Path() + "/");
  const std::string session = *CaptureMode::Folder();
  CaptureMode::OnScanStarting(kWindow, nullptr);
  // One "log" frame is recorded, then the index is closed and the logger disposed, as the window's
  // destruction would do before Finish.
  CaptureMode::Logger()->Capture("log");
  CaptureMode::Logger()->CloseIndex();
  CaptureMode::Logger()->Dispose();
  std::filesystem::create_directory(PathFromUtf8(session + "/promo.avi"));  // in the way of the output
  WriteFileBytes(session + "/frame_0019B7C2D1C00.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x20\0\0\0\x18", 24);
  console.Clear();
  CaptureMode::Finish(nullptr);
  EXPECT_EQ(console.CountStartingWith("[AVI] Failed: "), 1u) << console.All();
  EXPECT_EQ(CaptureMode::Logger(), nullptr);
}

}  // namespace
