// The main window ("PakonScannerClass"): its procedure, the operations the rest of the program calls on it, and
// the handlers the procedure dispatches to. UI thread unless noted.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/frame_save_notice.h"
#include "app/scanner_state.h"
#include "app/ui/window_context_win.h"
#include "output/save_pipeline.h"

namespace PakonScan {

inline constexpr const char* kMainWindowClass = "PakonScannerClass";
inline constexpr const char* kMainWindowTitle = "NORVALE DEVEREZ";

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Window-owned process-wide fields.
extern HFONT s_guiFont;     // the controls' text font
extern HFONT s_strikeFont;  // the same struck out: switched-off outputs
extern HWND s_linkLabel;
extern HBITMAP s_thumbBitmap;
extern HBITMAP s_emulsionBitmap;
extern HBITMAP s_ejectLedBitmap;
extern WNDPROC s_leftJogProc;
extern WNDPROC s_rightJogProc;

HWND MainWindow();
ScannerState CurrentState();

// UI operations. These only set window texts, fonts and enable states and invalidate controls, and may also be
// called from the capture thread and the reprocess thread.
void SetStatus(std::string_view text);
// With a text it becomes the film message; without one the current message is shown and logged again.
void SetFilmMessage(const std::optional<std::string>& text);
void ClearFilmMessage();
void SetSaveStatus(std::string_view text);
void SetStep(int step);
void SetStrikeout(HWND control, bool enabled);
std::string ReadWindowText(HWND control);
bool IsManualEjectChecked();
bool CanJog();
void UpdateJogButtons();
void UpdateResetButton();
void ShowEjectLed(bool lit);
void ShowEjectLedOff();
bool IsRgbiCapable();
uint32_t ColorPulse(uint32_t from, uint32_t to, int tick, int period);
void OnConnectionChanged(bool connected);
// The connection label after an attempt or a simulated one: connected, or what the attempt found when no driver
// connected ("Scanner disconnected" when it found nothing to say).
void ShowConnectionStatus();
void UpdateWindowTitle();
void ShowDisconnectReason(HWND owner);
void SetFilmColor(int32_t filmColor);
void SimulateDiscoveryScenario();
// The driver-help dialog for the last discovery outcome; returns when it has been closed.
void ShowDriverHelp();
void SetControlText(HWND control, std::string_view text);
void EnableControl(HWND control, bool enabled);
void ShowControl(HWND control, bool visible);
void SetChecked(HWND control, bool checked);
bool IsChecked(HWND control);
// Replaces the picture of the thumbnail with a 96 x 96 image of 4-byte pixels (null: none).
void ShowThumbnail(const uint8_t* pixels);

// Motor jogs.
void StartJog(Trigger trigger, int direction, bool fast);
void StopJog();
LRESULT CALLBACK JogButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam);

// The dialog watcher: a background thread that closes dialog boxes of this process while a scanner is connected.
void StartDialogWatcher();
void DialogWatcherProc();

// Scan control.
void DoScan();
void CancelScan();
void CancelSave();
void ResetAlarms();
void DoReprocessFromTiff();
// Starts thread "AutoReprocess" on a finished full-roll TIFF, in the run slot the caller took; throws when no
// thread could be started (the slot is then free again).
void StartAutoReprocess(const std::string& fullrollPath, SavePipeline::RunGuard slot);
// The roll that the window names as unsaved (start-up check), which Shift+R saves first in the run numbered `run`:
// its full roll, or none (with a log line) when nothing can be saved from it, the press then saving nothing. None
// when no roll is named.
std::optional<FrameSaveNotice::Press> NoticedRoll(intptr_t run);
// At exit, after the driver is closed: every frame save that waited (or was about to be queued) gets a log line and
// a note in its roll folder, so the next start names the roll.
void NoteFrameSavesNotStarted();
// The film message shown instead of none while a roll's frames are unsaved (empty: none).
void SetIdleFilmMessage(const std::string& text);
// Gives the scan recorder its host (once, before any driver is attached).
void InstallScanRecorderHost();
// UI thread, when a scan's own WM_SAVE_DONE arrives: moves the frame save that the recorder left at the end of
// that scan into s_autoFrameSavePending and s_lastFullrollPath.
void AdoptFrameSave();
// Starts the "DriverInit" thread (s_initRunning is set by the caller).
void StartDriverInit();

// Handlers of WndProc.
LRESULT OnCreate(HWND window);
LRESULT OnCtlColor(HWND window, UINT message, HDC dc, HWND control, WPARAM wParam, LPARAM lParam);
LRESULT OnCommand(HWND window, int id, int code);
LRESULT OnKeyDown(HWND window, WPARAM key, LPARAM lParam);
LRESULT OnSysKeyDown(HWND window, WPARAM key, LPARAM lParam);
LRESULT OnKeyUp(WPARAM key);
LRESULT OnTimer(UINT_PTR timer);
LRESULT OnDeviceChange(WPARAM eventType);
LRESULT OnCopyData(const COPYDATASTRUCT* data);
LRESULT OnDestroy(HWND window);
// WM_APP+1 to WM_APP+16.
LRESULT OnAppMessage(UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace PakonScan
