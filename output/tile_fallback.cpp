/*
 * Cuts a strip into fixed-width tiles and saves each one as a frame file through the shared frame
 * workers. SaveTiles removes any earlier tile list, saves the tiles and counts the outcomes. When
 * at least one tile is saved and the run was not cut short, it writes a JSON tile list and clears
 * the roll's unsaved-frames note. ForgetSavedTiles and SavedTilesFileName name and delete that
 * list, so a list on disk is always from a run that saved tiles.
 */
#include "output/tile_fallback.h"

#include <algorithm>
#include <filesystem>

#include "base/cut_list_writer.h"
#include "base/file.h"
#include "base/hex_text.h"
#include "base/local_time.h"
#include "base/path_text.h"
#include "output/frame_output.h"
#include "output/frame_workers.h"
#include "output/frames_not_saved.h"
#include "output/roll_paths.h"
#include "output/save_pipeline.h"

namespace SavePipeline {
namespace {

// Written whole under the partial name and renamed, so a kill never leaves half a list. False when it was not.
bool WriteSavedTiles(const RunRecord& run, int32_t tiles, int32_t saved, int32_t tileWidth) {
  const std::string path = run.rollDir + SavedTilesFileName(run.rollTimestamp);
  // The text holds the roll timestamp, the tile count, the saved count and the tile width, in that
  // order.
  const std::string text = "{\n  \"timestamp\": \"" + run.rollTimestamp + "\",\n  \"tiles\": " + std::to_string(tiles) +
                           ",\n  \"saved\": " + std::to_string(saved) + ",\n  \"tileWidth\": " +
                           std::to_string(tileWidth) + "\n}";
  try {
    WriteFileBytes(path + kPartialFileSuffix, text.data(), text.size());
    MoveFileReplacing(path + kPartialFileSuffix, path);
    return true;
  } catch (const std::exception& e) {
    Log(std::string("[SAVE] Failed to write the tile list: ") + e.what());
  }
  return false;
}

}  // namespace

// Example: timestamp "2024-01-02-030405" gives "fullroll-2024-01-02-030405-tiles.json" inside the
// roll folder.
std::string SavedTilesFileName(const std::string& rollTimestamp) { return "fullroll-" + rollTimestamp + "-tiles.json"; }

void ForgetSavedTiles(const RunRecord& run) {
  const std::string path = run.rollDir + SavedTilesFileName(run.rollTimestamp);
  std::error_code error;
  std::filesystem::remove(PathFromUtf8(path), error);
  // A removal failure is only logged; a missing file sets no error.
  if (error) Log("[SAVE] Cannot remove the tile list " + path + ": " + error.message());
}

SaveResult SaveTiles(const FrameDetect::IStripSource& source, const RunRecord& run) {
  const RunSaveLog saveLog(run.outputDirectory);
  CreateOutputDirectory(run.outputDirectory);
  ResetSaveLog(run.outputDirectory);
  // Deleted before any tile is written, so a list from an earlier run never vouches for tiles this
  // run is replacing.
  ForgetSavedTiles(run);
  const int32_t length = source.Width();
  const int32_t height = source.Height();
  const int32_t tileWidth = kTileWidth * run.columnScale;
  // Rounds up in 64 bits. Example: length 7000 and tileWidth 3000 give (7000 + 2999) / 3000 = 3
  // tiles, the last one 1000 wide.
  const int32_t n = static_cast<int32_t>((int64_t{length} + tileWidth - 1) / tileWidth);
  Log("[SAVE] Strip " + std::to_string(length) + "x" + std::to_string(height) + ", saving " + std::to_string(n) +
      " tiles (" + std::to_string(tileWidth) + "px each)");

  // A reprocess knows the roll's orientation from its TIFF, but the tiles follow the pipeline's switches only.
  const bool tailFirst = run.scannerTailFirst;
  const bool emulsionDown = run.scannerEmulsionDown;
  // Each flip is an exclusive or. Example: tailFirst with emulsion up gives flipH true, and
  // tailFirst with emulsion down gives flipH false.
  const bool flipV = run.flipVertical != tailFirst;
  const bool flipH = tailFirst != emulsionDown;
  if (tailFirst || emulsionDown) {
    Log(std::string("[SAVE] Orientation: tailFirst=") + BoolText(tailFirst) + " emulsionDown=" +
        BoolText(emulsionDown) + " \u2192 flipV=" + BoolText(flipV) + " flipH=" + BoolText(flipH) +
        " reverseFrames=" + BoolText(tailFirst));
  }
  // Every tile's record shares one local date, taken when the run starts.
  const RollRecordFields rollFields{run.rollTimestamp, run.film, run.IsoNumber(), run.notes,
                                    FormatLocal(CutListWriter::NowMs(), "yyyy:MM:dd HH:mm:ss"), tailFirst,
                                    emulsionDown};

  int32_t saved = 0;
  int32_t skipped = 0;  // tiles with nothing to cut
  bool stopped = false;  // a tile left unfinished by the program's exit: the run ends as cancelled
  FrameJobs jobs;
  jobs.count = n;
  jobs.workers = run.saveWorkers;
  jobs.inFlight = FramesInFlight(run.saveWorkers, int64_t{tileWidth} * height);
  // Only a cancel value of exactly 1 stops the jobs.
  jobs.stop = [] { return s_cancelRequested.load() == 1; };
  jobs.save = [&](int32_t t, FrameBuffers& buffers) {
    // Tail first, tiles are cut right to left. With n = 3, job 0 cuts the rightmost tile (j = 2)
    // but is still numbered 1.
    const int32_t j = tailFirst ? n - 1 - t : t;
    const int32_t left = j * tileWidth;
    const int32_t width = std::min(length - left, tileWidth);
    Log("[SAVE] === Tile " + std::to_string(t + 1) + "/" + std::to_string(n) + ": left=" + std::to_string(left) +
        " width=" + std::to_string(width) + " ===");
    try {
      const ScanRecord record = FrameRecord(rollFields, t + 1, n);
      return SaveFrame(run, source, RollPaths::FileNumber(t + 1), left, width, height, record, flipV, flipH, buffers);
    } catch (const std::exception& e) {
      Log("[SAVE] Tile " + std::to_string(t + 1) + " failed: " + e.what());
    }
    // A thrown tile counts as neither saved nor skipped, so it also blocks the all-skipped
    // retirement below.
    return FrameOutcome{};
  };
  jobs.report = [&](int32_t t, const FrameOutcome& outcome, FrameReport& lines) {
    lines.Release();
    if (outcome.Saved) ++saved;
    if (outcome.Skipped) ++skipped;
    // Sticky: one stopped tile marks the whole run as cancelled.
    stopped = stopped || outcome.Stopped;
    PostProgress(t, n);
  };
  // A cancelled run writes no tile list, even when some tiles were saved, and reports success only
  // if at least one tile was.
  if (SaveFramesInOrder(jobs) < n || stopped) {
    Log("[SAVE] Cancelled after " + std::to_string(saved) + " tiles");
    return SaveResult{saved > 0,
                      "Cancelled \u2014 saved " + std::to_string(saved) + "/" + std::to_string(n) + " tiles"};
  }
  if (saved > 0) {
    const std::string text = "Saved " + std::to_string(saved) + " tiles to " + run.rollDir;
    // The tile list says the roll is saved; the note of unsaved frames goes with it.
    if (WriteSavedTiles(run, n, saved, tileWidth)) ClearFramesNotSaved(run.rollDir);
    Log("[SAVE] Done! " + text);
    return SaveResult{true, text};
  }
  Log("[SAVE] No tiles saved");
  // Every tile was skipped: the strip itself gives no frame file, however often it is saved again.
  if (skipped == n && FramesNotSaved(PathFromUtf8(run.rollDir))) RetireFramesNotSaved(run.rollDir, "its full roll has nothing to cut", "[SAVE]");
  return SaveResult{false, "No tiles saved - check log"};
}

}  // namespace SavePipeline
