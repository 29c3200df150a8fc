// The main window's commands: buttons and boxes (WM_COMMAND), keyboard commands, and the jog buttons.
#include <windows.h>
#include <shellapi.h>

#include "app/pakon_scan_state.h"
#include "app/scan_preferences.h"
#include "app/shell_settings.h"
#include "app/ui/ansi_text.h"
#include "app/ui/demo_credits_win.h"
#include "app/ui/directory_picker_win.h"
#include "app/ui/film_strip_animation_win.h"
#include "app/ui/main_window_win.h"
#include "app/ui/notes_dialog_win.h"
#include "app/ui/output_path_dialog_win.h"
#include "app/ui/sound_engine.h"
#include "app/window_state.h"
#include "app/window_texts.h"
#include "base/console.h"
#include "base/path_text.h"
#include "output/save_pipeline.h"
#include "scanner/motor_guard.h"

namespace PakonScan {
namespace {

// Both wrappers do nothing while the state machine is absent, so commands that arrive before it
// exists are ignored.
bool CanFire(Trigger trigger) { return s_stateMachine && s_stateMachine->CanFire(trigger); }

void Fire(Trigger trigger) {
  if (s_stateMachine) s_stateMachine->Fire(trigger);
}

void ChooseOutputFolder(HWND window) {
  // The previous hold is restored on both paths, in the catch and after a normal end, so a
  // throwing dialog cannot leave the watcher held.
  const int saved = s_watcherHold;
  s_watcherHold = 1;  // the watcher must not close the folder dialog
  try {
    const std::optional<std::wstring> chosen = DirectoryPicker::Show(
        window, PathFromUtf8(ScanPreferences::GetOutputDirectory()).wstring(), L"Choose output folder");
    if (chosen) {
      const std::string path = PathToUtf8(std::filesystem::path(*chosen));
      ScanPreferences::SetOutputDirectory(path);
      if (const WindowContext* w = Window(); w != nullptr && w->HLblOutputPath != nullptr) {
        SetWindowTextW(w->HLblOutputPath, PathFromUtf8(OutputPathDisplay(path)).wstring().c_str());
      }
      Console::WriteLine("[SETTINGS] Output directory: " + path);
    }
  } catch (...) {
    s_watcherHold = saved;
    throw;
  }
  s_watcherHold = saved;
}

void OpenMakerWebAddress(HWND window) {
  const std::string address = ShellSettings::MakerWebAddress();
  const std::vector<char> ansi = Win32::ToAnsi(address);
  // ShellExecuteA returns a value above 32 on success; any other value falls through to opening
  // the fallback browser with the address.
  const auto result = reinterpret_cast<intptr_t>(ShellExecuteA(window, "open", ansi.data(), nullptr, nullptr,
                                                               SW_SHOWNORMAL));
  if (result > 32) return;
  // The address is a checked web address (no blanks or quotes), so quoting it keeps it one argument.
  const std::vector<char> browser = Win32::ToAnsi(ShellSettings::FallbackBrowser());
  const std::vector<char> parameter = Win32::ToAnsi("\"" + address + "\"");
  ShellExecuteA(window, nullptr, browser.data(), parameter.data(), nullptr, SW_SHOWNORMAL);
}

void OutputCheckBoxChanged(int id) {
  const WindowContext* w = Window();
  if (w == nullptr) return;
  // Indexed by id - 200: ids 200 to 202 are the three full-roll boxes, 203 and 204 the negative
  // and positive frame boxes, in the same order as the cases below.
  HWND boxes[] = {w->HStep5_1, w->HStep5_2, w->HStep5_3, w->HStep6_2, w->HStep6_3};
  HWND box = boxes[id - 200];
  const bool on = IsChecked(box);
  SetStrikeout(box, on);
  switch (id) {
    case 200: ScanPreferences::SetSaveFullrollRgbi(on); break;
    case 201: ScanPreferences::SetSaveFullrollRgb(on); break;
    case 202: ScanPreferences::SetSaveFullrollPositive(on); break;
    case 203: ScanPreferences::SetSaveNegativeFrames(on); break;
    default: ScanPreferences::SetSavePositiveFrames(on); break;
  }
  // Only the changed box's group is recomputed: step 6 follows GetSaveFrames, and step 5 is set
  // when any of the three full-roll saves is on.
  if (id >= 203) {
    SetStrikeout(w->HStep6, ScanPreferences::GetSaveFrames());
  } else {
    SetStrikeout(w->HStep5, ScanPreferences::GetSaveFullrollRgbi() || ScanPreferences::GetSaveFullrollRgb() ||
                                ScanPreferences::GetSaveFullrollPositive());
  }
  InvalidateRect(w->HStep5, nullptr, TRUE);
  InvalidateRect(w->HStep6, nullptr, TRUE);
}

void Cancel() {
  // Only a running save, or the warm-up, wait and scan states, have something to cancel; in any
  // other state Escape and the Cancel button do nothing.
  const ScannerState state = CurrentState();
  if (state == ScannerState::Saving) {
    CancelSave();
  } else if (state == ScannerState::WarmingUp || state == ScannerState::WaitingForFilm ||
             state == ScannerState::Scanning) {
    CancelScan();
  }
}

void SetMutedFromBox(bool muted) {
  SoundEngine::SetMuted(muted, false);
  if (muted) {
    ScanPreferences::SetAudioMuted();
  } else {
    ScanPreferences::SetAudioUnmuted();
  }
}

void ToggleAutoPortrait() {
  const WindowContext* w = Window();
  if (w == nullptr) return;
  // A key press has not changed the box, so the box is toggled here and the save pipeline's
  // rotation flag follows its new state.
  const bool on = !IsChecked(w->HChkAutoPortrait);
  SetChecked(w->HChkAutoPortrait, on);
  SavePipeline::s_autoPortraitRotation = on;
}

void ToggleManualEject() {
  const WindowContext* w = Window();
  if (w == nullptr) return;
  SetChecked(w->HChkManualEject, !IsChecked(w->HChkManualEject));
  SoundEngine::PlayTrigger(Trigger::ManualEjectToggled);
  UpdateJogButtons();
}

void ToggleMute() {
  const WindowContext* w = Window();
  if (w == nullptr) return;
  const bool muted = !IsChecked(w->HChkMuteSound);
  SetChecked(w->HChkMuteSound, muted);
  SetMutedFromBox(muted);
}

bool ShiftDown() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }

// Shift held at the start of a jog selects fast motion, and the speed-up trigger is also fired
// when the state machine accepts it.
void Jog(Trigger start, int direction) {
  if (!CanJog()) return;
  const bool fast = ShiftDown();
  StartJog(start, direction, fast);
  if (fast && CanFire(Trigger::MotorSpeedUp)) Fire(Trigger::MotorSpeedUp);
}

// The commands shared by plain keys and Alt keys; false when `key` has none.
bool LetterCommand(HWND window, WPARAM key) {
  // Returns true once a key is recognised, even when its action is skipped (S while scanning is
  // not allowed); only M while disconnected and unlisted keys return false.
  switch (key) {
    case 'S':
      if (CanFire(Trigger::ScanPressed)) DoScan();
      return true;
    case 'A':
      ToggleAutoPortrait();
      return true;
    case 'M':
      if (!s_connected) return false;
      ToggleManualEject();
      return true;
    case 'U':
      ToggleMute();
      return true;
    case 'P': {
      const WindowContext* w = Window();
      // P goes through WM_COMMAND 131, so it takes the same path as the choose-folder button and
      // passes that button's handle when the context exists.
      SendMessageA(window, WM_COMMAND, 131, reinterpret_cast<LPARAM>(w ? w->HBtnChooseDir : nullptr));
      return true;
    }
    // The film type values 1, 2, 4 and 8 are the same ones the radio ids 161 to 164 map to in
    // OnCommand.
    case 'N': SetFilmColor(1); return true;
    case 'L': SetFilmColor(2); return true;
    case 'B': SetFilmColor(4); return true;
    case '1': SetFilmColor(8); return true;
    default: return false;
  }
}

}  // namespace

LRESULT OnCommand(HWND window, int id, int code) {
  const WindowContext* w = Window();
  switch (id) {
    case 101:
      if (CanFire(Trigger::ScanPressed)) DoScan();
      break;
    case 102: Cancel(); break;
    case 116:
      SoundEngine::PlayTrigger(Trigger::ManualEjectToggled);
      UpdateJogButtons();
      break;
    case 123: ResetAlarms(); break;
    case 126:
      if (w != nullptr) SetMutedFromBox(IsChecked(w->HChkMuteSound));
      break;
    case 131:
    case 140: ChooseOutputFolder(window); break;
    case 132:
      if (code == EN_SETFOCUS && w != nullptr) OutputPathDialog::Show(window, w->HLblOutputPath);
      break;
    case 135:
      if (code == EN_SETFOCUS && w != nullptr) NotesDialog::Show(window, w->HEditNotes);
      break;
    case 137:
      if (w != nullptr) SavePipeline::s_autoPortraitRotation = IsChecked(w->HChkAutoPortrait);
      break;
    case 138:
    case 142: OpenMakerWebAddress(window); break;
    case 141: DemoCredits::Start(window); break;
    case 161:
    case 162:
    case 163:
    case 164: {
      // The value goes to three places that must agree: the shared film colour, the saved
      // preference and the strip animation's tile type.
      const int32_t value = id == 161 ? 1 : id == 162 ? 2 : id == 163 ? 4 : 8;
      s_filmColor = value;
      ScanPreferences::SetFilmColor(value);
      FilmStripAnimation::SetFilmType(value);
      break;
    }
    case 200:
    case 201:
    case 202:
    case 203:
    case 204: OutputCheckBoxChanged(id); break;
    case 205: ShowDisconnectReason(window); break;
    default: break;
  }
  // Focus goes back to the main window after every command, so its key handlers keep receiving the
  // shortcut keys.
  SetFocus(window);
  return 0;
}

LRESULT OnKeyDown(HWND window, WPARAM key, LPARAM lParam) {
  // Bit 30 of lParam is set when the key was already down, so auto-repeat does not restart a
  // running jog.
  const bool repeat = (lParam & (1 << 30)) != 0;
  switch (key) {
    case VK_ESCAPE: Cancel(); break;
    case VK_LEFT:
      if (!repeat) Jog(Trigger::MotorLeftStart, -1);
      break;
    case VK_RIGHT:
      if (!repeat) Jog(Trigger::MotorRightStart, +1);
      break;
    case VK_SHIFT:
      if (const int direction = MotorGuard::Direction(); direction != 0) StartJog(Trigger::MotorSpeedUp, direction, true);
      break;
    case 'R':
      if (ShiftDown()) {
        DoReprocessFromTiff();
      } else {
        ResetAlarms();
      }
      break;
    default: LetterCommand(window, key); break;
  }
  return 0;
}

LRESULT OnSysKeyDown(HWND window, WPARAM key, LPARAM lParam) {
  // This list must match the letters LetterCommand handles; a letter missing here would reach the
  // system even though it has a command.
  const bool hasCommand = key == 'S' || key == 'A' || key == 'M' || key == 'U' || key == 'P' || key == 'N' ||
                          key == 'L' || key == 'B' || key == '1';
  // Alt+F4, the system menu and M while disconnected stay the system's.
  if (hasCommand && LetterCommand(window, key)) return 0;
  return DefWindowProcA(window, WM_SYSKEYDOWN, key, lParam);
}

LRESULT OnKeyUp(WPARAM key) {
  if (key == VK_LEFT || key == VK_RIGHT) {
    // The stop trigger fires when the state machine allows it, and StopJog then stops the motor
    // directly whether or not the trigger fired.
    StartJog(Trigger::MotorStop, 0, false);
    StopJog();
  } else if (key == VK_SHIFT) {
    if (const int direction = MotorGuard::Direction(); direction != 0) StartJog(Trigger::MotorSpeedDown, direction, false);
  }
  return 0;
}

void StartJog(Trigger trigger, int direction, bool fast) {
  // The state machine takes the trigger when it can; otherwise the motor guard is driven directly,
  // where direction 0 stops it and any other direction starts it.
  if (CanFire(trigger)) {
    Fire(trigger);
  } else if (direction == 0) {
    MotorGuard::Stop();
  } else {
    MotorGuard::Start(direction, fast);
  }
}

void StopJog() { MotorGuard::Stop(); }

LRESULT CALLBACK JogButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam) {
  const WindowContext* w = Window();
  // Both jog buttons share this procedure; any button that is not the left one, including every
  // button before the context exists, is treated as the right one.
  const bool left = w != nullptr && button == w->HBtnFilmLeft;
  WNDPROC previous = left ? s_leftJogProc : s_rightJogProc;
  try {
    // A press starts a jog only when jogging is allowed, and always at normal speed because Shift
    // is not read here.
    if (message == WM_LBUTTONDOWN && CanJog()) {
      const Trigger start = left ? Trigger::MotorLeftStart : Trigger::MotorRightStart;
      if (CanFire(start)) {
        Fire(start);
      } else {
        MotorGuard::Start(left ? -1 : +1, false);
      }
    } else if (message == WM_LBUTTONUP) {
      if (CanFire(Trigger::MotorStop)) {
        Fire(Trigger::MotorStop);
      } else {
        MotorGuard::Stop();
      }
      MotorGuard::Stop();
      SetFocus(MainWindow());
    }
  } catch (const std::exception& error) {
    // A jog failure is only logged, so that the exception does not unwind through the system's
    // message dispatch.
    Console::WriteLine(std::string("[UI] Jog failed: ") + error.what());
  }
  // Every message, handled or not and even after an exception, goes on to the button's previous
  // procedure so the control still behaves as a button.
  return CallWindowProcA(previous, button, message, wParam, lParam);
}

}  // namespace PakonScan
