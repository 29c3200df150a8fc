/*
 * Builds, writes and, at start-up recovery, rewrites the fullroll-<stamp>.json sidecar.
 * SidecarJson writes the text by hand in a fixed member order. RecoveredSidecarJson edits that
 * same text by finding exact key spellings, so the two functions must stay in step.
 * MarkSidecarRecovered reads the file, edits it and replaces it through a partial file and a
 * rename.
 */
#include "app/scan_sidecar.h"

#include "app/os_version.h"
#include "base/build_timestamp.h"
#include "base/console.h"
#include "base/file.h"
#include "base/hex_text.h"
#include "base/json_text.h"
#include "base/path_text.h"
#include "imaging/film_color.h"

namespace PakonScan {
namespace {

// The most that recovery reads of a sidecar, far more than SidecarJson produces.
constexpr uint64_t kMaxSidecarBytes = 1 << 20;

}  // namespace

std::string SidecarJson(const std::string& stamp, int32_t scanLines, const ScanDescription& scan) {
  const bool interleaved = scan.pixelFormat == ScanPixelFormat::InterleavedRGBI_16;
  const auto text = [](const std::string& value) { return "\"" + EscapeJsonText(value) + "\""; };
  std::string json = "{\n";
  json += "  \"timestamp\": " + text(stamp) + ",\n";
  json += "  \"driver_type\": " + text(scan.driverType) + ",\n";
  // Lines that are not interleaved RGBI always record 2000 pixels and 3 channels, whatever
  // scan.ccdWidth holds.
  json += "  \"ccd_width\": " + std::to_string(interleaved ? scan.ccdWidth : 2000) + ",\n";
  json += "  \"channels\": " + std::to_string(interleaved ? 4 : 3) + ",\n";
  json += "  \"pixel_format\": " + text(ScanPixelFormatText(scan.pixelFormat)) + ",\n";
  json += "  \"film_color\": " + text(FilmColorText(static_cast<FilmColor>(scan.filmColor))) + ",\n";
  json += "  \"scan_lines\": " + std::to_string(scanLines) + ",\n";
  // Always false here; RecoveredSidecarJson searches for exactly this text.
  json += "  \"partial\": false,\n";
  json += "  \"os\": " + text(OsVersionText()) + ",\n";
  json += "  \"arch\": \"x86\",\n";
  json += "  \"build\": " + text(std::to_string(BuildTimestamp())) + ",\n";
  // The width of the full-roll files' rows, which "ccd_width" does not give when the output was doubled ("--2x"):
  // a start-up recovery of a killed scan takes it from here, never from how the program runs then.
  json += "  \"line_width\": " + std::to_string(scan.lineWidth) + "\n";
  json += "}";
  return json;
}

void WriteJsonSidecar(const std::string& folder, const std::string& stamp, int32_t scanLines, bool atStart,
                      const ScanDescription& scan) {
  const std::string path = PathToUtf8(PathFromUtf8(folder) / PathFromUtf8("fullroll-" + stamp + ".json"));
  try {
    const std::string json = SidecarJson(stamp, scanLines, scan);
    WriteFileBytes(path, json.data(), json.size());
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("[PakonScan] JSON sidecar write failed: ") + error.what());
  }
  // Logged even after a failed write, so the log shows the path that was tried.
  Console::WriteLine("[PakonScan] JSON sidecar: " + path + " (partial=False, atStart=" + BoolText(atStart) + ")");
}

std::optional<std::string> RecoveredSidecarJson(std::string text, uint32_t lines, bool linesLost) {
  const std::string linesKey = "\"scan_lines\": ";
  const std::string partial = "\"partial\": false";
  // An exact match, spacing included, so reformatted JSON yields no result.
  const size_t at = text.find(linesKey);
  const size_t partialAt = text.find(partial);
  if (at == std::string::npos || partialAt == std::string::npos) return std::nullopt;
  const size_t digits = at + linesKey.size();
  size_t end = digits;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == digits) return std::nullopt;
  // Replaced before the line count: in the recorder's form "partial" follows "scan_lines", so
  // editing the later text first keeps digits and end valid. For example, "scan_lines": 0 with
  // 4200 lines lost at the end becomes "scan_lines": 4200, and "partial": false becomes "partial":
  // true followed by "recovered": true.
  text.replace(partialAt, partial.size(),
               std::string("\"partial\": ") + (linesLost ? "true" : "false") + ",\n  \"recovered\": true");
  text.replace(digits, end - digits, std::to_string(lines));
  return text;
}

void MarkSidecarRecovered(const std::string& path, uint32_t lines, bool linesLost) {
  const std::optional<std::string> text = RecoveredSidecarJson(ReadFileText(path, kMaxSidecarBytes), lines, linesLost);
  if (!text) {
    Console::WriteLine("[RECOVERY] Sidecar " + path + " left as it is: not the recorder's form");
    return;
  }
  // Replaced by rename, so a crash now leaves the old sidecar or the new one, never a part.
  const std::string partial = path + kPartialFileSuffix;
  WriteFileBytes(partial, text->data(), text->size());
  MoveFileReplacing(partial, path);
}

}  // namespace PakonScan
