// The small UI operations the rest of the program calls on the main window: texts, the step list, enable rules,
// the eject LED, the connection display and title, the film type, and the discovery test.
#include <algorithm>
#include <vector>

#include "app/deverez_registry.h"
#include "app/discovery_settings.h"
#include "app/driver_connection.h"
#include "app/pakon_scan_state.h"
#include "app/scan_preferences.h"
#include "app/step_list.h"
#include "app/ui/ansi_text.h"
#include "app/ui/driver_help_dialog_win.h"
#include "app/ui/film_strip_animation_win.h"
#include "app/ui/main_window_win.h"
#include "app/ui/ui_bitmaps_win.h"
#include "app/ui/ui_helpers.h"
#include "app/window_state.h"
#include "app/window_texts.h"
#include "base/console.h"
#include "base/log_directory.h"
#include "base/path_text.h"
#include "scanner/motor_guard.h"

namespace PakonScan {

// Thin wrappers around Win32 controls that skip null handles, plus handlers that turn shared
// program state (connection flag, current step, scanner state, film colour, discovery result) into
// control texts, checks, enable states, fonts and bitmaps. Most functions fetch the window through
// Window() and leave the controls alone when it is null, so they can run before the window exists
// or after it is gone. SetStep and OnConnectionChanged chain into UpdateResetButton,
// UpdateJogButtons and UpdateWindowTitle, so the enable rules and title are worked out again after
// each change. The bitmaps held in s_ejectLedBitmap and s_thumbBitmap are detached from their
// static control before being deleted and replaced.
HWND MainWindow() { return static_cast<HWND>(s_mainWindow.load()); }

// Before a state machine exists the state reads as NotStarted, which IsBusy counts as idle.
ScannerState CurrentState() { return s_stateMachine ? s_stateMachine->State() : ScannerState::NotStarted; }

void SetControlText(HWND control, std::string_view text) {
  if (control == nullptr) return;
  // SetWindowTextA takes single-byte text, so the view is converted first and the buffer's data is
  // passed.
  const std::vector<char> ansi = Win32::ToAnsi(text);
  SetWindowTextA(control, ansi.data());
}

void EnableControl(HWND control, bool enabled) {
  if (control != nullptr) EnableWindow(control, enabled);
}

void ShowControl(HWND control, bool visible) {
  if (control != nullptr) ShowWindow(control, visible ? SW_SHOW : SW_HIDE);
}

void SetChecked(HWND control, bool checked) {
  if (control != nullptr) SendMessageA(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// A null control counts as unchecked; any nonzero BM_GETCHECK result, the indeterminate state
// included, counts as checked.
bool IsChecked(HWND control) { return control != nullptr && SendMessageA(control, BM_GETCHECK, 0, 0) != 0; }

// Status text goes only to the console, not to any control.
void SetStatus(std::string_view text) { Console::WriteLine("[STATUS] " + std::string(text)); }

// An empty optional keeps the stored message and only shows and logs it again; a value replaces it
// first. The console line is written even without a window.
void SetFilmMessage(const std::optional<std::string>& text) {
  if (text) s_filmMessage.Set(*text);
  const std::string shown = s_filmMessage.Get();
  if (const WindowContext* w = Window()) SetControlText(w->HFilmMsg, shown);
  Console::WriteLine("[UI] Film message: " + shown);
}

namespace {
// What an emptied film message shows: the roll whose frames are unsaved, while there is one. Written by the UI
// thread; read by whichever thread empties the film message.
SharedText g_idleFilmMessage{""};
}  // namespace

void SetIdleFilmMessage(const std::string& text) { g_idleFilmMessage.Set(text); }

// Unlike SetFilmMessage, this writes no console line.
void ClearFilmMessage() {
  const std::string idle = g_idleFilmMessage.Get();
  s_filmMessage.Set(idle);
  if (const WindowContext* w = Window()) SetControlText(w->HFilmMsg, idle);
}

void SetSaveStatus(std::string_view text) {
  if (const WindowContext* w = Window()) SetControlText(w->HSaveStatus, text);
}

void SetStep(int step) {
  // Stored before the window check, so CanJog sees the new step even when no window exists.
  s_currentStep = step;
  const WindowContext* w = Window();
  if (w == nullptr) return;
  ShowControl(w->HStep0, step == 0);
  UpdateResetButton();
  for (int index = 0; index < StepList::kCount; ++index) {
    // Each step row is invalidated so it repaints for the new step.
    if (HWND control = w->Step(index)) InvalidateRect(control, nullptr, TRUE);
  }
  UpdateJogButtons();
}

void SetStrikeout(HWND control, bool enabled) {
  if (control == nullptr) return;
  // True gives the regular GUI font and false the strike-out font, so passing false is what
  // strikes a control out.
  SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(enabled ? s_guiFont : s_strikeFont), TRUE);
}

std::string ReadWindowText(HWND control) {
  if (control == nullptr) return "";
  // Read as UTF-16 and carried as UTF-8 like every other text of the program, so an operator's note in any
  // script survives; 254 characters at most.
  wchar_t buffer[255] = {};
  const int length = GetWindowTextW(control, buffer, 255);
  // A failed read or an empty control gives an empty string.
  return length > 0 ? PathToUtf8(std::filesystem::path(std::wstring(buffer, static_cast<size_t>(length)))) : "";
}

bool IsManualEjectChecked() {
  const WindowContext* w = Window();
  return w != nullptr && IsChecked(w->HChkManualEject);
}

namespace {
// NotStarted, Error and ErrorFilmInGuide are not busy, so jogging and the manual-eject box stay
// open in them.
bool IsBusy(ScannerState state) {
  return state == ScannerState::WarmingUp || state == ScannerState::WaitingForFilm ||
         state == ScannerState::Scanning || state == ScannerState::Saving;
}
}  // namespace

bool CanJog() {
  if (IsBusy(CurrentState())) return false;
  // Step 13 allows jogging with no connection and no manual-eject check. Otherwise both are
  // needed: connected with the box unchecked at step 5 gives false.
  if (s_currentStep == 13) return true;
  return s_connected && IsManualEjectChecked();
}

void UpdateJogButtons() {
  const bool jog = CanJog();
  if (const WindowContext* w = Window()) {
    EnableControl(w->HBtnFilmLeft, jog);
    EnableControl(w->HBtnFilmRight, jog);
    EnableControl(w->HChkManualEject, !IsBusy(CurrentState()));
  }
  // Stop is called on every refresh where jogging is not allowed, whether or not the window
  // exists.
  if (!jog) MotorGuard::Stop();
}

void UpdateResetButton() {
  const ScannerState state = CurrentState();
  if (const WindowContext* w = Window()) {
    // Reset is enabled only in the two error states.
    EnableControl(w->HBtnReset, state == ScannerState::Error || state == ScannerState::ErrorFilmInGuide);
  }
}

void ShowEjectLed(bool lit) {
  const WindowContext* w = Window();
  if (w == nullptr || w->HEjectLed == nullptr) return;
  // The image is detached first, so the old bitmap is not deleted while the control still shows
  // it.
  SendMessageA(w->HEjectLed, STM_SETIMAGE, IMAGE_BITMAP, 0);
  if (s_ejectLedBitmap != nullptr) DeleteObject(s_ejectLedBitmap);
  // The new bitmap stays owned by s_ejectLedBitmap until the next call deletes it.
  s_ejectLedBitmap = UiBitmaps::MakeLedBitmap(lit);
  SendMessageA(w->HEjectLed, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(s_ejectLedBitmap));
  ShowControl(w->HEjectLed, true);
  ShowControl(w->HEjectLabel, true);
}

void ShowEjectLedOff() { ShowEjectLed(false); }

bool IsRgbiCapable() {
  const std::shared_ptr<IScannerDriver> driver = s_driver;
  if (!driver) return false;
  const std::string name = driver->Name();
  // Capability is decided by the driver's name alone; with no driver the answer is false.
  return name == "UserModeDriver" || name == "ReplayDriver";
}

uint32_t ColorPulse(uint32_t from, uint32_t to, int tick, int period) {
  return UiHelpers::ColorPulse(from, to, tick, period);
}

void ShowThumbnail(const uint8_t* pixels) {
  const WindowContext* w = Window();
  if (w == nullptr) return;
  if (s_thumbBitmap != nullptr) {
    SendMessageA(w->HThumb, STM_SETIMAGE, IMAGE_BITMAP, 0);
    DeleteObject(s_thumbBitmap);
    s_thumbBitmap = nullptr;
  }
  // A null pointer only clears the thumbnail.
  if (pixels == nullptr) return;
  // A square of kSide by kSide pixels at 32 bits each is read from pixels; if creation fails the
  // control stays empty.
  s_thumbBitmap = CreateBitmap(ThumbSwapChain::kSide, ThumbSwapChain::kSide, 1, 32, pixels);
  if (s_thumbBitmap != nullptr) {
    SendMessageA(w->HThumb, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(s_thumbBitmap));
  }
}

void OnConnectionChanged(bool connected) {
  s_connected = connected;
  const WindowContext* w = Window();
  if (w != nullptr) {
    SetControlText(w->HConnStatus, connected ? "Scanner connected" : "Scanner disconnected");
    if (w->HStep5_1 != nullptr) {
      // While disconnected the box stays enabled. The stored preference can set the check but
      // never clears it here.
      if (!connected || IsRgbiCapable()) {
        EnableControl(w->HStep5_1, true);
        if (ScanPreferences::GetSaveFullrollRgbi()) SetChecked(w->HStep5_1, true);
      } else {
        // The vendor server delivers no infrared channel; the stored preference stays for the next driver.
        EnableControl(w->HStep5_1, false);
        // A connected driver with any other name leaves the box disabled and unchecked.
        SetChecked(w->HStep5_1, false);
        SetStrikeout(w->HStep5_1, false);
        // Step 5 keeps the regular font while full-roll RGB or positive saving is on, and is
        // struck out when both are off.
        SetStrikeout(w->HStep5, ScanPreferences::GetSaveFullrollRgb() || ScanPreferences::GetSaveFullrollPositive());
      }
      InvalidateRect(w->HStep5_1, nullptr, TRUE);
    }
  }
  // The title is built after s_connected is updated above, so it shows the new state.
  UpdateWindowTitle();
  Console::WriteLine(std::string("[CONN] ") + (connected ? "Connected" : "Disconnected") + " (" +
                     DriverDisplayName(s_driver.get()) + ")");
}

void ShowConnectionStatus() {
  const WindowContext* w = Window();
  if (w == nullptr) return;
  // When connected, or when no attempt text is stored, a fixed label is shown; otherwise the
  // stored attempt text is shown as UTF-16.
  if (s_connected || s_noDriverStatus.empty()) {
    SetControlText(w->HConnStatus, s_connected ? "Scanner connected" : "Scanner disconnected");
  } else {
    // The attempt's text holds a dash the single-byte call cannot carry.
    SetWindowTextW(w->HConnStatus, PathFromUtf8(s_noDriverStatus).wstring().c_str());
  }
}

void UpdateWindowTitle() {
  const std::string title = WindowTitle(s_driver.get(), s_connected, s_recoveryStatus);
  if (HWND window = MainWindow()) SetControlText(window, title);
}

void ShowDisconnectReason(HWND owner) {
  // The diagnostics file path under the log directory is put into the text shown.
  const std::string diagPath = LogDirectory::Path() + "\\diag.txt";
  const std::wstring text = PathFromUtf8(DisconnectReasonText(s_discovery, diagPath)).wstring();
  // The previous hold value is kept and restored after the modal box closes, so an outer hold is
  // not lost.
  const int saved = s_watcherHold;
  s_watcherHold = 1;  // the watcher must not close our own box
  MessageBoxW(owner, text.c_str(), L"Why is the scanner disconnected?", MB_OK | MB_ICONEXCLAMATION);
  s_watcherHold = saved;
}

void SetFilmColor(int32_t filmColor) {
  // The colour is stored, written to the registry and passed to the animation before the radios
  // are set. Values 1, 2, 4 and 8 each check one radio, and any other value unchecks all four.
  s_filmColor = filmColor;
  DeverezRegistry::SetDword("FilmColor", filmColor);
  FilmStripAnimation::SetFilmType(filmColor);
  if (const WindowContext* w = Window()) {
    SetChecked(w->HRadioColorNeg, filmColor == 1);
    SetChecked(w->HRadioColorRev, filmColor == 2);
    SetChecked(w->HRadioBW, filmColor == 4);
    SetChecked(w->HRadioBWC41, filmColor == 8);
  }
}

void ShowDriverHelp() {
  // Both the discovery result and the settings are needed; without either, no dialog opens.
  if (!s_discovery || !s_settings) return;
  const AppDiscoverySettings settings(*s_settings);
  DriverHelpDialog::Show(MainWindow(), DriverDiscovery::BuildHelpUrl(*s_discovery, settings),
                         DriverDiscovery::HelpText(*s_discovery));
}

void SimulateDiscoveryScenario() {
  Console::WriteLine("[TEST] Simulating scenario: " + DiscoveryScenarioName(s_testScenario));
  switch (s_testScenario) {
    // Scenarios 0 and 1 leave the scanner disconnected, with a status text and that scenario's
    // discovery result.
    case 0:
    case 1:
      s_connected = false;
      s_noDriverStatus = s_testScenario == 0 ? "No scanner connected" : "Scanner detected \xE2\x80\x94 install driver";
      s_discovery = DiscoveryScenarioResult(s_testScenario);
      // Help opens only for scenario 0, once per run through s_helpDialogPosted and once overall
      // through the saved HelpDialogShown flag, which is written before the dialog opens.
      if (s_testScenario == 0 && !s_helpDialogPosted && s_settings && !s_settings->HelpDialogShown) {
        s_helpDialogPosted = true;
        s_settings->HelpDialogShown = true;
        s_settings->Save();
        ShowDriverHelp();
      }
      break;
    case 2:
      s_connected = true;
      s_noDriverStatus = "";
      Console::WriteLine("[TEST] Simulated WinUSB connection \xE2\x80\x94 green dot");
      break;
    // Any scenario other than 0 to 2 falls here. Because s_connected is true, ShowConnectionStatus
    // shows the fixed connected label, not this text.
    default:
      s_connected = true;
      s_noDriverStatus = "Legacy driver - no live preview";
      Console::WriteLine("[TEST] Simulated kernel driver fallback");
      break;
  }
  ShowConnectionStatus();
  if (const WindowContext* w = Window()) {
    // Both controls are repainted so the simulated status shows at once.
    InvalidateRect(w->HConnStatus, nullptr, TRUE);
    InvalidateRect(w->HFilmMsg, nullptr, TRUE);
  }
}

}  // namespace PakonScan
