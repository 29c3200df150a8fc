#include "app/scan_completion.h"

#include <atomic>
#include <filesystem>
#include <optional>

#include "app/post_scan_check.h"
#include "app/scan_line_recorder.h"
#include "app/scan_preferences.h"
#include "app/scan_recorder_internal.h"
#include "app/window_messages.h"
#include "base/console.h"
#include "base/file.h"
#include "base/hex_text.h"
#include "base/path_text.h"
#include "imaging/streaming_correction.h"
#include "output/edge_cleanup.h"
#include "output/frames_not_saved.h"

namespace PakonScan {
namespace {

constexpr CompletionSteps kRealSteps{&EdgeCleanup::CleanupEdges, &ColorCorrection::CorrectFromFileStreaming};
std::atomic<const CompletionSteps*> g_steps{nullptr};

const CompletionSteps& Steps() {
  const CompletionSteps* steps = g_steps.load();
  return steps != nullptr ? *steps : kRealSteps;
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(PathFromUtf8(path), error);
}

// What ScanComplete took out of the recorder state, to complete without the lock.
struct EndedScan {
  bool active = false;
  bool failed = false;
  std::optional<std::string> folder;
  std::optional<std::string> stamp;
  int32_t width = kDefaultLineWidth;
  ScanDescription description;
  ScanOutputs outputs;
};

void OnFilmDetected(const FilmEventArgs& event) {
  {
    std::lock_guard<std::mutex> hold(s_recorderLock);
    if (s_scanClosed) return;
    Console::WriteLine("[PakonScan] Film detected: brightness=" + std::to_string(event.Brightness) +
                       ", threshold=" + std::to_string(event.Threshold));
    s_filmDetected = true;
    s_waitingForFilm = false;
    s_thumbColumns = ThumbSwapChain::kSide;
    s_thumbBuffer.fill(0xFF);
    if (s_scanActive && s_ringCount > 0 && !s_recordingFailed) {
      try {
        // Oldest first; air in the ring is skipped line by line, without the run rule of the recording.
        int32_t written = 0;
        for (int32_t i = 0; i < s_ringCount; ++i) {
          const int32_t slot = ((s_ringIndex - s_ringCount + i) % kLineRingSlots + kLineRingSlots) % kLineRingSlots;
          const std::vector<uint8_t>& line = s_lineRing[static_cast<size_t>(slot)];
          if (IsAirLine(line, s_lineWidth)) continue;
          WriteScanLine(line);
          ++written;
        }
        if (written > 0) {
          Console::WriteLine("[PakonScan] Lookback: flushed " + std::to_string(written) + " film lines (skipped " +
                             std::to_string(s_ringCount - written) + " air)");
        }
      } catch (const std::exception& error) {
        RecordingFailed("Fullroll write", error);
      }
    }
  }
  // Outside the lock: emptying the film message may wait for the UI thread, which may be waiting for the lock.
  Host().ClearFilmMessage();
  Host().PostFilmDataArrived();
}

void OnFilmEnded(const FilmEventArgs& event) {
  std::lock_guard<std::mutex> hold(s_recorderLock);
  if (s_scanClosed) return;
  Console::WriteLine("[PakonScan] Film ended: brightness=" + std::to_string(event.Brightness) +
                     ", packets=" + std::to_string(event.PacketCount));
  // The whole film is recorded: its frames are to be saved from here on, whatever ends the program before (a close
  // during the eject reports the scan as cancelled, but its full roll is whole). The frame save removes the note.
  if (ScanPreferences::GetSaveFrames() && s_scanFolder && !s_recordingFailed) {
    SavePipeline::MarkFramesNotSaved(*s_scanFolder);
  }
  Host().Post(WM_FILM_ENDED, 0, 0);
}

EndedScan TakeEndedScan(bool cancelled) {
  std::lock_guard<std::mutex> hold(s_recorderLock);
  Console::WriteLine(std::string("[PakonScan] ScanComplete (cancelled=") + BoolText(cancelled) +
                     ", scanActive=" + BoolText(s_scanActive) + ")");
  Console::Flush();
  EndedScan ended;
  ended.active = s_scanActive;
  if (!ended.active) {
    s_waitingForFilm = false;
    return ended;
  }
  if (!s_recordingFailed) {
    try {
      FlushLookahead();
    } catch (const std::exception& error) {
      RecordingFailed("Fullroll write", error);
    }
  }
  ended.failed = s_recordingFailed;
  ended.folder = s_scanFolder;
  ended.stamp = s_scanTimestamp;
  ended.width = s_lineWidth;
  ended.description = CurrentScanDescription();
  ended.outputs = TakeScanOutputs();
  ClearScanFields();
  // Until this ScanComplete has finished, data that still arrive belong to the scan being completed.
  s_scanClosed = true;
  return ended;
}

// Full-roll files are open but no film line reached them. (With every full-roll file switched off there is
// nothing to tell.)
bool NoFilmRecorded(const ScanOutputs& outputs) {
  if (outputs.rgb) return outputs.rgb->RowsWritten() == 0;
  return outputs.rgbi && outputs.rgbi->RowsWritten() == 0;
}

// The clean end of a scan; true when its full-roll files are finished.
bool CompleteCleanScan(EndedScan& ended) {
  IScanRecorderHost& host = Host();
  bool finished = false;
  const bool frames = ScanPreferences::GetSaveFrames();
  if (ended.outputs.rgb && ended.folder && ended.stamp) {
    const std::string& folder = *ended.folder;
    const std::string& stamp = *ended.stamp;
    // The frame save is decided here: from now on, a kill or a close before that save has finished leaves the roll
    // noted, and the next start names it (the frame save itself removes the note when it has finished).
    if (frames) SavePipeline::MarkFramesNotSaved(folder);
    const int32_t rows = ended.outputs.rgb->RowsWritten();
    Console::WriteLine("[PakonScan] Completing TIFFs: " + std::to_string(rows) + " lines (" +
                       std::to_string(ended.width) + "px wide)");
    host.Post(WM_FULLROLL_STEP, 0, 0);
    finished = CompleteOutputs(ended.outputs);
    host.Post(WM_FULLROLL_STEP, 1, 0);
    if (finished) {
      const std::string rgbPath = JoinPath(folder, "fullroll-" + stamp + ".tif");
      try {
        if (FileExists(rgbPath)) {
          const auto [leading, trailing] = Steps().cleanupEdges(rgbPath);
          Console::WriteLine("[PakonScan] Edge cleanup: " + std::to_string(leading) + " leading, " +
                             std::to_string(trailing) + " trailing rows cleaned");
        }
      } catch (const std::exception& error) {
        Console::WriteLine(std::string("[PakonScan] Edge cleanup error: ") + error.what());
      }
      if (ScanPreferences::GetSaveFullrollPositive()) {
        host.Post(WM_FULLROLL_STEP, 2, 0);
        CorrectFullrollPositive(folder, stamp, host.FilmColor(), ended.width, rows);
      }
      WriteJsonSidecar(folder, stamp, rows, false, ended.description);
      if (host.PostScanCheck()) SpawnPostScanCheck(folder);
    } else {
      // The note stays: the next start's recovery finishes such files, and the roll is then whole with no frame cut.
      Console::WriteLine("[PakonScan] Fullroll files not finished: no cleanup, positive or frames");
    }
  } else {
    finished = CompleteOutputs(ended.outputs);
  }
  std::optional<std::string> fullroll;
  if (finished && ended.folder && ended.stamp) fullroll = JoinPath(*ended.folder, "fullroll-" + *ended.stamp + ".tif");
  host.SetFrameSave(finished && frames, fullroll);
  return finished;
}

void OnScanComplete() {
  IScanRecorderHost& host = Host();
  const bool cancelled = host.ScanCancelled();
  EndedScan ended = TakeEndedScan(cancelled);
  bool success = false;
  bool fullrollDone = false;
  if (!ended.active) {
    // Nothing open: the countdown time-out closed the scan, or no line ever came.
  } else if (cancelled) {
    const int32_t rows = ended.outputs.rgb ? ended.outputs.rgb->RowsWritten() : 0;
    Console::WriteLine("[PakonScan] Scan cancelled after " + std::to_string(rows) + " lines");
    CompleteOutputs(ended.outputs);
  } else if (!ended.failed && NoFilmRecorded(ended.outputs)) {
    // No film reached the files (a roll that never came, a recording without film): an empty full roll is no
    // scan, and the frame save would only fail on it.
    Console::WriteLine("[PakonScan] No film recorded: no cleanup, positive or frames");
    CompleteOutputs(ended.outputs);
    host.SetFrameSave(false, std::nullopt);
  } else if (ended.failed) {
    Console::WriteLine("[PakonScan] Scan ended after a recording failure: no cleanup, positive or frames");
    CompleteOutputs(ended.outputs);
    host.SetFrameSave(false, std::nullopt);
    fullrollDone = true;
  } else {
    fullrollDone = true;
    try {
      success = CompleteCleanScan(ended);
    } catch (const std::exception& error) {
      // Whatever a step did, the window must hear of the end of the scan, or it waits for ever.
      Console::WriteLine(std::string("[PakonScan] Scan completion error: ") + error.what());
      try {
        CompleteOutputs(ended.outputs);
      } catch (...) {
      }
    }
  }
  {
    std::lock_guard<std::mutex> hold(s_recorderLock);
    s_scanClosed = false;
  }
  if (fullrollDone) host.Post(WM_FULLROLL_DONE, 0, 0);
  host.Post(WM_SAVE_DONE, success ? 1 : 0, kSaveDoneEndsScan);
}

}  // namespace

void HandleFilmEvent(IScannerDriver&, const FilmEventArgs& event) {
  switch (event.EventType) {
    case FilmEventType::FilmDetected: OnFilmDetected(event); break;
    case FilmEventType::FilmEnded: OnFilmEnded(event); break;
    case FilmEventType::ScanComplete: OnScanComplete(); break;
    default: break;  // no driver raises the others
  }
}

void CompleteStreamingWriters() {
  ScanOutputs outputs;
  {
    std::lock_guard<std::mutex> hold(s_recorderLock);
    s_waitingForFilm = false;
    if (s_scanActive) {
      outputs = TakeScanOutputs();
      ClearScanFields();
      s_scanClosed = true;
    }
  }
  CompleteOutputs(outputs);
}

void CorrectFullrollPositive(const std::string& folder, const std::string& stamp, int32_t filmColor, int32_t width,
                             int32_t rows) {
  const std::string source = JoinPath(folder, "fullroll-" + stamp + ".tif");
  const std::string destination = JoinPath(folder, "fullroll-" + stamp + "-corrected.tif");
  if (!FileExists(source)) return;
  Console::WriteLine("[PakonScan] Correcting RGB (streaming): " + source + " (" + std::to_string(width) + "x" +
                     std::to_string(rows) + ")");
  // Written under the partial name and renamed once whole, as the frame files are: the program's end on the way
  // leaves no positive of a few rows under the final name, and the next start redoes it from the RGB roll.
  const std::string partial = destination + kPartialFileSuffix;
  bool whole = false;
  try {
    whole = Steps().correct(source, partial, width, rows, 3, static_cast<FilmColor>(filmColor));
    if (whole) {
      MoveFileReplacing(partial, destination);
      Console::WriteLine("[PakonScan] Corrected RGB saved: " + destination);
    } else {
      Console::WriteLine("[PakonScan] RGB correction produced no output");
    }
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("[PakonScan] RGB correction failed: ") + error.what());
  }
  // A correction that failed left no positive. (A whole one that could not be renamed stays for the next start.)
  if (!whole) {
    std::error_code ignored;
    std::filesystem::remove(PathFromUtf8(partial), ignored);
  }
}

void SetCompletionStepsForTest(const CompletionSteps* steps) { g_steps.store(steps); }

}  // namespace PakonScan
