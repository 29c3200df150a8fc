#include "app/capture_mode.h"

#include <filesystem>
#include <mutex>

#include "app/avi_writer.h"
#include "base/console.h"
#include "base/cut_list_writer.h"
#include "base/path_text.h"
#include "base/timestamp_writer.h"

namespace CaptureMode {
namespace {

std::mutex g_lock;  // the fields below; the transition hook may run on the capture thread
std::optional<std::string> g_folder;
std::shared_ptr<IScreenGrabber> g_grabber;
std::shared_ptr<ScreenshotLogger> g_logger;
uintptr_t g_mainWindow = 0;

std::shared_ptr<ScreenshotLogger> CurrentLogger() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_logger;
}

class TransitionForwarder final : public ITransitionScreenshots {
 public:
  void SetFast(bool fast) override {
    if (auto logger = CurrentLogger()) logger->SetFast(fast);
  }
  void AdoptMainWindow() override {
    if (auto logger = CurrentLogger()) logger->AdoptMainWindow();
  }
  void Capture(std::string_view reason) override {
    if (auto logger = CurrentLogger()) logger->Capture(reason);
  }
};

}  // namespace

std::string SessionFolder(const std::string& rootUtf8, int64_t unixMs) {
  // The frame names carry the same 13 hex digits.
  const std::string frame = ScreenshotLogger::FrameName(unixMs);
  return rootUtf8 + "session_" + frame.substr(6, 13);
}

void Start(std::shared_ptr<IScreenGrabber> grabber, const std::string& rootUtf8) {
  const std::string folder = SessionFolder(rootUtf8, CutListWriter::NowMs());
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_folder = folder;
    g_grabber = std::move(grabber);
  }
  CutListWriter::Init(folder);
  Console::WriteLine("[CAP] Capture dir: " + folder);
}

std::optional<std::string> Folder() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_folder;
}

void SetMainWindow(uintptr_t window) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_mainWindow = window;
  if (g_logger) g_logger->SetMainWindowSource(window);
}

void OnScanStarting(uintptr_t mainWindow, TimestampWriter* logWriter) {
  std::shared_ptr<ScreenshotLogger> logger;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_folder || g_logger || !g_grabber) return;
    g_logger = std::make_shared<ScreenshotLogger>(*g_folder, g_grabber);
    g_logger->SetMainWindowSource(g_mainWindow != 0 ? g_mainWindow : mainWindow);
    g_logger->SetWindow(mainWindow);
    g_logger->SetFast(true);
    logger = g_logger;
  }
  if (logWriter) logWriter->SetScreenshotLogger(logger.get());
}

void OnSaveDone(TimestampWriter* logWriter) {
  const std::shared_ptr<ScreenshotLogger> logger = CurrentLogger();
  if (!logger || !Folder()) return;
  logger->Capture("save_done");
  logger->CloseIndex();
  if (logWriter) logWriter->SetScreenshotLogger(nullptr);
}

void Finish(TimestampWriter* logWriter) {
  const std::optional<std::string> folder = Folder();
  if (!folder) return;
  std::shared_ptr<ScreenshotLogger> logger = CurrentLogger();
  // The cut list is read by the video writer, which cannot open it while it is held for writing.
  CutListWriter::Shutdown();
  if (logger) logger->CloseIndex();
  try {
    AviWriter::Write(*folder, PathToUtf8(PathFromUtf8(*folder) / "promo.avi"));
  } catch (const std::exception& failure) {
    Console::WriteLine(std::string("[AVI] Failed: ") + failure.what());
  }
  if (!logger) return;
  // No log line may reach the logger once it is gone: detach it, then let any line being written finish (the
  // console's lock is held for the whole of a line).
  if (logWriter) logWriter->SetScreenshotLogger(nullptr);
  Console::Flush();
  logger->Dispose();
  std::lock_guard<std::mutex> hold(g_lock);
  g_logger.reset();
}

ITransitionScreenshots& TransitionScreenshots() {
  static TransitionForwarder forwarder;
  return forwarder;
}

std::shared_ptr<ScreenshotLogger> Logger() { return CurrentLogger(); }

void ResetForTest() {
  std::shared_ptr<ScreenshotLogger> logger;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    logger = std::move(g_logger);
    g_folder.reset();
    g_grabber.reset();
    g_mainWindow = 0;
  }
  if (logger) logger->Dispose();
  CutListWriter::Shutdown();
}

}  // namespace CaptureMode
