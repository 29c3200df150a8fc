// The film events of a scan and its end: the film detection writes the lines that waited in the ring and hands
// FilmDataArrived to the UI thread; the film end tells the window; ScanComplete completes the full-roll files,
// cleans their edges, makes the colour-corrected positive, writes the final sidecar, starts the optional post-scan
// check and reports to the window (WM_FULLROLL_STEP 0, 1, 2, WM_FULLROLL_DONE, WM_SAVE_DONE).
//
// Thread: FilmDetected and FilmEnded on the capture thread; ScanComplete on the thread that ended the scan. Every
// completion step is guarded: whatever fails, the scan is cleared and the window hears of its end.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "imaging/film_color.h"
#include "scanner/film_event_args.h"
#include "scanner/scanner_driver.h"

namespace PakonScan {

// The FilmEvent callback.
void HandleFilmEvent(IScannerDriver& sender, const FilmEventArgs& event);

// The countdown time-out's end of a scan, for the window (UI thread): stops the wait, completes and closes the
// full-roll writers, the raw-readout TIFF and the raw dump (with its description), and clears the scan. Its late
// lines, readouts and film events are dropped until the driver's ScanComplete, which then only reports failure.
// Safe when no scan is open.
void CompleteStreamingWriters();

// "fullroll-<stamp>-corrected.tif" from "fullroll-<stamp>.tif" in `folder` (width x rows, 3 samples), written
// under the partial name until whole; nothing when the source is missing. Failures are logged.
void CorrectFullrollPositive(const std::string& folder, const std::string& stamp, int32_t filmColor, int32_t width,
                             int32_t rows);

// Test seam: the two whole-file steps of the completion, replaced until called again with nullptr.
struct CompletionSteps {
  std::pair<int32_t, int32_t> (*cleanupEdges)(const std::string& rgbPath);
  bool (*correct)(const std::string& source, const std::string& destination, int32_t width, int32_t rows,
                  int32_t samples, FilmColor filmColor);
};
void SetCompletionStepsForTest(const CompletionSteps* steps);

}  // namespace PakonScan
