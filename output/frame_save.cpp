#include "output/frame_save.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/cut_list_writer.h"
#include "base/file.h"
#include "base/decimal_text.h"
#include "base/hex_text.h"
#include "base/local_time.h"
#include "base/path_text.h"
#include "imaging/halved_strip_source.h"
#include "imaging/scan_order_strip_source.h"
#include "imaging/tiff_strip_source.h"
#include "output/frame_detector.h"
#include "output/frame_output.h"
#include "output/frame_workers.h"
#include "output/frames_not_saved.h"
#include "output/reverse_numbering.h"
#include "output/roll_json.h"
#include "output/roll_paths.h"
#include "output/save_pipeline.h"
#include "output/tile_fallback.h"

namespace SavePipeline {

namespace {

using OrientDetect::OrientResult;

// One image to save: a detected frame or a trimmed piece of one.
struct SaveUnit {
  int32_t left = 0;
  int32_t width = 0;
  double leftConfidence = 0;
  double rightConfidence = 0;
};

template <typename Range>
std::vector<SaveUnit> Units(const Range& items) {
  std::vector<SaveUnit> units;
  units.reserve(items.size());
  for (const auto& item : items) {
    units.push_back(SaveUnit{item.Left, item.Right - item.Left, item.LeftConfidence, item.RightConfidence});
  }
  return units;
}

// The full roll lies in the roll folder the run writes into: the note of unsaved frames belongs there. A roll cut
// into a folder of its own (one whose full roll lies outside any roll folder) gets none: no later run could find
// that roll by its folder. The runs make rollDir from the full roll's own path or the full roll's path from rollDir.
bool FullRollLiesIn(const std::string& path, const std::string& rollDir) {
  return RollPaths::SameFolder(PathToUtf8(PathFromUtf8(path).parent_path()), rollDir);
}

}  // namespace

std::unique_ptr<FrameDetect::IStripSource> OpenFullRoll(const std::string& path) {
  try {
    auto along = std::make_unique<FrameDetect::TiffStripSource>(path);
    if (along->ImageWidth >= along->ImageLength) return along;
    auto scanOrder = std::make_unique<FrameDetect::ScanOrderStripSource>(path);
    Log("[SAVE] Scan-order TIFF detected (" + std::to_string(along->ImageLength) + "x" +
        std::to_string(along->ImageWidth) + "), using transposed reader");
    return scanOrder;
  } catch (const std::exception&) {
    // The scan-order reader gets its own try: it also reads files the along-the-film reader refuses.
  }
  return std::make_unique<FrameDetect::ScanOrderStripSource>(path);
}

std::optional<std::string> WhyFullRollUnreadable(const std::string& path) {
  std::error_code error;
  const bool there = std::filesystem::is_regular_file(PathFromUtf8(path), error);
  if (!there && !error) return "its full roll " + path + " is gone";
  try {
    File::Open(path, FileOpenMode::OpenRead);
  } catch (const std::exception&) {
    return std::nullopt;  // not now; nothing is known of its content
  }
  // What OpenFullRoll accepts, without its log line.
  try {
    const FrameDetect::TiffStripSource along(path);
    if (along.ImageWidth >= along.ImageLength) return std::nullopt;
  } catch (const std::exception&) {
  }
  try {
    const FrameDetect::ScanOrderStripSource scanOrder(path);
    return std::nullopt;
  } catch (const std::exception& e) {
    return "its full roll " + path + " cannot be read (" + e.what() + ")";
  }
}

SaveResult SaveFramesFromTiff(const std::string& path, const RunRecord& request, const ProgressCallback& progress) {
  RunRecord run = request;
  const RunSaveLog saveLog(run.outputDirectory);
  const auto report = [&](const std::string& text) {
    if (progress) progress(text);
  };
  const bool inRollDir = FullRollLiesIn(path, run.rollDir);
  std::unique_ptr<FrameDetect::IStripSource> source;
  try {
    source = OpenFullRoll(path);
  } catch (const std::exception& e) {
    Log(std::string("[SAVE] Failed to open fullroll TIFF: ") + e.what());
    // A file held by another program keeps its roll named; one that is no full roll never gives a frame.
    if (inRollDir && FramesNotSaved(PathFromUtf8(run.rollDir))) {
      if (const std::optional<std::string> why = WhyFullRollUnreadable(path)) {
        RetireFramesNotSaved(run.rollDir, *why, "[SAVE]");
      }
    }
    return SaveResult{false, std::string("Bad fullroll TIFF: ") + e.what()};
  }
  // Before the first file: however the run stops from here on, the roll stays named until a run finishes it. (A
  // re-save of a saved roll whose file cannot be opened leaves its frames as they are and names nothing.)
  if (inRollDir) MarkFramesNotSaved(run.rollDir);
  try {
    run.columnScale = FrameDetect::StripScale(*source);
  } catch (const std::exception& e) {
    // The detector meets the same file next and reports what is wrong with it.
    Log(std::string("[SAVE] Cannot tell whether the roll is a doubled recording: ") + e.what());
  }
  if (run.columnScale != 1) {
    Log("[SAVE] Doubled recording: frames and tiles are " + std::to_string(run.columnScale) +
        " times the normal columns wide");
  }

  PostDetectionState(0, 0);
  report("Detecting frames...");
  Scanmeld::FrameDetection::DetectionResult detection;
  try {
    detection = RunFrameDetector(*source, run);
  } catch (const std::exception& e) {
    Log(std::string("[SAVE] Frame detection failed: ") + e.what());
    Log("[SAVE] Falling back to fixed 3000px tiling");
    PostDetectionState(1, 0);
    return SaveTiles(*source, run);
  }
  const int32_t frameCount = static_cast<int32_t>(detection.Frames.size());
  PostDetectionState(1, frameCount);
  if (detection.Frames.empty()) {
    Log("[SAVE] No frames detected, falling back to fixed 3000px tiling");
    return SaveTiles(*source, run);
  }
  if (detection.Pitch <= 0) {
    // The adaptive gap search's frames are too unreliable to cut a roll by; the roll is tiled like any other failed
    // detection rather than left with nothing saved.
    Log("[SAVE] Frame detection returned pitch=0 with " + std::to_string(frameCount) + " frames - likely failed");
    Log("[SAVE] Falling back to fixed 3000px tiling");
    return SaveTiles(*source, run);
  }
  Log("[SAVE] Detected " + std::to_string(frameCount) + " frames, pitch=" + std::to_string(detection.Pitch) + " (" +
      FrameDetect::CameraTypeName(detection.CameraType) + ")");

  const bool tailFirst = run.tailFirst;
  const bool emulsionDown = run.emulsionDown;
  const bool flipV = run.flipVertical != tailFirst;
  const bool flipH = tailFirst != emulsionDown;
  const bool reverse = tailFirst;
  if (tailFirst || emulsionDown) {
    Log(std::string("[SAVE] Orientation: tailFirst=") + BoolText(tailFirst) + " emulsionDown=" +
        BoolText(emulsionDown) + " -> flipV=" + BoolText(flipV) + " flipH=" + BoolText(flipH) +
        " reverseFrames=" + BoolText(reverse));
  }

  // The frames now written are no tiles: a tile list left by an earlier save would call them finished.
  ForgetSavedTiles(run);
  const std::vector<SaveUnit> units = detection.SubFrames ? Units(*detection.SubFrames) : Units(detection.Frames);
  const int32_t n = static_cast<int32_t>(units.size());
  std::vector<OrientResult> orientations(units.size(), OrientResult::Orient0);
  std::vector<std::string> numbers(units.size());
  int32_t savedCount = 0;
  bool stopped = false;  // a frame left unfinished by the program's exit: the run ends as cancelled
  const std::string rollDate = FormatLocal(CutListWriter::NowMs(), "yyyy:MM:dd HH:mm:ss");
  const RollRecordFields rollFields{run.rollTimestamp, run.film,  run.IsoNumber(), run.notes,
                                    rollDate,          tailFirst, emulsionDown};
  const int32_t height = source->Height();

  int32_t widest = 0;
  for (const SaveUnit& unit : units) widest = std::max(widest, std::clamp(unit.width, 0, kMaxFrameWidth * run.columnScale));
  FrameJobs jobs;
  jobs.count = n;
  jobs.workers = run.saveWorkers;
  jobs.inFlight = FramesInFlight(run.saveWorkers, int64_t{widest} * height);
  jobs.stop = [] { return s_cancelRequested.load() != 0; };
  jobs.save = [&](int32_t i, FrameBuffers& buffers) {
    const SaveUnit& unit = units[static_cast<size_t>(reverse ? n - 1 - i : i)];
    const std::string number = RollPaths::FileNumber(i + 1);
    Log("[SAVE] === Frame " + number + ": [" + std::to_string(unit.left) + ".." +
        std::to_string(int64_t{unit.left} + unit.width) + ") w=" + std::to_string(unit.width) + " conf=[" +
        FormatFixed(unit.leftConfidence, 2) + "," + FormatFixed(unit.rightConfidence, 2) + "] ===");
    try {
      return SaveFrame(run, *source, number, unit.left, unit.width, height, FrameRecord(rollFields, i + 1, n), flipV,
                       flipH, buffers);
    } catch (const std::exception& e) {
      Log("[SAVE] Frame " + number + " failed: " + e.what());
    }
    return FrameOutcome{};
  };
  jobs.report = [&](int32_t i, const FrameOutcome& outcome, FrameReport& lines) {
    numbers[static_cast<size_t>(i)] = RollPaths::FileNumber(i + 1);
    report("Saving frame " + std::to_string(i + 1) + "/" + std::to_string(n) + "...");
    lines.Release();
    orientations[static_cast<size_t>(i)] = outcome.Orientation;
    if (outcome.Saved) ++savedCount;
    stopped = stopped || outcome.Stopped;
    PostProgress(i, n);
  };
  if (SaveFramesInOrder(jobs) < n || stopped) {
    Log("[SAVE] Cancelled after " + std::to_string(savedCount) + " frames");
    return SaveResult{savedCount > 0,
                      "Cancelled - saved " + std::to_string(savedCount) + "/" + std::to_string(n) + " frames"};
  }

  std::string resultSource = tailFirst ? run.tailFirstSource : "";
  if (!tailFirst && n >= 3) {
    int32_t upsideDown = 0;
    for (OrientResult orientation : orientations) upsideDown += orientation == OrientResult::Orient180 ? 1 : 0;
    if (4 * upsideDown >= 3 * n) {
      Log("[SAVE] Heuristic: " + std::to_string(upsideDown) + "/" + std::to_string(n) +
          " frames were Orient180 -> tail-first detected");
      ReverseNumbering(run, numbers, rollDate);
      resultSource = "detected";
    }
  }

  // The description lists frames along the strip: a reversed save's position i is strip unit n - 1 - i.
  std::vector<OrientResult> stripOrder(orientations.size());
  for (int32_t i = 0; i < n; ++i) {
    stripOrder[static_cast<size_t>(reverse ? n - 1 - i : i)] = orientations[static_cast<size_t>(i)];
  }
  bool described = false;
  try {
    WriteRollJson(run, detection, source->Width(), height, resultSource, &stripOrder);
    described = true;
  } catch (const std::exception& e) {
    Log(std::string("[SAVE] Failed to write roll JSON: ") + e.what());
  }
  report("Done! " + std::to_string(savedCount) + " frames saved");
  if (savedCount == 0) {
    Log("[SAVE] No frames saved");
    return SaveResult{false, "No frames saved - check log"};
  }
  // Every frame had its turn and the description lists them: the roll's frames are saved.
  if (described) ClearFramesNotSaved(run.rollDir);
  const std::string text = "Saved " + std::to_string(savedCount) + " frames to " + run.rollDir;
  Log("[SAVE] Done! " + text);
  return SaveResult{true, text};
}

}  // namespace SavePipeline
