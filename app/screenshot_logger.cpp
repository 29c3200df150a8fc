#include "app/screenshot_logger.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "base/cut_list_writer.h"
#include "base/file.h"
#include "base/json_text.h"
#include "base/path_text.h"
#include "base/thread_name.h"

namespace {

constexpr size_t kMaxWaiting = 10;  // a request beyond these is dropped
constexpr int64_t kFastIntervalMs = 2000;
constexpr auto kWorkerWait = std::chrono::milliseconds(1000);
// How long disposal waits for the workers to write what is queued; a worker stuck in the platform's encoder is
// left behind rather than holding up the window's shutdown.
constexpr auto kDisposeWait = std::chrono::seconds(10);
constexpr auto kCloseIndexWait = std::chrono::seconds(2);
constexpr int kWorkers = 2;

// Names compared ignoring case the way the platform's ordinal comparison does: folded to upper case.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

struct Request {
  std::unique_ptr<IScreenImage> image;
  std::string path;
  int64_t time;
  std::string reason;
  bool fast;
};

}  // namespace

// Everything the workers touch lives here, so a worker left behind by disposal never reaches a freed logger.
struct ScreenshotLogger::Shared {
  std::string directory;
  std::optional<int32_t> maxFrames;

  std::mutex lock;  // the queue, the frame list, the signal and the run flag
  std::condition_variable signal;
  bool signalled = false;  // auto-reset: one wake-up per set
  bool running = true;
  std::deque<Request> queue;
  std::vector<std::string> frames;
  // The time of the newest frame named: a frame's time is also its file name, so each one is later than the last.
  int64_t lastFrameTime = 0;
  int workersRunning = 0;
  std::condition_variable workersDone;
  int unwritten = 0;  // requests queued or being written whose index line is not written yet
  std::condition_variable allWritten;
  // Callers inside CloseIndex or Dispose waiting for the workers. Counted under the lock that the wait releases, so
  // once it shows, a worker can only report back to a caller that waits.
  int callersWaiting = 0;

  std::mutex indexLock;  // one index line at a time
  std::optional<File> index;

  void WriteIndexLine(const Request& request) {
    std::lock_guard<std::mutex> hold(indexLock);
    if (!index) return;
    std::string line = "{\"filename\":\"" + EscapeJsonText(PathToUtf8(PathFromUtf8(request.path).filename())) +
                       "\",\"timestamp_ms\":" + std::to_string(request.time) + ",\"event_type\":\"" +
                       EscapeJsonText(request.reason) + "\"";
    if (request.fast) line += ",\"speed\":\"ff\"";
    line += "}\r\n";
    index->Write(line.data(), line.size());
  }

  void CloseIndex() {
    std::lock_guard<std::mutex> hold(indexLock);
    if (!index) return;
    try {
      index->Close();
    } catch (const std::exception&) {
    }
    index.reset();
  }

  // Writes one queued request; false when the queue was empty.
  bool SaveOne() {
    Request request;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (queue.empty()) return false;
      request = std::move(queue.front());
      queue.pop_front();
    }
    try {
      // A picture that cannot be encoded leaves no file; its line stays, and the video leaves it out.
      request.image->SavePng(request.path);
      request.image.reset();
      {
        std::lock_guard<std::mutex> hold(lock);
        frames.push_back(request.path);
        while (maxFrames && frames.size() > static_cast<size_t>(std::max(*maxFrames, 0))) {
          std::error_code ignored;
          std::filesystem::remove(PathFromUtf8(frames.front()), ignored);
          frames.erase(frames.begin());
        }
      }
      WriteIndexLine(request);
    } catch (const std::exception&) {
      // One frame lost; the next request goes on.
    }
    std::lock_guard<std::mutex> hold(lock);
    --unwritten;
    allWritten.notify_all();
    return true;
  }

  void Work(int number) {
    SetCurrentThreadName("Screenshot-" + std::to_string(number));
    for (;;) {
      bool stop = false;
      {
        std::unique_lock<std::mutex> hold(lock);
        signal.wait_for(hold, kWorkerWait, [this] { return signalled || !running; });
        signalled = false;
        stop = !running;
      }
      while (SaveOne()) {
      }
      if (stop) break;
    }
    std::lock_guard<std::mutex> hold(lock);
    --workersRunning;
    workersDone.notify_all();
  }
};

ScreenshotLogger::ScreenshotLogger(std::string directoryUtf8, std::shared_ptr<IScreenGrabber> grabber,
                                   std::optional<int32_t> maxFrames)
    : shared_(std::make_shared<Shared>()), grabber_(std::move(grabber)) {
  shared_->directory = std::move(directoryUtf8);
  shared_->maxFrames = maxFrames;
  const std::filesystem::path folder = PathFromUtf8(shared_->directory);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  try {
    shared_->index.emplace(File::Open(PathToUtf8(folder / "frames.jsonl"), FileOpenMode::CreateLog));
  } catch (const std::exception&) {
    // Without an index the frames are still written; the video then has none to show.
  }
  std::vector<std::string> existing;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = Upper(PathToUtf8(it->path().filename()));
    if (name.size() >= 10 && name.starts_with("FRAME_") && name.ends_with(".PNG")) {
      existing.push_back(PathToUtf8(it->path()));
    }
  }
  std::sort(existing.begin(), existing.end(), [](const std::string& a, const std::string& b) {
    return Upper(PathToUtf8(PathFromUtf8(a).filename())) < Upper(PathToUtf8(PathFromUtf8(b).filename()));
  });
  shared_->frames = std::move(existing);
  shared_->workersRunning = kWorkers;
  for (int i = 0; i < kWorkers; ++i) {
    std::thread([shared = shared_, i] { shared->Work(i); }).detach();
  }
}

ScreenshotLogger::~ScreenshotLogger() { Dispose(); }

void ScreenshotLogger::SetWindow(uintptr_t window) { window_.store(window); }
uintptr_t ScreenshotLogger::Window() const { return window_.load(); }

void ScreenshotLogger::AdoptWindow(uintptr_t window) {
  uintptr_t none = 0;
  if (window != 0) window_.compare_exchange_strong(none, window);
}

void ScreenshotLogger::SetFast(bool fast) { fast_.store(fast); }
bool ScreenshotLogger::Fast() const { return fast_.load(); }

void ScreenshotLogger::SetMainWindowSource(uintptr_t mainWindow) { mainWindow_.store(mainWindow); }
void ScreenshotLogger::AdoptMainWindow() { AdoptWindow(mainWindow_.load()); }

std::string ScreenshotLogger::FrameName(int64_t unixMs) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex(13, '0');
  uint64_t value = static_cast<uint64_t>(unixMs);
  for (int i = 12; i >= 0; --i, value >>= 4) hex[i] = kDigits[value & 0xF];
  return "frame_" + hex + ".png";
}

int ScreenshotLogger::CallersWaiting() const {
  std::lock_guard<std::mutex> hold(shared_->lock);
  return shared_->callersWaiting;
}

size_t ScreenshotLogger::FrameCount() const {
  std::lock_guard<std::mutex> hold(shared_->lock);
  return shared_->frames.size();
}

void ScreenshotLogger::Capture(std::string_view reason) {
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    if (!shared_->running) return;
  }
  const uintptr_t window = window_.load();
  if (window == 0 || grabber_->IsMinimised(window)) return;
  const bool fast = fast_.load();
  if (fast) {
    const int64_t now = CutListWriter::NowMs();
    int64_t last = lastFastCapture_.load();
    do {
      if (now - last < kFastIntervalMs) return;
    } while (!lastFastCapture_.compare_exchange_weak(last, now));
  }
  std::unique_ptr<IScreenImage> image = grabber_->Grab(window, fast, CutListWriter::NowMs());
  if (!image) return;
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    if (shared_->queue.size() > kMaxWaiting) return;  // the picture is released with the image
    // Two captures in one millisecond take consecutive times: no two workers ever write the same file, so a failed
    // save's clean-up can only remove its own.
    const int64_t time = std::max(CutListWriter::NowMs(), shared_->lastFrameTime + 1);
    shared_->lastFrameTime = time;
    shared_->queue.push_back(Request{std::move(image), PathToUtf8(PathFromUtf8(shared_->directory) / FrameName(time)),
                                     time, std::string(reason), fast});
    ++shared_->unwritten;
    shared_->signalled = true;
  }
  shared_->signal.notify_one();
}

// The save-done screenshot is taken just before the index is closed; waiting for what is queued lets the finished
// save be seen in the video instead of losing its line to the workers' pace.
void ScreenshotLogger::CloseIndex() {
  {
    std::unique_lock<std::mutex> hold(shared_->lock);
    ++shared_->callersWaiting;
    shared_->allWritten.wait_for(hold, kCloseIndexWait, [this] { return shared_->unwritten == 0 || !shared_->running; });
    --shared_->callersWaiting;
  }
  shared_->CloseIndex();
}

void ScreenshotLogger::Dispose() {
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    if (!shared_->running) return;
    shared_->running = false;
    shared_->signalled = true;
  }
  shared_->CloseIndex();
  shared_->signal.notify_all();
  std::unique_lock<std::mutex> hold(shared_->lock);
  ++shared_->callersWaiting;
  shared_->workersDone.wait_for(hold, kDisposeWait, [this] { return shared_->workersRunning == 0; });
  --shared_->callersWaiting;
}
