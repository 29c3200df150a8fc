#include "app/screenshot_logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/capture_mode.h"
#include "base/cut_list_writer.h"
#include "base/byte_order.h"
#include "base/file.h"
#include "base/path_text.h"
#include "base/timestamp_writer.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"

namespace {

std::atomic<int64_t> g_now{0x19B7C2D1C00};
int64_t TestClock() { return g_now.load(); }

constexpr uintptr_t kWindow = 0x1234;

// Closed until opened: holds every PNG write back, so requests pile up in the queue.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = true;
  friend class FakeGrabber;
  void Close() { open_ = false; }
};

class FakeImage final : public IScreenImage {
 public:
  FakeImage(Gate* gate, bool fastMark) : gate_(gate), fastMark_(fastMark) {}
  bool SavePng(const std::string& path) override {
    gate_->Pass();
    const std::string bytes = fastMark_ ? "png with >>" : "png";
    WriteFileBytes(path, bytes.data(), bytes.size());
    return true;
  }

 private:
  Gate* gate_;
  bool fastMark_;
};

class FakeGrabber final : public IScreenGrabber {
 public:
  bool IsMinimised(uintptr_t) override { return minimised; }
  std::unique_ptr<IScreenImage> Grab(uintptr_t window, bool fastMark, int64_t) override {
    EXPECT_EQ(window, kWindow);
    ++grabs;
    if (emptyRectangle) return nullptr;
    return std::make_unique<FakeImage>(&gate, fastMark);
  }
  void HoldWrites() { gate.Close(); }
  std::atomic<bool> minimised{false};
  std::atomic<bool> emptyRectangle{false};
  std::atomic<int> grabs{0};
  Gate gate;
};

std::vector<std::string> FrameFiles(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("frame_")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> IndexLines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = ReadFileText(path);
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back("unterminated: " + text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

class ScreenshotLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 0x19B7C2D1C00;
    CutListWriter::SetClockForTest(TestClock);
  }
  void TearDown() override { CutListWriter::SetClockForTest(nullptr); }
  std::unique_ptr<ScreenshotLogger> Make(std::optional<int32_t> maxFrames = std::nullopt) {
    auto logger = std::make_unique<ScreenshotLogger>(folder.Path(), grabber, maxFrames);
    logger->SetWindow(kWindow);
    return logger;
  }
  void Tick(int64_t ms) { g_now += ms; }
  // Lets the held writes go on after the calling thread has started to wait for them.
  std::thread OpenGateLater(int milliseconds) {
    return std::thread([this, milliseconds] {
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
      grabber->gate.Open();
    });
  }
  TestSupport::TempFolder folder;
  std::shared_ptr<FakeGrabber> grabber = std::make_shared<FakeGrabber>();
};

TEST_F(ScreenshotLoggerTest, FramesAreNamedAfterTheirTimeAndListedWithTheirReason) {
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
  EXPECT_EQ(ReadFileText(folder.File("frame_0019B7C2D1E58.png")), "png with >>") << "fast frames carry the mark";
}

TEST_F(ScreenshotLoggerTest, WhileFastOnlyOneFrameIn2Seconds) {
  struct Case {
    bool fast;
    std::vector<int64_t> gaps;  // before each capture
    size_t frames;
  };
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
    Tick(10000);
  }
}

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
  grabber->HoldWrites();
  auto logger = Make();
  logger->Capture("log");
  Tick(10);
  logger->Capture("save_done");
  std::thread release = OpenGateLater(100);
  logger->CloseIndex();
  release.join();
  Tick(10);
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
  for (int i = 0; i < 8; ++i) {
    Tick(1);
    logger->Capture("log");
  }
  std::thread release = OpenGateLater(200);
  logger->Dispose();
  EXPECT_EQ(FrameFiles(folder.Dir()).size(), 8u);
  release.join();
  logger->Capture("log");  // after disposal: nothing
  EXPECT_EQ(grabber->grabs, 8);
}

TEST_F(ScreenshotLoggerTest, AFullQueueDropsNewFrames) {
  grabber->HoldWrites();
  auto logger = Make();
  for (int i = 0; i < 30; ++i) {
    Tick(1);
    logger->Capture("log");
  }
  grabber->gate.Open();
  logger->Dispose();
  // 11 waiting at most, plus the one each worker may have taken out before the writes were held.
  const size_t written = FrameFiles(folder.Dir()).size();
  EXPECT_GE(written, 11u);
  EXPECT_LE(written, 13u);
}

TEST_F(ScreenshotLoggerTest, ExistingFramesCountTowardsTheBoundAndTheOldestGo) {
  for (const char* name : {"frame_0000000000002.png", "FRAME_0000000000001.PNG", "frame_0000000000003.png"}) {
    WriteFileBytes(folder.File(name), "old", 3);
  }
  WriteFileBytes(folder.File("frames.jsonl"), "stale\r\n", 7);
  auto logger = Make(3);
  EXPECT_EQ(logger->FrameCount(), 3u);
  EXPECT_EQ(ReadFileText(folder.File("frames.jsonl")), "") << "the index starts anew";
  logger->Capture("log");
  logger->Dispose();
  EXPECT_EQ(FrameFiles(folder.Dir()),
            (std::vector<std::string>{"frame_0000000000002.png", "frame_0000000000003.png", "frame_0019B7C2D1C00.png"}));
}

TEST_F(ScreenshotLoggerTest, AWindowIsAdoptedOnlyWhenNoneIsSet) {
  ScreenshotLogger logger(folder.Path(), grabber);
  logger.SetMainWindowSource(0x77);
  logger.AdoptMainWindow();
  EXPECT_EQ(logger.Window(), 0x77u);
  logger.SetMainWindowSource(0x88);
  logger.AdoptMainWindow();
  EXPECT_EQ(logger.Window(), 0x77u);
}

// The calls outside the window: start-up, scan start, the state machine's hook, save done and shutdown.
class CaptureModeTest : public ScreenshotLoggerTest {
 protected:
  void TearDown() override {
    CaptureMode::ResetForTest();
    ScreenshotLoggerTest::TearDown();
  }
  TestSupport::ConsoleCapture console;
};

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
  const std::string session = folder.Path() + "/session_0019B7C2D1C00";
  ASSERT_EQ(CaptureMode::Folder(), session);
  EXPECT_TRUE(console.Contains("[CAP] Capture dir: " + session)) << console.All();
  EXPECT_TRUE(CutListWriter::IsActive());

  // The log writer as the program installs it (console only here).
  auto writer = std::make_shared<TimestampWriter>(std::make_shared<StdoutWriter>(), nullptr);
  CaptureMode::OnScanStarting(kWindow, writer.get());
  const std::shared_ptr<ScreenshotLogger> logger = CaptureMode::Logger();
  ASSERT_NE(logger, nullptr);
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
  for (const std::string& name : FrameFiles(PathFromUtf8(session))) {
    ASSERT_EQ(std::system(("convert -size 32x24 xc:blue 'png24:" + session + "/" + name + "'").c_str()), 0);
  }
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
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{
                                 "[CUTLIST] Shutdown",  // before the video reads the cut list
                                 "[AVI] 3 source frames -> 13 AVI frames @ 10fps, 32x24, audio 8000Hz 1300ms",  // 2 fast + 1 + 10
                                 console.Lines().at(2)}));
  EXPECT_TRUE(console.Lines().at(2).starts_with("[AVI] Written: " + session + "/promo.avi (")) << console.All();
  EXPECT_TRUE(std::filesystem::exists(session + "/promo.avi"));
  EXPECT_EQ(CaptureMode::Logger(), nullptr);
}

TEST_F(CaptureModeTest, AVideoThatCannotBeWrittenIsLoggedAndShutdownGoesOn) {
  CaptureMode::Start(grabber, folder.Path() + "/");
  const std::string session = *CaptureMode::Folder();
  CaptureMode::OnScanStarting(kWindow, nullptr);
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
