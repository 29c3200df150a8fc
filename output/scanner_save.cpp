#include "output/scanner_save.h"

#include <exception>
#include <filesystem>
#include <memory>

#include "base/file.h"
#include "base/path_text.h"
#include "imaging/film_color.h"
#include "imaging/streaming_correction.h"
#include "output/frame_output.h"
#include "output/frame_save.h"
#include "output/frames_not_saved.h"
#include "output/run_record.h"
#include "output/save_pipeline.h"
#include "output/server_full_roll.h"

namespace SavePipeline {

SaveResult RunSave(const std::optional<ComContext>& context, int32_t stripHeight, int32_t stripLength,
                   const std::string& film, const std::string& iso, const std::string& notes) {
  if (!context || *context == ComContext{}) return SaveResult{false, "No COM context"};
  RunRecord run = CaptureRunSettings();
  run.tailFirst = run.scannerTailFirst;
  run.emulsionDown = run.scannerEmulsionDown;
  run.tailFirstSource = "scanner";
  run.film = film;
  run.iso = iso;
  run.notes = notes;
  CreateOutputDirectory(run.outputDirectory);
  ResetSaveLog(run.outputDirectory);
  const RunSaveLog saveLog(run.outputDirectory);
  Log("[SAVE] Strip " + std::to_string(stripLength) + "x" + std::to_string(stripHeight) +
      ", running frame detection...");

  run.rollTimestamp = RollTimestamp();
  StoreRollTimestamp(run.rollTimestamp);
  run.rollDir = PrepareOutputDirs(run.outputDirectory, run.rollTimestamp);
  StoreLastRollDirectory(run.rollDir);

  const std::string fullRollPath = run.rollDir + "fullroll-" + run.rollTimestamp + ".tif";
  int64_t stored = 0;
  try {
    stored = WriteFullRollTiff(context, stripHeight, stripLength, fullRollPath, notes, film, iso);
  } catch (const std::exception& error) {
    Log(std::string("[SAVE] Full roll TIFF failed: ") + error.what());
    return SaveResult{false, std::string("Full roll TIFF failed: ") + error.what()};
  }
  // A window the server did not give stays black: frames cut across it would be files that look whole but are
  // black. The full roll stays as the record of what the server answered (a reprocess can still cut it).
  const int64_t windows = ServerWindowCount(stripLength);
  if (stored == 0 && windows > 0) {
    Log("[SAVE] No window of the roll came from the scanner; no frames saved");
    return SaveResult{false, kNoPictureText};
  }
  if (stored < windows) {
    const std::string missing = std::to_string(windows - stored) + " of " + std::to_string(windows);
    Log("[SAVE] " + missing + " windows of the roll did not come from the scanner; no frames saved");
    return SaveResult{false, "No frames saved: the scanner refused " + missing +
                                 " windows of the roll (black in the full roll TIFF)"};
  }
  // The roll is whole on disk: whatever ends the program from here on (the positive takes a while), the next start
  // names the roll until its frames are saved.
  MarkFramesNotSaved(run.rollDir);

  if (run.saveFullrollPositive) {
    const std::string correctedPath = run.rollDir + "fullroll-" + run.rollTimestamp + "-corrected.tif";
    // Written under the partial name and renamed once whole: the program's end on the way leaves no positive of a
    // few rows under the final name.
    const std::string partialPath = correctedPath + kPartialFileSuffix;
    Log("[SAVE] Correcting fullroll positive: " + std::to_string(stripLength) + "x" + std::to_string(stripHeight));
    bool whole = false;
    try {
      whole = ColorCorrection::CorrectFromFileStreaming(fullRollPath, partialPath, stripLength, stripHeight, 3,
                                                        run.filmColor);
      if (whole) {
        MoveFileReplacing(partialPath, correctedPath);
        Log("[SAVE] Fullroll positive saved: " + correctedPath);
      } else {
        Log("[SAVE] Fullroll positive correction produced no output");
      }
    } catch (const std::exception& error) {
      Log(std::string("[SAVE] Fullroll positive failed: ") + error.what());
    }
    if (!whole) {
      std::error_code ignored;
      std::filesystem::remove(PathFromUtf8(partialPath), ignored);
    }
  }

  return SaveFramesFromTiff(fullRollPath, run, nullptr);
}

bool SaveFramesAsync(const std::optional<ComContext>& context, int32_t stripHeight, int32_t stripLength,
                     const std::string& film, const std::string& iso, const std::string& notes,
                     const ThreadStarter& start) {
  std::optional<RunGuard> run = RunGuard::TryAcquire();
  if (!run) {
    Log(std::string("[SAVE] ") + kBusyText);
    SetStatus(false, kBusyText);
    return false;
  }
  s_cancelRequested.store(0);
  // The slot travels with the body; a std::function must be copyable, so it is held through a shared pointer.
  auto slot = std::make_shared<std::optional<RunGuard>>(std::move(run));
  const auto body = [slot, tag = RunTag::Current(), context, stripHeight, stripLength, film, iso, notes] {
    const RunTag own(tag);  // the asker's: the window knows the save by it
    try {
      const SaveResult result = RunSave(context, stripHeight, stripLength, film, iso, notes);
      // The run is over when its end is reported: the slot is free for whatever the window starts next.
      slot->reset();
      SetStatus(result.Success, result.Message);
    } catch (const std::exception& error) {
      slot->reset();
      Log(std::string("[SAVE] Unhandled exception: ") + error.what());
      SetStatus(false, std::string("Save failed: ") + error.what());
    } catch (...) {
      slot->reset();
      Log("[SAVE] Unhandled exception: unknown error");
      SetStatus(false, "Save failed: unknown error");
    }
  };
  try {
    start("SaveWorker", body);
  } catch (const std::exception& error) {
    // No thread: nothing of the roll was saved.
    slot->reset();
    Log(std::string("[SAVE] SaveWorker not started: ") + error.what());
    SetStatus(false, std::string("Save failed: ") + error.what());
    return false;
  }
  return true;
}

}  // namespace SavePipeline
