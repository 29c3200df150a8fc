// The main window's private messages WM_APP+1 to WM_APP+16: reports of the threads that work off the UI thread.
#include <windows.h>
#include <shellapi.h>
#include <commctrl.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/background_threads.h"
#include "app/capture_mode.h"
#include "app/connection_supervision.h"
#include "app/crash_recovery.h"
#include "app/deverez_registry.h"
#include "app/driver_connection.h"
#include "app/frame_save_notice.h"
#include "app/pakon_scan_state.h"
#include "app/scan_completion.h"
#include "app/scan_preferences.h"
#include "app/ui/main_window_win.h"
#include "app/ui/notes_dialog_win.h"
#include "app/ui/sound_engine.h"
#include "app/ui/ui_bitmaps_win.h"
#include "app/window_messages.h"
#include "app/window_state.h"
#include "app/window_texts.h"
#include "base/console.h"
#include "base/hex_text.h"
#include "base/path_text.h"
#include "imaging/film_color.h"
#include "output/frames_not_saved.h"
#include "output/reprocess.h"
#include "output/save_pipeline.h"
#include "output/scanner_save.h"
#include "scanner/com_bridge.h"
#include "scanner/fault_text.h"
#include "scanner/motor_guard.h"
#include "server/scan_server.h"

namespace PakonScan {
namespace {

using S = ScannerState;

// A scanner save is running whose WM_SAVE_DONE ends with the release of the server's save group. Only a save that
// ran may release it: a refused one saved nothing, and the roll stays in the group. UI thread only.
bool g_scannerSaveStarted = false;

void Fire(Trigger trigger) { s_stateMachine->Fire(trigger); }
bool CanFire(Trigger trigger) { return s_stateMachine->CanFire(trigger); }
bool In(std::initializer_list<S> states) {
  const S state = CurrentState();
  for (S s : states) {
    if (s == state) return true;
  }
  return false;
}

std::string StateText() { return ScannerStateName(CurrentState()); }

void ShowEmulsionWarning() {
  const WindowContext* w = Window();
  if (w == nullptr || w->HEmulsionWarn == nullptr) return;
  if (s_emulsionBitmap == nullptr) s_emulsionBitmap = UiBitmaps::EmulsionWarningBitmap();
  SendMessageA(w->HEmulsionWarn, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(s_emulsionBitmap));
  ShowControl(w->HEmulsionWarn, true);
  if (w->HEmulsionTip != nullptr) SendMessageA(w->HEmulsionTip, TTM_ACTIVATE, TRUE, 0);
  SetControlText(w->HEmulsionMsg, "EMULSION WRONG WAY");
  ShowControl(w->HEmulsionMsg, true);
}

void OnComEvent(int32_t op, int32_t status) {
  const std::string hexStatus = HexCode(static_cast<uint32_t>(status));
  Console::WriteLine("[EVENT] op=" + std::to_string(op) + " status=" + std::to_string(status) + " (" + hexStatus +
                     ") state=" + StateText());
  if (CurrentState() == S::Initializing) {
    Console::WriteLine("[INIT-EVENT] op=" + std::to_string(op) + " (" + ComOpName(op) + ") status=" + hexStatus);
  }
  const auto bits = static_cast<uint32_t>(status);
  if (op == 13) {
    if (status == 1) {
      Console::WriteLine("[EVENT] Scanner disconnected!");
      Fire(Trigger::Disconnected);
      return;
    }
    const std::string text = FaultText::Describe(status);
    Console::WriteLine("[EVENT] Hardware fault: " + hexStatus + " = " + text);
    if ((bits & 0x02081A1Cu) != 0) {
      s_faultText = text;
      s_filmInGuideFault = (bits & 0x02000000u) != 0;
      return;
    }
    SavePipeline::s_tailFirst = (bits & 0x20000000u) != 0;
    SavePipeline::s_emulsionDown = (bits & 0x10000000u) != 0;
    Console::WriteLine(std::string("[EVENT] Orientation: tailFirst=") + BoolText(SavePipeline::s_tailFirst) +
                       " emulsionDown=" + BoolText(SavePipeline::s_emulsionDown));
    if (SavePipeline::s_emulsionDown) ShowEmulsionWarning();
    return;
  }
  if (op == 41) {
    Console::WriteLine("[EVENT] InitializeFailed, resetting to retry...");
    Fire(Trigger::InitFailedEvent);
    return;
  }
  if (op == 20) return;
  if (op == 34 && CurrentState() == S::WarmingUp && (status == 0 || status == 1000)) {
    if (status == 0) {
      Console::WriteLine("[EVENT] Scan operation started");
    } else {
      Console::WriteLine("[EVENT] Warmup done, waiting for film");
      Fire(Trigger::WarmupDone);
    }
    return;
  }
  if (op == 12) {
    if (In({S::WarmingUp, S::WaitingForFilm})) {
      Console::WriteLine("[EVENT] Film data arrived \xE2\x86\x92 scanning");
      Fire(Trigger::FilmDataArrived);
      return;
    }
    if (CurrentState() == S::Ready && s_cooldownTicks > 0) {
      Console::WriteLine("[INIT] HwProgress during cooldown (status=" + hexStatus + "), clearing cooldown early");
      s_cooldownTicks = 0;
      if (const WindowContext* w = Window()) {
        EnableControl(w->HBtnScan, true);
        SetControlText(w->HBtnScan, "Scan (S)");
      }
    }
    if (status != 0 && CurrentState() == S::Ready) {
      Console::WriteLine("[EVENT] Film inserted into guide (status=" + hexStatus + ")");
      Fire(Trigger::FilmInserted);
    } else if (status == 0 && In({S::ReadyFilmBlocked, S::ScanComplete, S::ErrorFilmInGuide})) {
      Console::WriteLine("[EVENT] Film removed, returning to Ready");
      Fire(Trigger::FilmRemoved);
    } else if (status == 0 && CurrentState() == S::Saving) {
      Console::WriteLine("[EVENT] Film removed during save (deferred)");
      s_filmRemovedDuringSave = true;
    }
    return;
  }
  if ((op == 34 || op == 35) && status == 3000) {
    Console::WriteLine("[EVENT] Scan finished (op=" + std::to_string(op) + ", state=" + StateText() + ")");
    if (!In({S::WarmingUp, S::WaitingForFilm, S::Scanning})) return;
    if (!s_faultText.empty()) {
      Fire(s_filmInGuideFault ? Trigger::ScanFinishedFilmFault : Trigger::ScanFinishedFault);
      return;
    }
    const std::shared_ptr<IScannerDriver> driver = s_driver;
    bool failed = false;
    const int32_t count = driver ? driver->GetRollCount(failed) : -1;
    Console::WriteLine("[EVENT] Roll count after scan: " + std::to_string(count));
    if (count <= 0 || failed) {
      Console::WriteLine("[EVENT] Scan finished but no scan data");
      Fire(Trigger::ScanFinishedNoData);
      return;
    }
    Console::WriteLine("[EVENT] Scan success, preparing save group...");
    Fire(Trigger::ScanFinishedClean);
    const std::optional<ComContext> context = driver ? driver->ComContext() : std::nullopt;
    const std::string prepared = ScanServer::PrepareSaveGroup(context);
    SetStatus(prepared);
    const WindowContext* w = Window();
    // The notes editor keeps every character typed; the field shows only those below U+0100.
    const std::string notes = !NotesDialog::s_notes.empty() ? PathToUtf8(std::filesystem::path(NotesDialog::s_notes))
                                                            : ReadWindowText(w ? w->HEditNotes : nullptr);
    SavePipeline::SetNotifyWindow(MainWindow());
    ClearFilmMessage();
    if (driver && driver->Name() == "PakonKernelDriver") {
      const SavePipeline::RunTag scansSave(SaveDoneParam(s_scanRun.load(), false));  // this scan's end
      const std::optional<ScanServer::StripSize> strip = ScanServer::PreparedStripSize();
      if (!strip) {
        // Without the size of this roll the save would fetch it at another roll's size, or none: nothing is saved,
        // and the roll stays in the server (its save group is not released) for the vendor's own software.
        Console::WriteLine("[EVENT] No COM-based save: the save group was not prepared (" + prepared +
                           "); the roll stays in the scanner's server");
        SavePipeline::SetStatus(false, "Save failed: " + prepared);
        return;
      }
      Console::WriteLine("[EVENT] Starting COM-based save...");
      g_scannerSaveStarted =
          SavePipeline::SaveFramesAsync(context, strip->Height, strip->Length, "", "", notes, BackgroundThreads::Start);
    }
  }
}

void OnDriverInitDone(bool ok) {
  AdoptConnectionOutcome();
  s_initRunning = false;
  const bool connecting = In({S::NotStarted, S::Disconnected});
  if (!ok) {
    Console::WriteLine("[INIT] Driver init failed on bg thread");
    if (connecting) Fire(Trigger::InitAttempt);
    Fire(Trigger::InitFailed);
    // The Disconnected entry has just said "Scanner disconnected"; the attempt knows better why.
    ShowConnectionStatus();
    RecordAttemptResult(false);
    return;
  }
  Console::WriteLine("[INIT] Driver init succeeded on bg thread");
  RecordAttemptResult(true);
  MotorGuard::SetDriver(s_driver);
  if (connecting) Fire(Trigger::InitAttempt);
  Fire(Trigger::InitSuccess);
  s_cooldownTicks = 6;
  if (const WindowContext* w = Window()) EnableControl(w->HBtnScan, false);
  Console::WriteLine("[INIT] Post-init cooldown started (3s)");
}

void RestoreStepTexts() {
  const WindowContext* w = Window();
  if (w == nullptr) return;
  SetControlText(w->HStep5, "5. Assembling");
  SetControlText(w->HStep5_1, "5.1 Fullroll RGBI");
  SetControlText(w->HStep5_2, "5.2 Fullroll RGB");
  SetControlText(w->HStep5_3, "5.3 Fullroll positive");
  SetControlText(w->HStep6, "6. Saving separate frames");
  SetControlText(w->HStep6_1, "6.1 Detecting frames");
  SetControlText(w->HStep6_2, "6.2 Negative images");
  SetControlText(w->HStep6_3, "6.3 Positive images");
}

// The film message that a save run's progress texts cover, and the newest of those texts; none between runs. UI
// thread only. When the run ends, the covered message comes back unless something else has been shown since.
struct ProgressCover {
  std::string covered;
  std::string progress;
};
std::optional<ProgressCover> g_progressCover;

void ShowSaveProgressText(const std::string& progress) {
  // One step, so a text the reprocess or capture thread sets meanwhile is either covered or covers the progress.
  const std::string shown = s_filmMessage.Exchange(progress);
  if (!g_progressCover || shown != g_progressCover->progress) g_progressCover = ProgressCover{shown, progress};
  g_progressCover->progress = progress;
  SetFilmMessage(std::nullopt);
}

void UncoverFilmMessage() {
  if (!g_progressCover) return;
  const ProgressCover cover = std::move(*g_progressCover);
  g_progressCover.reset();
  if (s_filmMessage.ReplaceIf(cover.progress, cover.covered)) SetFilmMessage(std::nullopt);
}

void OnSaveProgress(int index, int count) {
  const int remaining = count - index;
  if (const WindowContext* w = Window()) {
    SetControlText(w->HStep6_2, SaveProgressStepText("6.2", index, count));
    if (ScanPreferences::GetSavePositiveFrames()) SetControlText(w->HStep6_3, SaveProgressStepText("6.3", index, count));
  }
  ShowSaveProgressText("Saving " + std::to_string(remaining) + " remaining");
  SoundEngine::PlayCountdownTick(remaining, count);
  ShowThumbnail(SavePipeline::s_thumbnails.Acquire());
  Console::WriteLine("[SAVE] Progress: frame " + std::to_string(index + 1) + "/" + std::to_string(count));
}

// Full rolls whose automatic frame save waits for the save run in progress, oldest first. UI thread only. One run
// at a time may save frames, and the operator may scan the next roll while the last one's frames are saved: its
// frame save then waits here instead of being refused and lost.
std::deque<std::string> g_frameSavesWaiting;

// WM_AUTO_SAVE_FRAMES for s_lastFullrollPath is on its way. UI thread only.
bool g_autoSavePosted = false;

// The rolls that the start-up check found unsaved, for Shift+R, and the run of Shift+R on the first of them (0:
// none). UI thread only.
FrameSaveNotice g_notice;
intptr_t g_noticedRun = 0;
std::string g_noticedFolder;

// Shows the notice of the first unsaved roll (or none): in the film message where it showed the last notice or
// nothing, and as the film message whenever the message is emptied. Logs the status line when there is one.
void ShowFrameSaveNotice(const std::string& shownBefore) {
  const std::string message = g_notice.FilmMessage();
  SetIdleFilmMessage(message);
  // The emulsion warning lies over the film message; until a scan first hides it, the empty warning paints over
  // whatever the film message says.
  const WindowContext* w = Window();
  if (!message.empty() && w != nullptr && ReadWindowText(w->HEmulsionMsg).empty()) ShowControl(w->HEmulsionMsg, false);
  if (s_filmMessage.ReplaceIf(shownBefore, message)) SetFilmMessage(std::nullopt);
  if (const std::string status = g_notice.StatusText(); !status.empty()) SetStatus(status);
}

// A run ended in the roll folder: when it saved the roll's frames (the run removed the folder's note of unsaved
// frames, which it does only when it has finished), the roll's notice goes too.
void ForgetSavedRoll(const std::string& rollFolder) {
  if (SavePipeline::FramesNotSaved(PathFromUtf8(rollFolder))) return;
  const std::string before = g_notice.FilmMessage();
  if (g_notice.Remove(rollFolder)) ShowFrameSaveNotice(before);
}

// The end of Shift+R's run on a named roll: the roll leaves the notice, saved or not. When its frames are still not
// saved (the note is still in its folder), the roll is not named again until the next start: a roll that cannot be
// saved must not keep Shift+R from every other roll.
void EndNoticedRun(intptr_t run) {
  if (g_noticedRun == 0 || run != g_noticedRun) return;
  g_noticedRun = 0;
  if (SavePipeline::FramesNotSaved(PathFromUtf8(g_noticedFolder))) {
    Console::WriteLine("[REPROCESS] Saving the frames of " + g_noticedFolder +
                       " failed; the next start names the roll again, Shift+R goes on to the next");
  }
  const std::string before = g_notice.FilmMessage();
  if (g_notice.Remove(g_noticedFolder)) ShowFrameSaveNotice(before);
}

// A run's end touches the scan in progress only when it names that scan: the automatic frame save of the last
// roll, a reprocess or a refused request that ends during a later scan must neither end nor cancel it.
void OnSaveDone(bool ok, intptr_t param) {
  const bool endsScan = (param & kSaveDoneEndsScan) != 0;
  const intptr_t run = SaveDoneRun(param);
  const bool scansOwn = run != 0 && run == s_scanRun.load();
  const std::string text = SavePipeline::StatusText();
  Console::WriteLine(std::string("[SAVE] Done: success=") + BoolText(ok) + " msg=" + text);
  UncoverFilmMessage();
  if (endsScan && run != s_scanRun.load()) {
    // The end of an earlier scan that came after a later S (the replay stopping after a countdown time-out): it
    // must neither end nor cancel the scan in progress. A frame save it left still follows.
    Console::WriteLine("[SAVE] End of an earlier scan (run " + std::to_string(run) + ", the current scan is run " +
                       std::to_string(s_scanRun.load()) + ") dropped");
    AdoptFrameSave();
    if (s_autoFrameSavePending) {
      s_autoFrameSavePending = false;
      g_autoSavePosted = true;
      PostMessageA(MainWindow(), WM_AUTO_SAVE_FRAMES, 0, 0);
    }
    return;
  }
  if (!endsScan) {
    if (const std::optional<std::string> folder = SavePipeline::LastRollDirectory()) ForgetSavedRoll(*folder);
    EndNoticedRun(run);
  }
  if (ok && !s_captureMode && !endsScan) {
    if (const std::optional<std::string> folder = SavePipeline::LastRollDirectory()) {
      const auto code = reinterpret_cast<intptr_t>(
          ShellExecuteW(MainWindow(), L"open", PathFromUtf8(*folder).wstring().c_str(), nullptr, nullptr,
                        SW_SHOWNORMAL));
      // Values up to 32 are the shell's error codes.
      Console::WriteLine(code > 32 ? "[SAVE] Roll folder opened: " + *folder
                                   : "[SAVE] Roll folder not opened (error " + std::to_string(code) + "): " + *folder);
    }
  }
  // The run that ended frees the pipeline for a frame save that waited for it.
  if (!g_frameSavesWaiting.empty()) PostMessageA(MainWindow(), WM_AUTO_SAVE_FRAMES, kWaitingFrameSaves, 0);
  if (!scansOwn && In({S::WarmingUp, S::WaitingForFilm, S::Scanning, S::Saving})) {
    // The scan's status, steps, thumbnail and the vendor server's save group stay the scan's.
    Console::WriteLine("[SAVE] That run was not the scan's; the scan goes on");
    return;
  }
  ShowThumbnail(SavePipeline::s_thumbnails.Reset());
  const std::shared_ptr<IScannerDriver> driver = s_driver;
  if (driver && (g_scannerSaveStarted || !driver->ComContext())) {
    const int32_t rc = ComBridge::ReleaseSaveGroup(driver->ComContext());
    Console::WriteLine("[SAVE] ReleaseSaveGroup -> " + HexCode(static_cast<uint32_t>(rc)));
  } else if (driver) {
    Console::WriteLine("[SAVE] Save group kept: no scanner save ran");
  }
  g_scannerSaveStarted = false;
  SetStatus(text);
  SetSaveStatus("");
  RestoreStepTexts();
  if (scansOwn && CurrentState() == S::Saving) {
    Fire(Trigger::SaveDone);
    if (s_captureMode) CaptureMode::OnSaveDone(s_timestampWriter.get());
  } else if (scansOwn && In({S::WarmingUp, S::WaitingForFilm, S::Scanning})) {
    Fire(Trigger::CancelPressed);
  }
  if (endsScan) AdoptFrameSave();
  if (s_autoFrameSavePending) {
    s_autoFrameSavePending = false;
    g_autoSavePosted = true;
    PostMessageA(MainWindow(), WM_AUTO_SAVE_FRAMES, 0, 0);
  }
}

void OnWarmupDone(uint32_t number) {
  Console::WriteLine("[SCAN] LED warmup done, starting motor + ring buffer");
  if (number != s_warmupNumber) {
    Console::WriteLine("[SCAN] Warm-up " + std::to_string(number) + " was cancelled or superseded; nothing started");
    return;
  }
  if (CurrentState() == S::WarmingUp) Fire(Trigger::WarmupDone);
  // A cancel during the warm-up has already dropped the request; whatever is still pending starts now, whatever
  // the state.
  if (!s_pendingScan) return;
  const ScanRequest request = *s_pendingScan;
  s_pendingScan.reset();
  const std::shared_ptr<IScannerDriver> driver = s_driver;
  if (!driver) return;
  Console::WriteLine("[SCAN] StartScan(2, " + FilmColorText(static_cast<FilmColor>(request.FilmColor)) + ", " +
                     HexValue(static_cast<uint32_t>(request.ControlFlags)) + ")...");
  try {
    driver->StartScan(request);
  } catch (const std::exception& error) {
    // The driver has stopped what it had started: back to Ready, with the reason in the status line.
    Console::WriteLine(std::string("[SCAN] StartScan failed: ") + error.what());
    if (CanFire(Trigger::CancelPressed)) Fire(Trigger::CancelPressed);
    SetStatus(std::string("Scan failed: ") + error.what());
  }
}

void OnCountdownTimeout() {
  Console::WriteLine("[SCAN] Countdown timeout \xE2\x80\x94 no film detected, stopping scan");
  CompleteStreamingWriters();
  if (const std::shared_ptr<IScannerDriver> driver = s_driver) driver->StopScan();
  SetStatus("No film detected - scan cancelled");
  if (CanFire(Trigger::ScanTimeout)) Fire(Trigger::ScanTimeout);
}

void StartWaitingFrameSave() {
  if (g_frameSavesWaiting.empty()) return;
  // Taken here and handed to the run's thread: from this moment a Shift+R finds the slot taken, so the frame save
  // can no longer be refused once it has left the queue.
  std::optional<SavePipeline::RunGuard> slot = SavePipeline::RunGuard::TryAcquire();
  if (!slot) {
    Console::WriteLine("[AUTO] Another save is still running; the frame save of " + g_frameSavesWaiting.front() +
                       " follows it");
    return;
  }
  const std::string path = g_frameSavesWaiting.front();
  g_frameSavesWaiting.pop_front();
  Console::WriteLine("[AUTO] Starting frame detection + save from " + path);
  SetStep(9);
  SavePipeline::SetNotifyWindow(MainWindow());
  try {
    StartAutoReprocess(path, std::move(*slot));
  } catch (const std::exception& error) {
    // No thread: the frame save waits again, for the next run's end.
    g_frameSavesWaiting.push_front(path);
    Console::WriteLine(std::string("[AUTO] Frame save not started: ") + error.what());
  }
}

// wParam 0: the frame save of the scan that just ended (s_lastFullrollPath); kWaitingFrameSaves: only those that
// waited.
void OnAutoSaveFrames(WPARAM which) {
  if (which == kWaitingFrameSaves) return StartWaitingFrameSave();
  g_autoSavePosted = false;
  const std::optional<std::string> path = std::move(s_lastFullrollPath);
  s_lastFullrollPath.reset();
  std::error_code error;
  if (!path || !std::filesystem::is_regular_file(PathFromUtf8(*path), error)) {
    Console::WriteLine("[AUTO] No fullroll TIFF to reprocess: " + path.value_or(""));
    return;
  }
  g_frameSavesWaiting.push_back(*path);
  StartWaitingFrameSave();
}

void OnRecoveryDone() {
  s_recoveryStatus.reset();
  UpdateWindowTitle();
  Console::WriteLine("[RECOVERY] Crash recovery complete");
  g_notice.Set(UnfinishedFrameSaveFolders());
  ShowFrameSaveNotice("");
  // Whatever else the recovery has to tell goes to the status line as it did.
  if (const std::string found = RecoveryNotice(); g_notice.Count() == 0 && !found.empty()) SetStatus(found);
  // The recovery held the run slot while it looked at each folder: a frame save may have waited for it.
  StartWaitingFrameSave();
}

}  // namespace

std::optional<FrameSaveNotice::Press> NoticedRoll(intptr_t run) {
  const std::string before = g_notice.FilmMessage();
  std::optional<FrameSaveNotice::Press> press = g_notice.NextPress();
  // A roll dropped because nothing can be saved from it is no longer named.
  if (g_notice.FilmMessage() != before) ShowFrameSaveNotice(before);
  if (press && press->fullroll) {
    g_noticedRun = run;
    g_noticedFolder = PathToUtf8(PathFromUtf8(*press->fullroll).parent_path());
  }
  return press;
}

void NoteFrameSavesNotStarted() {
  std::vector<std::string> rolls(g_frameSavesWaiting.begin(), g_frameSavesWaiting.end());
  g_frameSavesWaiting.clear();
  // The frame save of a scan whose end arrived but was not yet queued, or whose end is still in the queue.
  if (g_autoSavePosted && s_lastFullrollPath) rolls.push_back(*s_lastFullrollPath);
  g_autoSavePosted = false;
  AdoptFrameSave();
  if (s_autoFrameSavePending && s_lastFullrollPath) rolls.push_back(*s_lastFullrollPath);
  s_autoFrameSavePending = false;
  s_lastFullrollPath.reset();
  for (const std::string& roll : rolls) {
    Console::WriteLine("[AUTO] Frame save of " + roll + " not started: the program is closing; the next start names "
                       "its roll");
    SavePipeline::MarkFramesNotSaved(PathToUtf8(PathFromUtf8(roll).parent_path()));
  }
}

LRESULT OnAppMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COM_EVENT: OnComEvent(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam)); break;
    case WM_DRIVER_INIT_DONE: OnDriverInitDone(wParam != 0); break;
    case WM_SAVE_PROGRESS: OnSaveProgress(static_cast<int>(wParam), static_cast<int>(lParam)); break;
    case WM_SAVE_DONE: OnSaveDone(wParam != 0, static_cast<intptr_t>(lParam)); break;
    case WM_DETECT_PROGRESS:
      if (const WindowContext* w = Window()) {
        SetControlText(w->HStep6_1, wParam == 0 ? std::string("   6.1 Detecting frames...")
                                                : "   6.1 Detected " + std::to_string(lParam) + " frames");
      }
      SetStep(wParam == 0 ? 10 : 11);
      break;
    case WM_FILM_REMOVED_DEFERRED:
      if (CurrentState() == S::ScanComplete) {
        Console::WriteLine("[SM] Deferred film removal \xE2\x86\x92 Ready");
        Fire(Trigger::FilmRemoved);
      }
      break;
    case WM_DISCOVERY_RESULT:
      AdoptConnectionOutcome();
      ShowDriverHelp();
      break;
    case WM_WARMUP_DONE: OnWarmupDone(static_cast<uint32_t>(wParam)); break;
    case WM_FILM_ENDED:
      Console::WriteLine("[SCAN] WM_FILM_ENDED: transitioning to Saving, eject on driver thread");
      if (CurrentState() == S::Scanning) Fire(Trigger::ScanFinishedClean);
      if (const std::shared_ptr<IScannerDriver> driver = s_driver) driver->Eject();
      break;
    case WM_THUMB_READY:
      if (Window() != nullptr) ShowThumbnail(s_scanThumbs.Acquire());
      break;
    case WM_COUNTDOWN_TIMEOUT: OnCountdownTimeout(); break;
    case WM_RECOVERY_PROGRESS: {
      const int64_t total = static_cast<int64_t>(lParam);
      const int64_t percent = total > 0 ? static_cast<int64_t>(wParam) * 100 / total : 0;
      s_recoveryStatus = "Recovering Last Scan " + std::to_string(percent) + "%";
      UpdateWindowTitle();
      break;
    }
    case WM_RECOVERY_DONE: OnRecoveryDone(); break;
    case WM_FULLROLL_DONE: SetStep(9); break;
    case WM_FULLROLL_STEP:
      SetStep(6 + static_cast<int>(wParam));
      ClearFilmMessage();
      break;
    case WM_AUTO_SAVE_FRAMES: OnAutoSaveFrames(wParam); break;
    case WM_FILM_DATA_ARRIVED:
      if (In({S::WaitingForFilm, S::WarmingUp})) Fire(Trigger::FilmDataArrived);
      break;
    case WM_FILM_MESSAGE_CHANGED:
      if (const WindowContext* w = Window()) SetControlText(w->HFilmMsg, s_filmMessage.Get());
      break;
    default: break;
  }
  return 0;
}

}  // namespace PakonScan
