// What the scanner state machine's entry and exit actions call in the rest of the program. The main window
// implements it; tests record the calls. Calls arrive on the thread that fires the trigger (the UI thread).
#pragma once

#include <string_view>

// The main window's controls that the actions enable, show or check; named as in the window's control set.
enum class ShellControl {
  HBtnScan,
  HBtnCancel,
  HChkManualEject,
  HBtnWhy,
  HEmulsionWarn,
  HEmulsionMsg,
};

class IScannerShell {
 public:
  virtual ~IScannerShell() = default;

  // The main window's UI operations (PakonScan::SetStatus and its siblings).
  virtual void SetStatus(std::string_view text) = 0;
  virtual void SetFilmMessage(std::string_view text) = 0;
  virtual void ClearFilmMessage() = 0;
  virtual void SetStep(int step) = 0;  // 0 to 13; -1 selects no step
  virtual void SetSaveStatus(std::string_view text) = 0;
  virtual void ShowEjectLed(bool lit) = 0;
  virtual void ShowEjectLedOff() = 0;
  virtual void UpdateResetButton() = 0;
  virtual void OnConnectionChanged(bool connected) = 0;  // also sets PakonScan::s_connected
  virtual void Alert() = 0;                             // flashes the main window and beeps
  // A control that does not exist (yet) is skipped.
  virtual void EnableControl(ShellControl control, bool enabled) = 0;
  virtual void ShowControl(ShellControl control, bool visible) = 0;
  virtual void SetControlChecked(ShellControl control, bool checked) = 0;
  // Posts WM_FILM_REMOVED_DEFERRED (wParam 0, lParam 0) to the main window.
  virtual void PostFilmRemovedDeferred() = 0;

  // Closes the attached driver, if any, and detaches it.
  virtual void ReleaseDriver() = 0;
  // Clears the save pipeline's tail-first and emulsion-down flags (set from the scanner's status).
  virtual void ClearScannerStatusFlags() = 0;
  // The motor guard: direction -1 backwards, +1 forwards.
  virtual void StartMotor(int direction, bool fast) = 0;
  // PakonScan::StopJog: stops the motor guard.
  virtual void StopJog() = 0;
};
