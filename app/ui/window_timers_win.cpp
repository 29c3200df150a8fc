// The main window's timers, USB device arrivals, the single-instance message, shutdown, the "DriverInit" thread
// and the dialog watcher.
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <thread>

#include "app/background_threads.h"
#include "app/capture_mode.h"
#include "app/connection_supervision.h"
#include "app/driver_connection.h"
#include "app/pakon_scan.h"
#include "app/pakon_scan_state.h"
#include "app/single_instance.h"
#include "app/ui/film_strip_animation_win.h"
#include "app/ui/main_window_win.h"
#include "app/ui/sound_engine.h"
#include "app/ui/ui_bitmaps_win.h"
#include "app/window_messages.h"
#include "app/window_state.h"
#include "base/build_timestamp.h"
#include "base/console.h"
#include "base/hex_text.h"
#include "output/save_pipeline.h"
#include "scanner/com_bridge.h"
#include "scanner/motor_guard.h"

namespace PakonScan {
namespace {

bool IsFromReadyOn(ScannerState state) {
  return state != ScannerState::NotStarted && state != ScannerState::Disconnected &&
         state != ScannerState::Initializing;
}

void SupervisionTick() {
  if (s_discoveryTest) {
    if (++s_testTicks >= 20) {
      s_testScenario = (s_testScenario + 1) % 4;
      s_testTicks = 0;
      SimulateDiscoveryScenario();
    }
  } else if (CountRetryTick(CurrentState())) {
    StartDriverInit();
  }

  if (const WindowContext* w = Window()) {
    if (!s_filmMessage.Get().empty()) InvalidateRect(w->HFilmMsg, nullptr, TRUE);
    InvalidateRect(w->HEmulsionMsg, nullptr, TRUE);
  }

  const std::shared_ptr<IScannerDriver> driver = s_driver;
  if (driver && IsFromReadyOn(CurrentState())) {
    bool failed = false;
    const int32_t count = driver->GetRollCount(failed);
    if (!failed) {
      s_probeFailures = 0;
      if (count >= 0) s_lastRollCount = count;
    } else if (++s_probeFailures >= 6) {
      Console::WriteLine("[COM] Scanner appears disconnected, resetting...");
      s_stateMachine->Fire(Trigger::Disconnected);
    }
  }

  if (CurrentState() == ScannerState::ScanComplete && ++s_scanCompleteTicks >= 60) {
    Console::WriteLine("[TIMEOUT] ScanComplete timeout, auto-firing FilmRemoved");
    s_stateMachine->Fire(Trigger::FilmRemoved);
  }

  if (const std::optional<CooldownStep> step = CountCooldownTick()) {
    if (const WindowContext* w = Window()) {
      if (step->finished) EnableControl(w->HBtnScan, true);
      SetControlText(w->HBtnScan, step->buttonText);
    }
  }
  MotorGuard::Watchdog();
}

void PulseTick() {
  ++s_pulseTick;
  const WindowContext* w = Window();
  if (!s_connected && w != nullptr && w->HConnStatus != nullptr) {
    const int64_t color = ColorPulse(RGB(0, 0, 0), RGB(255, 0, 0), s_pulseTick, 20);
    if (color != s_lastConnColor) {
      s_lastConnColor = color;
      InvalidateRect(w->HConnStatus, nullptr, TRUE);
    }
  }
  FilmStripAnimation::Tick(MotorGuard::Direction(), MotorGuard::Fast() ? 40 : 20, s_scanning);
}

}  // namespace

LRESULT OnTimer(UINT_PTR timer) {
  if (timer == kSupervisionTimer) SupervisionTick();
  if (timer == kPulseTimer) PulseTick();
  return 0;
}

void StartDriverInit() {
  s_noDriverStatus.clear();
  BackgroundThreads::Start("DriverInit", [] {
    bool attached = false;
    try {
      attached = ConnectScanner().Driver != nullptr;
    } catch (const std::exception& error) {
      // The window must hear of every attempt, or the back-off would wait for it forever.
      Console::WriteLine(std::string("[INIT] Driver init error: ") + error.what());
    }
    PostMessageA(MainWindow(), WM_DRIVER_INIT_DONE, attached ? 1 : 0, 0);
  });
}

LRESULT OnDeviceChange(WPARAM eventType) {
  Console::WriteLine("[USB] WM_DEVICECHANGE eventType=" + HexValue(eventType));
  if (eventType == 0x8000) {  // DBT_DEVICEARRIVAL
    Console::WriteLine("[USB] Device arrival detected -- resetting backoff to 5s");
    ResetBackoff();
  }
  return 0;
}

LRESULT OnCopyData(const COPYDATASTRUCT* data) {
  if (data == nullptr || data->dwData != SingleInstance::kTag) return SingleInstance::kNotRecognised;
  const int64_t incoming = SingleInstance::ParseStamp(static_cast<const char*>(data->lpData), data->cbData);
  const int64_t own = BuildTimestamp();
  Console::WriteLine("[VERSION CHECK] incoming=" + std::to_string(incoming) + ", ours=" + std::to_string(own));
  if (SingleInstance::Reply(own, incoming) == SingleInstance::kCurrentStays) {
    Console::WriteLine("[VERSION CHECK] We are current or newer, staying.");
    SetForegroundWindow(MainWindow());
    return SingleInstance::kCurrentStays;
  }
  Console::WriteLine("[VERSION CHECK] Newer version detected, exiting...");
  PostMessageA(MainWindow(), WM_CLOSE, 0, 0);
  return SingleInstance::kOlderClosing;
}

LRESULT OnDestroy(HWND window) {
  KillTimer(window, kSupervisionTimer);
  KillTimer(window, kPulseTimer);
  SoundEngine::Shutdown();
  CaptureMode::Finish(s_timestampWriter.get());
  // A scan cut short by closing the window is finished on disk but reported as cancelled: its files are not
  // offered as a whole roll and no frame save follows.
  if (s_scanCancel) *s_scanCancel = true;
  // The scanner save reads the roll through the driver's connection: closed under it, the windows still to fetch
  // would be refused and the full roll written partly black. So it is told to stop at the next window and waited
  // for first. Closing the connection waits for a window in progress, so a save still running at the end of the
  // bound keeps the connection until the process ends.
  SavePipeline::s_exiting = 1;
  SavePipeline::s_cancelRequested = 1;
  if (!BackgroundThreads::WaitFor("SaveWorker", ExitBoundLeft())) {
    Console::WriteLine("[EXIT] Scanner save still running: the scanner connection stays open until the process ends");
  } else if (std::shared_ptr<IScannerDriver> driver = std::move(s_driver)) {
    MotorGuard::SetDriver(nullptr);
    driver->Close();
  }
  // An attempt that connected after the window stopped listening for it: its driver is closed all the same.
  if (std::optional<ConnectionOutcome> late = TakeConnectionOutcome(); late && late->driver) late->driver->Close();
  // Last, once no scan can end any more: frame saves that never started are noted in their roll folders.
  NoteFrameSavesNotStarted();
  CoUninitialize();
  PostQuitMessage(0);
  return 0;
}

void StartDialogWatcher() {
  ComBridge::DialogDismissed = 0;
  s_watcherRunning = 1;
  BackgroundThreads::Start("", DialogWatcherProc);
}

void DialogWatcherProc() {
  while (s_watcherRunning == 1) {
    if (s_watcherHold != 1) {
      HWND dialog = nullptr;
      while ((dialog = FindWindowExA(nullptr, dialog, "#32770", nullptr)) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(dialog, &process);
        if (process != s_processId || dialog == MainWindow()) continue;
        Console::WriteLine("[WATCHER] Dismissing dialog: \u201C" + ReadWindowText(dialog) + "\u201D");
        ComBridge::DialogDismissed = 1;
        PostMessageA(dialog, WM_CLOSE, 0, 0);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace PakonScan
