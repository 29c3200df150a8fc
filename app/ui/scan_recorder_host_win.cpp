// The scan recorder's view of the window program. The recorder calls it from the driver's capture thread (and from
// whatever thread ends a scan), so nothing here touches a window directly: a window call from that thread would
// wait for the UI thread, which may itself be waiting for the capture thread to end (closing the window, stopping
// a scan). Everything reaches the window by posting.
#include <windows.h>

#include <mutex>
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

class WindowRecorderHost final : public IScanRecorderHost {
 public:
  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    // The recorder knows only that a scan ended; the window has to hear which.
    if (message == WM_SAVE_DONE && lParam == kSaveDoneEndsScan) lParam = SaveDoneParam(s_scanRun.load(), true);
    PostMessageA(MainWindow(), message, wParam, lParam);
  }
  void PostFilmDataArrived() override { PostMessageA(MainWindow(), WM_FILM_DATA_ARRIVED, 0, 0); }
  void ClearFilmMessage() override {
    s_filmMessage.Set("");
    PostMessageA(MainWindow(), WM_FILM_MESSAGE_CHANGED, 0, 0);
  }
  int32_t FilmColor() override { return s_filmColor.load(); }
  bool ScanCancelled() override {
    const std::shared_ptr<std::atomic<bool>> cancel = std::atomic_load(&s_scanCancel);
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
