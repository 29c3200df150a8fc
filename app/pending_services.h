// Services that the window program calls in parts of the program that are not part of this build yet: the
// scan-data recorder and crash recovery. Each entry has the name and arguments its callers use; until the real
// service lands, its stand-in here logs once that the feature is not available and lets the program go on. A
// landing service replaces its entries in this file only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/scanner_state.h"
#include "scanner/com_context.h"
#include "scanner/film_event_args.h"
#include "scanner/scan_line_event_args.h"
#include "scanner/scanner_driver.h"

// --- Scan-data recorder and crash recovery ----------------------------------------------------------------------

namespace PakonScan {
void HandleScanLine(IScannerDriver& sender, const ScanLineEventArgs& line);
void HandleRawReadout(IScannerDriver& sender, const ScanLineEventArgs& readout);
void HandleFilmEvent(IScannerDriver& sender, const FilmEventArgs& event);
// Closes the scan's streaming writers and the raw dump; safe when none is open.
void CompleteStreamingWriters();
void RecoverUnfinishedScans();
}  // namespace PakonScan
