// Records the calibrated lines of a scan into the full-roll TIFF files of a new time-stamped scan folder. Lines
// before the film wait in a ring of 100; after it, three air lines in a row or ten lines with the LEDs off end the
// strip, and held-back air never reaches the files.
//
// Thread: the driver's capture thread, one callback at a time. An output failure is logged and ends this scan's
// recording; it never reaches the driver.
#pragma once

#include <cstdint>
#include <span>

#include "scanner/scan_line_event_args.h"
#include "scanner/scanner_driver.h"

namespace PakonScan {

// The ScanLine callback: the first line of a scan opens its folder, "latest" link, start sidecar and writers.
void HandleScanLine(IScannerDriver& sender, const ScanLineEventArgs& line);

// Light passing with no film: every R, G and B sample of four or five points along the line is at least 40000.
// `lineWidth` is the driver's line width in pixels; the line's byte length gives the bytes per pixel.
bool IsAirLine(std::span<const uint8_t> line, int32_t lineWidth);
// LEDs off: every R, G and B sample of 19 or 20 points along the line is at most 100.
bool IsDarkLine(std::span<const uint8_t> line, int32_t lineWidth);

}  // namespace PakonScan
