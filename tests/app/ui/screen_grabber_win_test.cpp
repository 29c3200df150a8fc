// The capture-mode screenshots on a real window: GDI copy, GDI+ PNG, the logger's files, and a whole session
// ending in the video. NORVALE_CAPTURE_OUT, when set, is the folder in which the session is kept for the
// independent readers of capture_oracle.sh.
#include <windows.h>
// GDI+ needs the COM declarations that the lean Windows header leaves out.
#include <objidl.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/avi_writer.h"
#include "app/capture_mode.h"
#include "app/ui/screen_grabber_win.h"
#include "base/byte_order.h"
#include "base/cut_list_writer.h"
#include "base/file.h"
#include "base/path_text.h"
#include "base/timestamp_writer.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"

namespace {

// The test window's size, which every captured PNG must match.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Dispatches this thread's messages for the given time so the window can paint and apply show
// changes before it is grabbed.
void Pump(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A topmost blue popup at a fixed place, so the grabbed frames have a known size and no yellow of
// their own; it is destroyed with the test.
class TestWindow {
 public:
  TestWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = CreateSolidBrush(RGB(20, 90, 200));
    windowClass.lpszClassName = L"CaptureTestWindow";
    RegisterClassW(&windowClass);
    window_ = CreateWindowExW(WS_EX_TOPMOST, L"CaptureTestWindow", L"Capture test", WS_POPUP | WS_VISIBLE, 40, 40,
                              kWidth, kHeight, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    UpdateWindow(window_);
    // Pumping for 300 ms lets the first paint land before any test captures the window.
    Pump(300);
  }
  ~TestWindow() { DestroyWindow(window_); }
  HWND Handle() const { return window_; }
  // The handle as an integer, which is the form the logger and CaptureMode take.
  uintptr_t Id() const { return reinterpret_cast<uintptr_t>(window_); }

 private:
  HWND window_ = nullptr;
};

struct PngFacts {
  uint32_t width = 0;
  uint32_t height = 0;
  int yellow = 0;  // pixels of the fast-forward mark's colour
};

// Reads the width and height from the PNG header (bytes 16 and 20, which PNG stores big-endian)
// and counts pure-yellow pixels through GDI+; a file shorter than 24 bytes or without the PNG
// signature gives all zeros, and one that GDI+ cannot open keeps a yellow count of zero.
PngFacts ReadPng(const std::string& path) {
  PngFacts facts;
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  if (bytes.size() < 24 || std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return facts;
  facts.width = LoadU32(bytes.data() + 16, true);
  facts.height = LoadU32(bytes.data() + 20, true);
  Gdiplus::GpBitmap* image = nullptr;
  if (Gdiplus::DllExports::GdipCreateBitmapFromFile(PathFromUtf8(path).wstring().c_str(), &image) != Gdiplus::Ok) {
    return facts;
  }
  for (UINT y = 0; y < facts.height; ++y) {
    for (UINT x = 0; x < facts.width; ++x) {
      Gdiplus::ARGB colour = 0;
      Gdiplus::DllExports::GdipBitmapGetPixel(image, x, y, &colour);
      // Alpha is masked off so that only the RGB value is compared.
      if ((colour & 0xFFFFFF) == 0xFFFF00) ++facts.yellow;
    }
  }
  Gdiplus::DllExports::GdipDisposeImage(image);
  return facts;
}

// Collects the files whose names start with frame_ and sorts them by name; the tests take the
// first one as the earliest capture.
std::vector<std::string> Frames(const std::string& folder) {
  std::vector<std::string> frames;
  for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(folder))) {
    if (entry.path().filename().wstring().starts_with(L"frame_")) frames.push_back(PathToUtf8(entry.path()));
  }
  std::sort(frames.begin(), frames.end());
  return frames;
}

// Builds a 44-byte header with only the RIFF and WAVEfmt tags and the rate at offset 24 set,
// followed by `samples` bytes of `value`: Wav(8000, 800, 160) is 844 bytes.
std::vector<uint8_t> Wav(uint32_t rate, size_t samples, uint8_t value) {
  std::vector<uint8_t> bytes(44, 0);
  std::memcpy(bytes.data(), "RIFF", 4);
  std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
  StoreU32LE(bytes.data() + 24, rate);
  bytes.resize(44 + samples, value);
  return bytes;
}

class ScreenGrabberTest : public ::testing::Test {
 protected:
  // GDI+ is started once for the suite, before any grabber or ReadPng uses it.
  static void SetUpTestSuite() { ASSERT_TRUE(ScreenGrab::StartGdiPlus()); }
  TestWindow window;
  TestSupport::TempFolder folder;
};

TEST_F(ScreenGrabberTest, FramesArePngPicturesOfTheWindowAndFastOnesCarryTheMark) {
  ScreenshotLogger logger(folder.Path(), ScreenGrab::MakeWindowGrabber());
  logger.SetWindow(window.Id());
  logger.Capture("log");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Only the second capture is taken in fast mode, so only frames[1] should carry the yellow mark.
  logger.SetFast(true);
  logger.Capture("transition");
  logger.CloseIndex();
  logger.Dispose();

  const std::vector<std::string> frames = Frames(folder.Path());
  ASSERT_EQ(frames.size(), 2u);
  const PngFacts plain = ReadPng(frames[0]);
  const PngFacts fast = ReadPng(frames[1]);
  EXPECT_EQ(plain.width, static_cast<uint32_t>(kWidth));
  EXPECT_EQ(plain.height, static_cast<uint32_t>(kHeight));
  EXPECT_EQ(plain.yellow, 0);
  EXPECT_GT(fast.yellow, 200) << "the >> mark";
  const std::string index = ReadFileText(folder.File("frames.jsonl"));
  // The fast frame's index entry carries speed ff and ends its line with CR LF.
  EXPECT_NE(index.find("\"event_type\":\"transition\",\"speed\":\"ff\"}\r\n"), std::string::npos) << index;
}

TEST_F(ScreenGrabberTest, AMinimisedWindowGivesNoFrames) {
  // After the pump, the minimised window gives the grabber nothing: no frame file and an empty
  // index.
  ShowWindow(window.Handle(), SW_MINIMIZE);
  Pump(200);
  ScreenshotLogger logger(folder.Path(), ScreenGrab::MakeWindowGrabber());
  logger.SetWindow(window.Id());
  logger.Capture("log");
  logger.CloseIndex();
  logger.Dispose();
  EXPECT_TRUE(Frames(folder.Path()).empty());
  EXPECT_EQ(ReadFileText(folder.File("frames.jsonl")), "");
}

// The cut list is held for writing with read sharing only: the video cannot read it until it is shut down.
TEST_F(ScreenGrabberTest, AHeldCutListStopsTheVideoBeforeItsFileExists) {
  TestSupport::ConsoleCapture console;
  // From Init to Shutdown the cut list file stays held, so the first Write throws and leaves no
  // promo.avi, while the second, made after Shutdown, writes it.
  CutListWriter::Init(folder.Path());
  ScreenshotLogger logger(folder.Path(), ScreenGrab::MakeWindowGrabber());
  logger.SetWindow(window.Id());
  logger.Capture("log");
  logger.CloseIndex();
  logger.Dispose();
  EXPECT_THROW(AviWriter::Write(folder.Path(), folder.File("promo.avi")), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(folder.File("promo.avi"))));
  CutListWriter::Shutdown();
  AviWriter::Write(folder.Path(), folder.File("promo.avi"));
  EXPECT_TRUE(std::filesystem::exists(PathFromUtf8(folder.File("promo.avi"))));
}

// Start-up, a scan, transitions, sounds, the finished save and the window's destruction, as the program makes the
// calls. The oracle script reads what is left.
TEST_F(ScreenGrabberTest, ASessionEndsWithItsVideo) {
  const char* keep = std::getenv("NORVALE_CAPTURE_OUT");
  // The session folder goes under NORVALE_CAPTURE_OUT when that is set and not empty, and
  // otherwise under this test's temporary folder; the root always ends in a backslash.
  const std::string root = (keep && *keep ? std::string(keep) : folder.Path()) + "\\";
  TestSupport::ConsoleCapture console;
  CaptureMode::Start(ScreenGrab::MakeWindowGrabber(), root);
  // Start must have made a session folder, since Folder() is dereferenced here.
  const std::string session = *CaptureMode::Folder();
  auto writer = std::make_shared<TimestampWriter>(std::make_shared<StdoutWriter>(), nullptr);
  CaptureMode::SetMainWindow(window.Id());

  CaptureMode::OnScanStarting(window.Id(), writer.get());
  writer->WriteLine("[SCAN] Scan started");
  writer->WriteLine("[SCAN] Waiting for film");  // the first line is emitted: a fast "log" frame
  CutListWriter::RegisterClip("loop_WaitingForFilm.wav", Wav(8000, 800, 160));
  CutListWriter::LoopStart("loop:WaitingForFilm", "loop_WaitingForFilm.wav");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  CaptureMode::TransitionScreenshots().SetFast(false);
  CaptureMode::TransitionScreenshots().Capture("transition");
  CutListWriter::LoopStop("loop:WaitingForFilm");
  CutListWriter::RegisterClip("trigger_SaveDone.wav", Wav(8000, 400, 90));
  CutListWriter::OneShot("trigger:SaveDone", "trigger_SaveDone.wav");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Three frames are expected in the end: the fast log frame, the transition and the one
  // OnSaveDone takes.
  CaptureMode::OnSaveDone(writer.get());
  writer->WriteLine("[SAVE] Saved");  // the logger is detached: no picture
  writer->Flush();

  // Finish writes promo.avi into the session folder and reports it on the console, which the
  // checks below read.
  CaptureMode::Finish(writer.get());
  EXPECT_EQ(console.CountStartingWith("[AVI] Failed"), 0u) << console.All();
  ASSERT_EQ(console.CountStartingWith("[AVI] Written: " + session + "\\promo.avi ("), 1u) << console.All();
  EXPECT_EQ(Frames(session).size(), 3u);
  const std::string index = ReadFileText(session + "\\frames.jsonl");
  EXPECT_NE(index.find("\"event_type\":\"log\",\"speed\":\"ff\"}"), std::string::npos) << index;
  EXPECT_NE(index.find("\"event_type\":\"transition\"}"), std::string::npos) << index;
  EXPECT_NE(index.find("\"event_type\":\"save_done\"}"), std::string::npos) << index;
  // Resets the capture state so that later tests start without a session.
  CaptureMode::ResetForTest();
}

}  // namespace
