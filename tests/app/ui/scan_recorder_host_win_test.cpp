// The window's host of the scan recorder: the end of a scan names the scan that recorded it, also when it arrives
// after the operator has started another (the replay ending after a countdown time-out and a new S).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "app/pakon_scan.h"
#include "app/ui/main_window_win.h"
#include "app/window_messages.h"
#include "app/window_state.h"
#include "tests/app/recorder_test_support.h"

// The exit bound belongs to the program's entry point, which this test does not link; the window's shutdown, linked
// with the window, asks for it.
std::chrono::milliseconds PakonScan::ExitBoundLeft() { return std::chrono::milliseconds(0); }

namespace RecorderTest {
namespace {

class WindowRecorderHostTest : public RecorderTestBase {
 protected:
  void SetUp() override {
    RecorderTestBase::SetUp();
    // A message-only window receives what the host posts to the main window.
    window_ = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    PakonScan::s_mainWindow = window_;
    PakonScan::InstallScanRecorderHost();
  }
  void TearDown() override {
    PakonScan::SetScanRecorderHost(nullptr);
    PakonScan::s_mainWindow = nullptr;
    DestroyWindow(window_);
    RecorderTestBase::TearDown();
  }
  // The window's side of DoScan: a new run and a new cancellation.
  static std::shared_ptr<std::atomic<bool>> StartScan(intptr_t run) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::atomic_store(&PakonScan::s_scanCancel, cancel);
    PakonScan::s_scanRun = run;
    return cancel;
  }
  // The lParam of the WM_SAVE_DONE waiting in the window's queue.
  std::optional<intptr_t> SaveDone() {
    MSG message;
    std::optional<intptr_t> found;
    while (PeekMessageA(&message, window_, 0, 0, PM_REMOVE)) {
      if (message.message == PakonScan::WM_SAVE_DONE) found = message.lParam;
    }
    return found;
  }

  HWND window_ = nullptr;
};

TEST_F(WindowRecorderHostTest, TheEndOfAScanNamesTheScanThatRecordedIt) {
  NamedDriver driver("ReplayDriver", 16);
  const auto first = StartScan(7);
  Feed(driver, FilmLine(16, 1));
  *first = true;  // the first scan is being stopped (its countdown ran out) ...
  StartScan(8);   // ... and the operator has pressed S again before its end arrived
  Raise(driver, Event(FilmEventType::ScanComplete));
  EXPECT_TRUE(console.Contains("[PakonScan] ScanComplete (cancelled=True, scanActive=True)")) << console.All();
  EXPECT_EQ(SaveDone(), PakonScan::SaveDoneParam(7, true));

  // The next scan's end is its own again.
  g_nowMs += 2000;
  Feed(driver, FilmLine(16, 1));
  Raise(driver, Event(FilmEventType::ScanComplete));
  EXPECT_EQ(SaveDone(), PakonScan::SaveDoneParam(8, true));
}

// A scan that ended before any line came recorded nothing: its end can only be the newest scan's.
TEST_F(WindowRecorderHostTest, AScanWithoutLinesEndsAsTheNewestScan) {
  NamedDriver driver("ReplayDriver", 16);
  StartScan(3);
  Raise(driver, Event(FilmEventType::ScanComplete));
  EXPECT_EQ(SaveDone(), PakonScan::SaveDoneParam(3, true));
}

}  // namespace
}  // namespace RecorderTest
