// The capture-mode screenshot logger: a picture of the main window whenever something happens (a log line, a state
// transition, a finished save), saved as "frame_<13 hex ms>.png" in the capture folder and listed in
// "frames.jsonl", from which the capture video is made. The caller pays only for the screen copy; two worker
// threads ("Screenshot-0", "Screenshot-1") encode and write.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/transition_hooks.h"
#include "base/screenshot_capture.h"

// A screen copy waiting to be written.
class IScreenImage {
 public:
  virtual ~IScreenImage() = default;
  // Writes the picture as PNG; false (and no file) on failure.
  virtual bool SavePng(const std::string& pathUtf8) = 0;
};

// The platform's screen access. Window handles are carried as integers so that this stays portable.
class IScreenGrabber {
 public:
  virtual ~IScreenGrabber() = default;
  virtual bool IsMinimised(uintptr_t window) = 0;
  // A copy of the screen area of the window's rectangle, with the fast-forward mark drawn on when `fastMark`
  // (its wobble follows `nowMs`); none when the rectangle is empty or the copy failed.
  virtual std::unique_ptr<IScreenImage> Grab(uintptr_t window, bool fastMark, int64_t nowMs) = 0;
};

class ScreenshotLogger final : public IScreenshotCapture, public ITransitionScreenshots {
 public:
  // Creates the folder, a fresh "frames.jsonl" and the two workers; failures leave the logger without a folder
  // or an index but working. With `maxFrames` the oldest frame files beyond it are deleted.
  ScreenshotLogger(std::string directoryUtf8, std::shared_ptr<IScreenGrabber> grabber,
                   std::optional<int32_t> maxFrames = std::nullopt);
  // Disposes.
  ~ScreenshotLogger() override;
  ScreenshotLogger(const ScreenshotLogger&) = delete;
  ScreenshotLogger& operator=(const ScreenshotLogger&) = delete;

  void SetWindow(uintptr_t window);
  uintptr_t Window() const;
  // Gives the logger a window only when it has none yet.
  void AdoptWindow(uintptr_t window);
  void SetFast(bool fast) override;
  bool Fast() const;

  // Takes the screenshot now, on the caller's thread, and queues it; nothing without a window, for a minimised
  // window, within 2 s of the last fast capture while fast, or when more than 10 requests wait.
  void Capture(std::string_view reason) override;
  // Closes "frames.jsonl"; later frames are still written but not listed.
  void CloseIndex();
  // Stops the workers after they have written what is queued (waiting a bounded time for them) and closes the
  // index. Later captures do nothing. Called again, nothing happens.
  void Dispose();

  // The transition hook's call; the main window is the one given by SetMainWindowSource.
  void AdoptMainWindow() override;
  void SetMainWindowSource(uintptr_t mainWindow);

  // "frame_" + 13 upper-case hex digits of the Unix milliseconds + ".png".
  static std::string FrameName(int64_t unixMs);

  // The frames on disk that the logger knows of, oldest first (for the tests and the frame bound).
  size_t FrameCount() const;
  // How many callers wait in CloseIndex or Dispose for the workers right now (for the tests).
  int CallersWaiting() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<IScreenGrabber> grabber_;
  std::atomic<uintptr_t> window_{0};
  std::atomic<uintptr_t> mainWindow_{0};
  std::atomic<bool> fast_{false};
  std::atomic<int64_t> lastFastCapture_{0};
};
