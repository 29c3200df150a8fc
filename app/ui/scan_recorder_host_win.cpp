// The scan recorder's view of the window program. The recorder calls it from the driver's capture thread (and from
// whatever thread ends a scan), so nothing here touches a window directly: a window call from that thread would
// wait for the UI thread, which may itself be waiting for the capture thread to end (closing the window, stopping
// a scan). Everything reaches the window by posting.
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/pakon_scan_state.h"
#include "app/scan_recorder_host.h"
#include "app/ui/main_window_win.h"
#include "app/window_messages.h"
#include "app/window_state.h"
#include "scanner/user_mode_driver.h"

namespace PakonScan {
namespace {

// The frame save that follows a scan: written by the thread that ends the scan just before it posts the scan's
// WM_SAVE_DONE, taken by the UI thread when that message arrives. The window's own fields are the UI thread's alone.
struct FrameSave {
  bool pending = false;
  std::optional<std::string> fullrollPath;
};
std::mutex g_frameSaveLock;
FrameSave g_frameSave;

// The scan the recorder is recording: the window's newest scan when its first line opened it, until its end is
// posted. Written on the capture thread (ScanOpened) and by the thread that ends the scan, under the lock. A scan
// ended before any line came has none: it can only be the newest scan, as nothing of it was recorded to wait on.
struct RecordedScan {
  intptr_t run = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
};
std::mutex g_recordedLock;
std::optional<RecordedScan> g_recorded;

class WindowRecorderHost final : public IScanRecorderHost {
 public:
  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    // The recorder knows only that a scan ended; the window has to hear which: the scan that recorded it, not the
    // one current now (an end that arrives after a later S must not end that scan).
    if (message == WM_SAVE_DONE && lParam == kSaveDoneEndsScan) {
      std::optional<RecordedScan> recorded;
      {
        std::lock_guard<std::mutex> hold(g_recordedLock);
        recorded = std::exchange(g_recorded, std::nullopt);
      }
      lParam = SaveDoneParam(recorded ? recorded->run : s_scanRun.load(), true);
    }
    PostMessageA(MainWindow(), message, wParam, lParam);
  }
  void ScanOpened() override {
    RecordedScan scan{s_scanRun.load(), std::atomic_load(&s_scanCancel)};
    std::lock_guard<std::mutex> hold(g_recordedLock);
    g_recorded = std::move(scan);
  }
  void PostFilmDataArrived() override { PostMessageA(MainWindow(), WM_FILM_DATA_ARRIVED, 0, 0); }
  void ClearFilmMessage() override {
    s_filmMessage.Set("");
    PostMessageA(MainWindow(), WM_FILM_MESSAGE_CHANGED, 0, 0);
  }
  int32_t FilmColor() override { return s_filmColor.load(); }
  bool ScanCancelled() override {
    std::shared_ptr<std::atomic<bool>> cancel;
    {
      std::lock_guard<std::mutex> hold(g_recordedLock);
      if (g_recorded) cancel = g_recorded->cancel;
    }
    if (!cancel) cancel = std::atomic_load(&s_scanCancel);
    return cancel && cancel->load();
  }
  void SetFrameSave(bool pending, const std::optional<std::string>& fullrollPath) override {
    std::lock_guard<std::mutex> hold(g_frameSaveLock);
    g_frameSave = FrameSave{pending, fullrollPath};
  }
  SensorCalibration* CalibrationOf(IScannerDriver& driver) override {
    auto* userMode = dynamic_cast<UserModeDriver*>(&driver);
    return userMode != nullptr ? &userMode->Calibration() : nullptr;
  }
  bool CcdExperiments() override { return s_ccdExperiments; }
  bool PostScanCheck() override { return s_postScanCheck; }
};

}  // namespace

void AdoptFrameSave() {
  FrameSave taken;
  {
    std::lock_guard<std::mutex> hold(g_frameSaveLock);
    taken = std::exchange(g_frameSave, FrameSave{});
  }
  s_autoFrameSavePending = taken.pending;
  s_lastFullrollPath = std::move(taken.fullrollPath);
}

void InstallScanRecorderHost() {
  // Lives as long as the process: a capture thread may still end its scan after the window is gone.
  static WindowRecorderHost host;
  SetScanRecorderHost(&host);
}

}  // namespace PakonScan
