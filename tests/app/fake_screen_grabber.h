// The screen, clock and folder that the screenshot logger and capture-mode tests share: a fake grabber whose
// PNG writes can be held back, a settable clock, and readers of the frame files and the index.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/screenshot_logger.h"
#include "base/cut_list_writer.h"
#include "base/file.h"
#include "tests/support/temp_folder.h"

namespace CaptureTest {

inline std::atomic<int64_t> g_now{0x19B7C2D1C00};
inline int64_t TestClock() { return g_now.load(); }

inline constexpr uintptr_t kWindow = 0x1234;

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

inline std::vector<std::string> FrameFiles(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("frame_")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<std::string> IndexLines(const std::string& path) {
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

// A capture folder, the test clock and the fake screen for the logger and capture-mode tests.
class CaptureFixture : public ::testing::Test {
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
  // `count` "log" screenshots 1 ms apart.
  void CaptureLogLines(ScreenshotLogger& logger, int count) {
    for (int i = 0; i < count; ++i) {
      Tick(1);
      logger.Capture("log");
    }
  }
  // Lets the held writes go on once the calling thread waits for them in CloseIndex or Dispose, so the wait is
  // always exercised; the writes go on after a minute whatever happened, so a logger that never waits fails its
  // test instead of hanging it. `waited` tells whether the caller was seen waiting.
  std::thread OpenGateOnceWaited(const ScreenshotLogger& logger, std::atomic<bool>& waited) {
    return std::thread([this, &logger, &waited] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (logger.CallersWaiting() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      waited = logger.CallersWaiting() != 0;
      grabber->gate.Open();
    });
  }
  TestSupport::TempFolder folder;
  std::shared_ptr<FakeGrabber> grabber = std::make_shared<FakeGrabber>();
};
}  // namespace CaptureTest
