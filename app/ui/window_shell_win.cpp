/*
 * Connects the scanner state machine to the main window. Shell implements IScannerShell by
 * forwarding each UI call to the PakonScan window functions, and ControlOf turns ShellControl
 * values into the window's control handles. Ports gives the machine a single Shell, made on the
 * first call and kept for the program's life, together with the sound and capture-mode screenshot
 * transition listeners. ReleaseDriver and ClearScannerStatusFlags reach past the window into the
 * shared scan, driver and save-pipeline state.
 */
#include "app/ui/window_shell_win.h"

#include "app/capture_mode.h"
#include "app/ui/main_window_win.h"
#include "app/ui/sound_engine.h"
#include "app/ui/ui_helpers_win.h"
#include "app/window_messages.h"
#include "app/window_state.h"
#include "output/save_pipeline.h"
#include "scanner/motor_guard.h"

namespace WindowShell {
namespace {

// Looks the handle up in the current window context on every call. It returns null while no window
// context exists, or for a value that no case names; Enable, Show and SetChecked then receive that
// null handle.
HWND ControlOf(ShellControl control) {
  const WindowContext* w = PakonScan::Window();
  if (w == nullptr) return nullptr;
  switch (control) {
    case ShellControl::HBtnScan: return w->HBtnScan;
    case ShellControl::HBtnCancel: return w->HBtnCancel;
    case ShellControl::HChkManualEject: return w->HChkManualEject;
    case ShellControl::HBtnWhy: return w->HBtnWhy;
    case ShellControl::HEmulsionWarn: return w->HEmulsionWarn;
    case ShellControl::HEmulsionMsg: return w->HEmulsionMsg;
  }
  return nullptr;
}

class Shell final : public IScannerShell {
 public:
  void SetStatus(std::string_view text) override { PakonScan::SetStatus(text); }
  void SetFilmMessage(std::string_view text) override { PakonScan::SetFilmMessage(std::string(text)); }
  void ClearFilmMessage() override { PakonScan::ClearFilmMessage(); }
  void SetStep(int step) override { PakonScan::SetStep(step); }
  void SetSaveStatus(std::string_view text) override { PakonScan::SetSaveStatus(text); }
  void ShowEjectLed(bool lit) override { PakonScan::ShowEjectLed(lit); }
  void ShowEjectLedOff() override { PakonScan::ShowEjectLedOff(); }
  void UpdateResetButton() override { PakonScan::UpdateResetButton(); }
  void OnConnectionChanged(bool connected) override { PakonScan::OnConnectionChanged(connected); }
  void Alert() override { UiHelpers::Alert(PakonScan::MainWindow()); }
  void EnableControl(ShellControl control, bool enabled) override {
    PakonScan::EnableControl(ControlOf(control), enabled);
  }
  void ShowControl(ShellControl control, bool visible) override {
    PakonScan::ShowControl(ControlOf(control), visible);
  }
  void SetControlChecked(ShellControl control, bool checked) override {
    PakonScan::SetChecked(ControlOf(control), checked);
  }
  // Posted rather than handled here, so the film-removed step runs later on the UI thread from the
  // window's message loop, after the current transition has returned.
  void PostFilmRemovedDeferred() override {
    PostMessageA(PakonScan::MainWindow(), PakonScan::WM_FILM_REMOVED_DEFERRED, 0, 0);
  }
  void ReleaseDriver() override {
    // A scan cut short by the lost connection is finished on disk but reported as cancelled, as when the window
    // closes: its files are not offered as a whole roll and no frame save follows.
    if (PakonScan::s_scanCancel) *PakonScan::s_scanCancel = true;
    // Moving out of s_driver leaves it empty at once, so no later caller finds the driver being
    // closed. The motor guard is given no driver before Close, and the whole block is skipped when
    // no driver was attached.
    if (std::shared_ptr<IScannerDriver> driver = std::move(PakonScan::s_driver)) {
      MotorGuard::SetDriver(nullptr);
      driver->Close();
    }
  }
  void ClearScannerStatusFlags() override {
    SavePipeline::s_tailFirst = false;
    SavePipeline::s_emulsionDown = false;
  }
  void StartMotor(int direction, bool fast) override { MotorGuard::Start(direction, fast); }
  void StopJog() override { PakonScan::StopJog(); }
};

}  // namespace

// The static Shell is built on the first call, and every call returns pointers to the same three
// listener objects.
ScannerMachinePorts Ports() {
  static Shell shell;
  return {&shell, &SoundEngine::TransitionSound(), &CaptureMode::TransitionScreenshots()};
}

}  // namespace WindowShell
