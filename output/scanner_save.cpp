#include "output/scanner_save.h"

#include <exception>
#include <thread>

#include "base/thread_name.h"
#include "imaging/film_color.h"
#include "imaging/streaming_correction.h"
#include "output/frame_output.h"
#include "output/frame_save.h"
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
  try {
    WriteFullRollTiff(context, stripHeight, stripLength, fullRollPath, notes, film, iso);
  } catch (const std::exception& error) {
    Log(std::string("[SAVE] Full roll TIFF failed: ") + error.what());
    return SaveResult{false, std::string("Full roll TIFF failed: ") + error.what()};
  }

  if (run.saveFullrollPositive) {
    const std::string correctedPath = run.rollDir + "fullroll-" + run.rollTimestamp + "-corrected.tif";
    Log("[SAVE] Correcting fullroll positive: " + std::to_string(stripLength) + "x" + std::to_string(stripHeight));
    try {
      if (ColorCorrection::CorrectFromFileStreaming(fullRollPath, correctedPath, stripLength, stripHeight, 3,
                                                    run.filmColor)) {
        Log("[SAVE] Fullroll positive saved: " + correctedPath);
      } else {
        Log("[SAVE] Fullroll positive correction produced no output");
      }
    } catch (const std::exception& error) {
      Log(std::string("[SAVE] Fullroll positive failed: ") + error.what());
    }
  }

  return SaveFramesFromTiff(fullRollPath, run, nullptr);
}

void SaveFramesAsync(const std::optional<ComContext>& context, int32_t stripHeight, int32_t stripLength,
                     const std::string& film, const std::string& iso, const std::string& notes) {
  std::optional<RunGuard> run = RunGuard::TryAcquire();
  if (!run) {
    Log(std::string("[SAVE] ") + kBusyText);
    SetStatus(false, kBusyText);
    return;
  }
  s_cancelRequested.store(0);
  // A background thread: the process may end during a save, which is then abandoned wherever it stands.
  std::thread([run = std::move(run), tag = RunTag::Current(), context, stripHeight, stripLength, film, iso,
               notes]() mutable {
    SetCurrentThreadName("SaveWorker");
    const RunTag own(tag);  // the asker's: the window knows the save by it
    try {
      const SaveResult result = RunSave(context, stripHeight, stripLength, film, iso, notes);
      // The run is over when its end is reported: the slot is free for whatever the window starts next.
      run.reset();
      SetStatus(result.Success, result.Message);
    } catch (const std::exception& error) {
      run.reset();
      Log(std::string("[SAVE] Unhandled exception: ") + error.what());
      SetStatus(false, std::string("Save failed: ") + error.what());
    } catch (...) {
      run.reset();
      Log("[SAVE] Unhandled exception: unknown error");
      SetStatus(false, "Save failed: unknown error");
    }
  }).detach();
}

}  // namespace SavePipeline
