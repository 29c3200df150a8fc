#include "output/scanner_save.h"

#include <exception>
#include <thread>

#include "base/thread_name.h"
#include "imaging/film_color.h"
#include "imaging/streaming_correction.h"
#include "output/frame_output.h"
#include "output/frame_save.h"
#include "output/save_pipeline.h"
#include "output/server_full_roll.h"

namespace SavePipeline {

SaveResult RunSave(const std::optional<ComContext>& context, int32_t stripHeight, int32_t stripLength,
                   const std::string& film, const std::string& iso, const std::string& notes) {
  if (!context || *context == ComContext{}) return SaveResult{false, "No COM context"};
  CreateOutputDirectory();
  ResetSaveLog();
  Log("[SAVE] Strip " + std::to_string(stripLength) + "x" + std::to_string(stripHeight) +
      ", running frame detection...");

  const std::string timestamp = RollTimestamp();
  StoreRollTimestamp(timestamp);
  const std::string rollDir = PrepareOutputDirs(timestamp);
  StoreLastRollDirectory(rollDir);

  const std::string fullRollPath = rollDir + "fullroll-" + timestamp + ".tif";
  try {
    WriteFullRollTiff(context, stripHeight, stripLength, fullRollPath, notes, film, iso);
  } catch (const std::exception& error) {
    Log(std::string("[SAVE] Full roll TIFF failed: ") + error.what());
    return SaveResult{false, std::string("Full roll TIFF failed: ") + error.what()};
  }

  if (Settings().SaveFullrollPositive()) {
    const std::string correctedPath = rollDir + "fullroll-" + timestamp + "-corrected.tif";
    Log("[SAVE] Correcting fullroll positive: " + std::to_string(stripLength) + "x" + std::to_string(stripHeight));
    try {
      if (ColorCorrection::CorrectFromFileStreaming(fullRollPath, correctedPath, stripLength, stripHeight, 3,
                                                    static_cast<FilmColor>(Settings().CurrentFilmColor()))) {
        Log("[SAVE] Fullroll positive saved: " + correctedPath);
      } else {
        Log("[SAVE] Fullroll positive correction produced no output");
      }
    } catch (const std::exception& error) {
      Log(std::string("[SAVE] Fullroll positive failed: ") + error.what());
    }
  }

  return SaveFramesFromTiff(fullRollPath, rollDir, timestamp, s_tailFirst.load(), s_emulsionDown.load(), "scanner",
                            film, iso, notes, nullptr);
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
  std::thread([run = std::move(run), context, stripHeight, stripLength, film, iso, notes]() mutable {
    SetCurrentThreadName("SaveWorker");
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
