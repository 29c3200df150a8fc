/*
 * Holds the state shared by a run's thread and the main window: the shell's switches, the status
 * and roll texts behind one lock, and window messages that are posted only while a notify window
 * is set. Log sends a line to the thread's held frame report, else to the save log of the
 * innermost RunSaveLog's directory or the setting's. RunGuard's atomic flag admits one run at a
 * time. RunTag and RunSaveLog are scoped objects that restore the previous value when they end, so
 * they nest.
 */
#include "output/save_pipeline.h"

#include <filesystem>
#include <mutex>

#include "base/console.h"
#include "base/cut_list_writer.h"
#include "base/file.h"
#include "base/log_append.h"
#include "base/path_text.h"
#include "base/utc_time.h"
#include "output/frame_report.h"

namespace SavePipeline {

std::atomic<bool> s_autoPortraitRotation{true};
std::atomic<bool> s_tailFirst{false};
std::atomic<bool> s_emulsionDown{false};
std::atomic<bool> s_flipVertical{false};
std::atomic<int32_t> s_cancelRequested{0};
std::atomic<int32_t> s_exiting{0};
std::atomic<WindowHandle> s_notifyWindow{nullptr};
ThumbSwapChain s_thumbnails;

namespace {

// The texts are written by a run's thread and read by the UI thread; a request refused while a run is active also
// stores its status. One lock keeps each text whole.
std::mutex g_textLock;
std::string s_statusText;
std::optional<std::string> s_lastRollDirectory;
std::string s_rollTimestamp;
// The output directory of the active run's save log (RunSaveLog); none outside a run.
std::optional<std::string> g_runOutputDirectory;

std::atomic<bool> g_runActive{false};

thread_local intptr_t t_runTag = 0;

constexpr const char* kSaveLogName = "save_log.txt";

void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  const WindowHandle window = s_notifyWindow.load();
  if (window == nullptr) return;
  MessagePoster().Post(window, message, wParam, lParam);
}

std::filesystem::path SaveLogPath(const std::string& outputDirectory) {
  return PathFromUtf8(outputDirectory + kSaveLogName);
}

std::string CurrentOutputDirectory() {
  {
    std::lock_guard<std::mutex> hold(g_textLock);
    // The lock is released before the settings are asked, since that call may throw.
    if (g_runOutputDirectory) return *g_runOutputDirectory;
  }
  return Settings().OutputDirectory();
}

}  // namespace

void SetNotifyWindow(WindowHandle window) { s_notifyWindow.store(window); }

void PostProgress(int32_t done, int32_t total) {
  // The cast through uint32_t zero-extends: done = -1 gives wParam 0xFFFFFFFF rather than all bits
  // set on a 64-bit build.
  Post(WM_SAVE_PROGRESS, static_cast<uintptr_t>(static_cast<uint32_t>(done)), total);
}

void SetStatus(bool ok, const std::string& text) {
  {
    std::lock_guard<std::mutex> hold(g_textLock);
    // The text is stored before the post, so a window that reads StatusText on WM_SAVE_DONE sees
    // this run's text.
    s_statusText = text;
  }
  Post(WM_SAVE_DONE, ok ? 1 : 0, t_runTag);
}

RunTag::RunTag(intptr_t tag) : previous_(t_runTag) { t_runTag = tag; }

RunTag::~RunTag() { t_runTag = previous_; }

intptr_t RunTag::Current() { return t_runTag; }

void PostDetectionState(int32_t state, int32_t count) {
  Post(WM_DETECT_PROGRESS, static_cast<uintptr_t>(static_cast<uint32_t>(state)), count);
}

std::string StatusText() {
  std::lock_guard<std::mutex> hold(g_textLock);
  return s_statusText;
}

std::optional<std::string> LastRollDirectory() {
  std::lock_guard<std::mutex> hold(g_textLock);
  return s_lastRollDirectory;
}

void StoreLastRollDirectory(const std::string& rollDir) {
  std::lock_guard<std::mutex> hold(g_textLock);
  s_lastRollDirectory = rollDir;
}

std::string StoredRollTimestamp() {
  std::lock_guard<std::mutex> hold(g_textLock);
  return s_rollTimestamp;
}

void StoreRollTimestamp(const std::string& timestamp) {
  std::lock_guard<std::mutex> hold(g_textLock);
  s_rollTimestamp = timestamp;
}

std::string RollTimestamp() { return FormatUtc(CutListWriter::NowMs(), "yyyy-MM-dd-HHmmss"); }

void Log(std::string_view message) {
  if (FrameReport* held = HeldFrameReport()) return held->AddLogLine(message);
  std::string path;
  try {
    path = PathToUtf8(SaveLogPath(CurrentOutputDirectory()));
  } catch (...) {
    // Without an output directory the line goes to standard output alone.
  }
  WriteLogLine(path, message);
}

void ResetSaveLog(const std::string& outputDirectory) {
  try {
    File::Open(PathToUtf8(SaveLogPath(outputDirectory)), FileOpenMode::CreateLog).Close();
  } catch (...) {
  }
}

void CreateOutputDirectory(const std::string& outputDirectory) {
  try {
    // The error_code overload reports file-system failures without throwing; the catch covers
    // whatever else throws, such as the path conversion.
    std::error_code ignored;
    std::filesystem::create_directories(PathFromUtf8(outputDirectory), ignored);
  } catch (...) {
  }
}

RunSaveLog::RunSaveLog(const std::string& outputDirectory) {
  std::lock_guard<std::mutex> hold(g_textLock);
  // The previous directory is kept and put back by the destructor, so instances must end in the
  // reverse order of their making for the outer one to come back.
  previous_ = std::move(g_runOutputDirectory);
  g_runOutputDirectory = outputDirectory;
}

RunSaveLog::~RunSaveLog() {
  std::lock_guard<std::mutex> hold(g_textLock);
  g_runOutputDirectory = std::move(previous_);
}

std::optional<RunGuard> RunGuard::TryAcquire() {
  bool expected = false;
  // Only the one caller that turns the flag from false to true gets the slot; every other caller
  // gets none at once, without waiting.
  if (!g_runActive.compare_exchange_strong(expected, true)) return std::nullopt;
  return RunGuard();
}

// The moved-from guard gives up ownership, so only the last holder frees the slot.
RunGuard::RunGuard(RunGuard&& other) noexcept : owns_(other.owns_) { other.owns_ = false; }

RunGuard::~RunGuard() {
  if (owns_) g_runActive.store(false);
}

}  // namespace SavePipeline
