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

std::string SidecarJson(const std::string& stamp, int32_t scanLines, const ScanDescription& scan) {
  const bool interleaved = scan.pixelFormat == ScanPixelFormat::InterleavedRGBI_16;
  const auto text = [](const std::string& value) { return "\"" + EscapeJsonText(value) + "\""; };
  std::string json = "{\n";
  json += "  \"timestamp\": " + text(stamp) + ",\n";
  json += "  \"driver_type\": " + text(scan.driverType) + ",\n";
  json += "  \"ccd_width\": " + std::to_string(interleaved ? scan.ccdWidth : 2000) + ",\n";
  json += "  \"channels\": " + std::to_string(interleaved ? 4 : 3) + ",\n";
  json += "  \"pixel_format\": " + text(ScanPixelFormatText(scan.pixelFormat)) + ",\n";
  json += "  \"film_color\": " + text(FilmColorText(static_cast<FilmColor>(scan.filmColor))) + ",\n";
  json += "  \"scan_lines\": " + std::to_string(scanLines) + ",\n";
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
  Console::WriteLine("[PakonScan] JSON sidecar: " + path + " (partial=False, atStart=" + BoolText(atStart) + ")");
}

}  // namespace PakonScan
