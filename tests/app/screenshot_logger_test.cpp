/*
 * Tests ScreenshotLogger against a fake grabber and the fixture's clock, which Tick moves forward
 * in milliseconds. Each frame is named after its time, written by background workers, and listed
 * as one JSON line in frames.jsonl until CloseIndex. The tests cover naming and uniqueness within
 * one millisecond, fast mode's 2-second interval, captures that yield nothing, and CloseIndex and
 * Dispose waiting on writes held back by the grabber's gate. They also cover the queue limit, the
 * bound on frames kept on disk, and when a window is adopted.
 */
#include "app/screenshot_logger.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "tests/app/fake_screen_grabber.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace CaptureTest;
using ScreenshotLoggerTest = CaptureFixture;


TEST_F(ScreenshotLoggerTest, FramesAreNamedAfterTheirTimeAndListedWithTheirReason) {
  // The name is the time as 13 zero-padded uppercase hex digits. Each Tick(300) adds 0x12C, so C00
  // becomes D2C and then E58, and timestamp_ms in the index grows by 300 each time.
  EXPECT_EQ(ScreenshotLogger::FrameName(0x19B7C2D1C00), "frame_0019B7C2D1C00.png");
  auto logger = Make();
  logger->Capture("log");
  Tick(300);
  logger->Capture("transition");
  logger->SetFast(true);
  Tick(300);
  logger->Capture("save_done");
  logger->CloseIndex();
  logger->Dispose();
  EXPECT_EQ(FrameFiles(folder.Dir()), (std::vector<std::string>{"frame_0019B7C2D1C00.png", "frame_0019B7C2D1D2C.png",
                                                                 "frame_0019B7C2D1E58.png"}));
  // Two workers may finish in either order; each line is whole.
  std::vector<std::string> lines = IndexLines(folder.File("frames.jsonl"));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "{\"filename\":\"frame_0019B7C2D1C00.png\",\"timestamp_ms\":1767314889728,\"event_type\":\"log\"}",
                       "{\"filename\":\"frame_0019B7C2D1D2C.png\",\"timestamp_ms\":1767314890028,"
                       "\"event_type\":\"transition\"}",
                       "{\"filename\":\"frame_0019B7C2D1E58.png\",\"timestamp_ms\":1767314890328,"
                       "\"event_type\":\"save_done\",\"speed\":\"ff\"}"}));
  // Only the frame taken after SetFast(true) carries the fake grabber's fast mark and the "speed"
  // field in its index line.
  EXPECT_EQ(ReadFileText(folder.File("frame_0019B7C2D1E58.png")), "png with >>") << "fast frames carry the mark";
}

// Frames are named after their time; frames of one millisecond each get a name of their own, so that the two
// workers never write, or clean up, the same file.
TEST_F(ScreenshotLoggerTest, FramesOfOneMillisecondGetNamesOfTheirOwn) {
  auto logger = Make();
  // All four captures fall in one millisecond; each later one takes the next free value, C00 to
  // C03, and its index timestamp moves with it, ending in 731.
  for (int i = 0; i < 4; ++i) logger->Capture("log");
  logger->CloseIndex();
  logger->Dispose();
  EXPECT_EQ(FrameFiles(folder.Dir()), (std::vector<std::string>{"frame_0019B7C2D1C00.png", "frame_0019B7C2D1C01.png",
                                                                 "frame_0019B7C2D1C02.png", "frame_0019B7C2D1C03.png"}));
  std::vector<std::string> lines = IndexLines(folder.File("frames.jsonl"));
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "{\"filename\":\"frame_0019B7C2D1C03.png\",\"timestamp_ms\":1767314889731,\"event_type\":\"log\"}");
}

TEST_F(ScreenshotLoggerTest, WhileFastOnlyOneFrameIn2Seconds) {
  struct Case {
    bool fast;
    std::vector<int64_t> gaps;  // before each capture
    size_t frames;
  };
  // Fast mode keeps one frame per 2000 ms. With gaps 0, 300, 300 only the first frame survives.
  // With gaps 0, 1999, 1 the third capture lands exactly 2000 ms after the first and is kept.
  // Normal mode writes all three.
  const std::vector<Case> cases = {
      {true, {0, 300, 300}, 1},
      {false, {0, 300, 300}, 3},
      {true, {0, 1999, 1}, 2},
  };
  for (const Case& c : cases) {
    TestSupport::TempFolder caseFolder("fast-case");
    ScreenshotLogger logger(caseFolder.Path(), grabber);
    logger.SetWindow(kWindow);
    logger.SetFast(c.fast);
    for (int64_t gap : c.gaps) {
      Tick(gap);
      logger.Capture("log");
    }
    logger.Dispose();
    EXPECT_EQ(FrameFiles(caseFolder.Dir()).size(), c.frames) << c.fast << " " << c.gaps[1];
    // Moves the clock well past the interval, so a case never starts inside the previous case's
    // window.
    Tick(10000);
  }
}

// No window, or a minimised one, grabs nothing. An empty rectangle counts as a grab but leaves no
// file and no index line.
TEST_F(ScreenshotLoggerTest, NoWindowAMinimisedOneOrAnEmptyRectangleGiveNothing) {
  auto logger = std::make_unique<ScreenshotLogger>(folder.Path(), grabber);
  logger->Capture("log");  // no window yet
  EXPECT_EQ(grabber->grabs, 0);
  logger->SetWindow(kWindow);
  grabber->minimised = true;
  logger->SetFast(true);
  logger->Capture("log");
  EXPECT_EQ(grabber->grabs, 0);
  // A minimised window does not use up the fast interval.
  grabber->minimised = false;
  grabber->emptyRectangle = true;
  logger->Capture("log");
  EXPECT_EQ(grabber->grabs, 1);
  logger->Dispose();
  EXPECT_TRUE(FrameFiles(folder.Dir()).empty());
  EXPECT_EQ(ReadFileText(folder.File("frames.jsonl")), "");
}

TEST_F(ScreenshotLoggerTest, AfterTheIndexIsClosedFramesAreWrittenButNotListed) {
  // HoldWrites stops the fake grabber's writes until its gate opens.
  grabber->HoldWrites();
  auto logger = Make();
  logger->Capture("log");
  Tick(10);
  logger->Capture("save_done");
  std::atomic<bool> waited{false};
  // The gate is opened from another thread only after the logger starts waiting, which proves that
  // CloseIndex blocks until queued writes finish.
  std::thread release = OpenGateOnceWaited(*logger, waited);
  logger->CloseIndex();
  release.join();
  EXPECT_TRUE(waited) << "CloseIndex never waited for the workers";
  Tick(10);
  // A frame taken after CloseIndex is still written but never listed, so there are three files and
  // two lines.
  logger->Capture("log");
  logger->Dispose();
  EXPECT_EQ(FrameFiles(folder.Dir()).size(), 3u);
  // The frames taken before the index closed are listed, however slow the workers.
  std::vector<std::string> lines = IndexLines(folder.File("frames.jsonl"));
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("frame_0019B7C2D1C00.png"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("frame_0019B7C2D1C0A.png"), std::string::npos) << lines[1];
}

TEST_F(ScreenshotLoggerTest, DisposalWritesWhatIsQueuedBeforeReturning) {
  grabber->HoldWrites();
  auto logger = Make();
  CaptureLogLines(*logger, 8);
  std::atomic<bool> waited{false};
  std::thread release = OpenGateOnceWaited(*logger, waited);
  logger->Dispose();
  // Checked before the join: Dispose has returned, so all eight files must already exist by then.
  EXPECT_EQ(FrameFiles(folder.Dir()).size(), 8u);
  release.join();
  EXPECT_TRUE(waited) << "Dispose never waited for the workers";
  logger->Capture("log");  // after disposal: nothing
  EXPECT_EQ(grabber->grabs, 8);
}

TEST_F(ScreenshotLoggerTest, AFullQueueDropsNewFrames) {
  grabber->HoldWrites();
  auto logger = Make();
  // Thirty captures while writes are held overflow the queue; the extra frames are dropped rather
  // than waited for.
  CaptureLogLines(*logger, 30);
  grabber->gate.Open();
  logger->Dispose();
  // 11 waiting at most, plus the one each worker may have taken out before the writes were held.
  const size_t written = FrameFiles(folder.Dir()).size();
  EXPECT_GE(written, 11u);
  EXPECT_LE(written, 13u);
}

TEST_F(ScreenshotLoggerTest, ExistingFramesCountTowardsTheBoundAndTheOldestGo) {
  // The uppercase name still counts as a frame. Since it has the lowest time, it is the one
  // removed.
  for (const char* name : {"frame_0000000000002.png", "FRAME_0000000000001.PNG", "frame_0000000000003.png"}) {
    WriteFileBytes(folder.File(name), "old", 3);
  }
  WriteFileBytes(folder.File("frames.jsonl"), "stale\r\n", 7);
  // The bound is 3 here, and the three files already present fill it before any capture.
  auto logger = Make(3);
  EXPECT_EQ(logger->FrameCount(), 3u);
  EXPECT_EQ(ReadFileText(folder.File("frames.jsonl")), "") << "the index starts anew";
  logger->Capture("log");
  logger->Dispose();
  // The new frame pushes the count to four, so the oldest goes and exactly three are left.
  EXPECT_EQ(FrameFiles(folder.Dir()),
            (std::vector<std::string>{"frame_0000000000002.png", "frame_0000000000003.png", "frame_0019B7C2D1C00.png"}));
}

TEST_F(ScreenshotLoggerTest, AWindowIsAdoptedOnlyWhenNoneIsSet) {
  ScreenshotLogger logger(folder.Path(), grabber);
  // AdoptMainWindow takes the source only while no window is set; the later 0x88 source is ignored
  // once 0x77 is in place.
  logger.SetMainWindowSource(0x77);
  logger.AdoptMainWindow();
  EXPECT_EQ(logger.Window(), 0x77u);
  logger.SetMainWindowSource(0x88);
  logger.AdoptMainWindow();
  EXPECT_EQ(logger.Window(), 0x77u);
}

}  // namespace
