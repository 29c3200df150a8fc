// "fullroll-<stamp>.json": the JSON description beside a scan's full-roll files, written when the scan starts and
// again, with its line count, when it ends cleanly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "scanner/scanner_driver.h"

namespace PakonScan {

// What the sidecar says about the scan besides its stamp and line count.
struct ScanDescription {
  std::string driverType = "unknown";  // the driver's Name
  ScanPixelFormat pixelFormat = ScanPixelFormat::InterleavedRGBI_16;
  int32_t ccdWidth = 2000;   // CCD window pixels (not doubled); recorded for interleaved RGBI lines only
  int32_t filmColor = 1;     // a FilmColor value
  int32_t lineWidth = 2000;  // pixels of every row of the full-roll files (twice the window with doubled output)
};

// The document: two-blank indentation, LF line ends, no line end after the closing brace; texts JSON-escaped.
std::string SidecarJson(const std::string& stamp, int32_t scanLines, const ScanDescription& scan);

// Writes (replacing) the sidecar in `folder` and logs it; a failed write is logged, never thrown.
void WriteJsonSidecar(const std::string& folder, const std::string& stamp, int32_t scanLines, bool atStart,
                      const ScanDescription& scan);

// The sidecar text with "scan_lines" set to `lines`, a "recovered" mark and "partial" true when the end of the scan
// was lost; none when the text is not the form the recorder writes.
std::optional<std::string> RecoveredSidecarJson(std::string text, uint32_t lines, bool linesLost);

// Start-up recovery ("CrashRecovery" thread): rewrites the sidecar at `path` as RecoveredSidecarJson says, through a
// partial file and a rename; a text of another form is left as it is with a log line. File errors throw.
void MarkSidecarRecovered(const std::string& path, uint32_t lines, bool linesLost);

}  // namespace PakonScan
