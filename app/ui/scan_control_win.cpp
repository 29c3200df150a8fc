// The operator's scan commands: Scan, Cancel (scan and save), Reset Alarms and the reprocess of the newest roll,
// with the threads they start ("LedWarmup", the reprocess thread, "AutoReprocess").
#include "app/background_threads.h"
#include "app/capture_mode.h"
#include "app/pakon_scan_state.h"
#include "app/ui/main_window_win.h"
#include "app/ui/sound_engine.h"
#include "app/window_messages.h"
#include "app/window_state.h"
#include "base/console.h"
#include "base/hex_text.h"
#include "base/path_text.h"
#include "imaging/film_color.h"
#include "output/reprocess.h"
#include "output/save_pipeline.h"
#include "scanner/ccd_pipeline.h"
#include "server/scan_server.h"

namespace PakonScan {
namespace {

void ForgetScannerTroubles() {
  s_faultText.clear();
  s_filmInGuideFault = false;
  SavePipeline::s_tailFirst = false;
  SavePipeline::s_emulsionDown = false;
  if (const WindowContext* w = Window()) {
    ShowControl(w->HEmulsionWarn, false);
    ShowControl(w->HEmulsionMsg, false);
  }
}

int CheckedExperiment() {
  const WindowContext* w = Window();
  if (w == nullptr) return 0;
  if (IsChecked(w->HRadioExp2)) return 1;
  if (IsChecked(w->HRadioExp3)) return 2;
  if (IsChecked(w->HRadioExp4)) return 3;
  return 0;
}

// The run slot taken on the UI thread, travelling into the run's thread (a std::function must be copyable).
using SharedSlot = std::shared_ptr<std::optional<SavePipeline::RunGuard>>;

// One reprocess or automatic frame save of the full roll at `path`, in the slot the UI thread took for it: the
// pipeline's result or its error always ends in WM_SAVE_DONE.
void RunReprocess(intptr_t run, const SharedSlot& slot, const std::string& path,
                  const SavePipeline::ProgressCallback& status, const char* tag, const char* errorPrefix,
                  bool logResult) {
  const SavePipeline::RunTag own(SaveDoneParam(run, false));
  try {
    std::optional<SavePipeline::RunGuard> held = std::move(*slot);
    slot->reset();
    // The run itself notes the roll's frames as not saved until it has finished them (frames_not_saved.h).
    const SaveResult result = SavePipeline::Reprocess(std::move(*held), status, "", "", "", path);
    if (logResult) Console::WriteLine(std::string(tag) + " Frame save: " + result.Message);
    SavePipeline::SetStatus(result.Success, result.Message);
  } catch (const std::exception& error) {
    Console::WriteLine(std::string(tag) + " Exception: " + error.what());
    SavePipeline::SetStatus(false, errorPrefix + std::string(error.what()));
  }
}

}  // namespace

void DoScan() {
  const std::shared_ptr<IScannerDriver> driver = s_driver;
  if (!driver) {
    SetStatus("IScanPictures not available");
    return;
  }
  if (s_cooldownTicks > 0) {
    SetStatus("Scanner still warming up, please wait...");
    return;
  }
  // A COM scan ends in the scanner save, which needs the run slot: while a reprocess holds it, the roll would be
  // scanned only to stay unsaved in the server.
  if (driver->Name() == "PakonKernelDriver" && !SavePipeline::RunGuard::TryAcquire().has_value()) {
    Console::WriteLine("[SCAN] Busy, scan refused (a save is running)");
    SetStatus(SavePipeline::kBusyText);
    return;
  }
  if (s_ccdExperiments) CcdPipeline::SetExperiment(CheckedExperiment());
  ForgetScannerTroubles();
  const int32_t code = driver->GetAndClearLastError();
  Console::WriteLine("[SCAN] GetAndClearLastError -> " + HexCode(static_cast<uint32_t>(code)));
  const ScanRequest request = ScanRequest::ForFilm(s_filmColor);
  if (s_captureMode) CaptureMode::OnScanStarting(reinterpret_cast<uintptr_t>(MainWindow()), s_timestampWriter.get());
  // Published atomically: the recorder reads the scan's cancellation on the capture thread.
  std::atomic_store(&s_scanCancel, std::make_shared<std::atomic<bool>>(false));
  s_scanRun = NewSaveRun();
  s_stateMachine->Fire(Trigger::ScanPressed);
  ScanServer::EnableIrChannel();
  if (driver->Name() == "UserModeDriver") {
    s_pendingScan = request;
    // A warm-up cancelled or superseded (S, Esc, S) still ends with its message, which must not start this scan.
    const uint32_t number = ++s_warmupNumber;
    Console::WriteLine("[SCAN] Starting LED warmup (background)...");
    BackgroundThreads::Start("LedWarmup", [driver, number] {
      driver->Calibrate();
      PostMessageA(MainWindow(), WM_WARMUP_DONE, number, 0);
    });
    return;
  }
  const std::string film = FilmColorText(static_cast<FilmColor>(request.FilmColor));
  Console::WriteLine("[SCAN] StartScan(2, " + film + ", " + HexValue(static_cast<uint32_t>(request.ControlFlags)) +
                     ") [filmColor=" + film + "]...");
  driver->StartScan(request);
}

void CancelScan() {
  const std::shared_ptr<IScannerDriver> driver = s_driver;
  if (!driver) return;
  SoundEngine::PlayTrigger(Trigger::CancelPressed);
  Console::WriteLine("[SCAN] Cancel requested, stopping scan");
  if (s_scanCancel) *s_scanCancel = true;
  driver->StopScan();
  SetStatus("Cancelling...");
  // During the LED warm-up no scan runs yet whose end could bring the state back: the request is dropped here.
  if (s_pendingScan && CurrentState() == ScannerState::WarmingUp) {
    s_pendingScan.reset();
    s_stateMachine->Fire(Trigger::CancelPressed);
  }
}

void CancelSave() {
  Console::WriteLine("[SAVE] Cancel requested by user");
  SavePipeline::s_cancelRequested = 1;
  SetStatus("Cancelling save...");
}

void ResetAlarms() {
  const std::shared_ptr<IScannerDriver> driver = s_driver;
  const int32_t code = driver ? driver->GetAndClearLastError() : -1;
  Console::WriteLine("[RESET] GetAndClearLastError -> " + HexCode(static_cast<uint32_t>(code)));
  ForgetScannerTroubles();
  if (s_stateMachine && s_stateMachine->CanFire(Trigger::AlarmReset)) s_stateMachine->Fire(Trigger::AlarmReset);
}

void DoReprocessFromTiff() {
  const ScannerState state = CurrentState();
  if (state == ScannerState::WarmingUp || state == ScannerState::WaitingForFilm || state == ScannerState::Scanning ||
      state == ScannerState::Saving) {
    Console::WriteLine("[REPROCESS] Busy, ignoring Shift+R");
    return;
  }
  // Only one save may classify frames at a time. The slot is taken here and handed to the run's thread: a second
  // Shift+R, or a frame save that waited, finds it taken from this moment on, not only once the thread runs.
  std::optional<SavePipeline::RunGuard> slot = SavePipeline::RunGuard::TryAcquire();
  if (!slot) {
    Console::WriteLine("[REPROCESS] Busy, ignoring Shift+R (a save is running)");
    SetStatus(SavePipeline::kBusyText);
    return;
  }
  // The roll the window names as unsaved comes first, and only it; with none named, the newest roll, chosen here so
  // the run takes the roll that was looked up.
  const intptr_t run = NewSaveRun();
  std::optional<std::string> roll;
  if (const std::optional<FrameSaveNotice::Press> named = NoticedRoll(run)) {
    if (!named->fullroll) {
      const std::string folder = PathToUtf8(PathFromUtf8(named->rollFolder).filename());
      SetStatus("Nothing can be saved from " + folder + " - see the log");
      return;
    }
    roll = named->fullroll;
    Console::WriteLine("[REPROCESS] Saving the frames of the roll whose frame save did not finish: " + *roll);
  } else {
    roll = SavePipeline::FindLatestFullroll();
  }
  if (!roll) {
    SetFilmMessage(std::string("No fullroll TIFF found"));
    Console::WriteLine("[REPROCESS] No fullroll TIFF found in output directory");
    return;
  }
  SetFilmMessage(std::string("Reprocessing..."));
  SetStatus("Reprocessing from TIFF...");
  SavePipeline::SetNotifyWindow(MainWindow());
  auto held = std::make_shared<std::optional<SavePipeline::RunGuard>>(std::move(slot));
  try {
    BackgroundThreads::Start("", [run, held, path = *roll] {
      RunReprocess(run, held, path, [](const std::string& text) { SetFilmMessage(text); }, "[REPROCESS]",
                   "Reprocess error: ", false);
    });
  } catch (const std::exception& error) {
    held->reset();
    Console::WriteLine(std::string("[REPROCESS] Not started: ") + error.what());
    SetStatus(std::string("Reprocess error: ") + error.what());
  }
}

void StartAutoReprocess(const std::string& fullrollPath, SavePipeline::RunGuard slot) {
  auto held = std::make_shared<std::optional<SavePipeline::RunGuard>>(std::move(slot));
  BackgroundThreads::Start("AutoReprocess", [fullrollPath, held, run = NewSaveRun()] {
    RunReprocess(run, held, fullrollPath, [](const std::string& text) { Console::WriteLine("[AUTO] " + text); },
                 "[AUTO]", "Frame save error: ", true);
  });
}

}  // namespace PakonScan
