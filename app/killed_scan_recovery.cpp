#include "app/killed_scan_recovery.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/scan_recorder_internal.h"
#include "app/scan_sidecar.h"
#include "base/console.h"
#include "base/file.h"
#include "base/path_text.h"
#include "imaging/unfinished_full_roll.h"

namespace PakonScan {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxSidecarBytes = 1 << 20;
constexpr uint64_t kMaxLineWidth = INT32_MAX / 8;  // a row of 4 samples of 16 bits stays a positive 32-bit size

// The line layout the scan recorded, from its start sidecar (written before the first line).
struct RecordedLayout {
  int32_t width = 0;
  bool interleaved = false;  // RGBI lines: an RGBI file may exist beside the RGB one
};

// A whole number from 1 to kMaxLineWidth, or none.
std::optional<int32_t> LineWidthOf(const nlohmann::json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  const uint64_t width = value.get<uint64_t>();
  if (width < 1 || width > kMaxLineWidth) return std::nullopt;
  return static_cast<int32_t>(width);
}

std::optional<RecordedLayout> ReadRecordedLayout(const std::string& sidecarPath, std::string& why) {
  std::error_code error;
  if (!fs::is_regular_file(PathFromUtf8(sidecarPath), error)) {
    why = "there is no sidecar " + sidecarPath;
    return std::nullopt;
  }
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(ReadFileText(sidecarPath, kMaxSidecarBytes));
  } catch (const std::exception& failure) {
    why = "the sidecar " + sidecarPath + " cannot be read: " + failure.what();
    return std::nullopt;
  }
  const auto format = json.find("pixel_format");
  if (format == json.end() || !format->is_string() ||
      (*format != "InterleavedRGBI_16" && *format != "PlanarRGB_16")) {
    why = "the sidecar " + sidecarPath + " names no known \"pixel_format\"";
    return std::nullopt;
  }
  RecordedLayout layout;
  layout.interleaved = *format == "InterleavedRGBI_16";
  const std::string range = " from 1 to " + std::to_string(kMaxLineWidth);
  // The recorder writes the rows' width at the start of the scan. Without it, RGBI lines may have been doubled
  // ("--2x") or not, and how this run was started says nothing about how the killed one was.
  const auto lineWidth = json.find("line_width");
  if (lineWidth != json.end()) {
    const std::optional<int32_t> width = LineWidthOf(*lineWidth);
    if (!width) {
      why = "the sidecar " + sidecarPath + " has no \"line_width\"" + range;
      return std::nullopt;
    }
    layout.width = *width;
    return layout;
  }
  if (layout.interleaved) {
    why = "the sidecar " + sidecarPath +
          " has no \"line_width\": its \"ccd_width\" does not tell whether the lines were doubled (\"--2x\")";
    return std::nullopt;
  }
  // Planar lines are never doubled: the CCD width is theirs.
  const auto ccdWidth = json.find("ccd_width");
  const std::optional<int32_t> width = ccdWidth == json.end() ? std::nullopt : LineWidthOf(*ccdWidth);
  if (!width) {
    why = "the sidecar " + sidecarPath + " has no \"ccd_width\"" + range;
    return std::nullopt;
  }
  layout.width = *width;
  return layout;
}

}  // namespace

int RecoverKilledScan(const fs::path& folder) {
  const std::string name = PathToUtf8(folder.filename());
  const std::string prefix = "fullroll-" + name;
  // The developer mode's raw-readout file, whose name does not begin with the prefix.
  const std::string rawReadout = "fullroll-rgbi-" + name + ".tif";
  // Redone from the RGB roll instead (corrected_positive_recovery.h): its rows on disk are not the whole positive.
  const std::string corrected = prefix + "-corrected.tif";
  std::vector<std::string> unfinished;
  for (fs::directory_iterator it(folder), end; it != end; ++it) {
    const std::string file = PathToUtf8(it->path().filename());
    const bool fullRoll =
        (file.rfind(prefix, 0) == 0 && file.size() > 4 && file.compare(file.size() - 4, 4, ".tif") == 0 &&
         file != corrected) ||
        file == rawReadout;
    std::error_code error;
    if (!fullRoll || !it->is_regular_file(error)) continue;
    try {
      if (IsUnfinishedFullRoll(PathToUtf8(it->path()))) unfinished.push_back(file);
    } catch (const std::exception& failure) {
      Console::WriteLine("[RECOVERY] Unfinished full roll left as it is: " + PathToUtf8(it->path()) + ": " +
                         failure.what());
    }
  }
  if (unfinished.empty()) return 0;

  const std::string sidecarPath = PathToUtf8(folder / PathFromUtf8(prefix + ".json"));
  std::string why;
  const std::optional<RecordedLayout> layout = ReadRecordedLayout(sidecarPath, why);
  const ImageMetadata metadata = FullRollMetadata("Pakon F135 scan (recovered)");
  int finished = 0;
  std::optional<uint32_t> rgbLines;
  std::optional<uint32_t> rgbiLines;
  for (const std::string& file : unfinished) {
    const std::string path = PathToUtf8(folder / PathFromUtf8(file));
    // The line recorder's two files have a known layout; the raw-readout file's is not recorded and it is not
    // judged.
    int32_t samples = 0;
    if (file == prefix + ".tif") samples = 3;
    if (file == prefix + "-rgbi.tif" && layout && layout->interleaved) samples = 4;
    std::string reason;
    if (samples == 0 && (layout || file == rawReadout)) {
      reason = "its line layout is not recorded";
    } else if (!layout) {
      reason = why;
    }
    if (!reason.empty()) {
      Console::WriteLine("[RECOVERY] Unfinished full roll left as it is: " + path + ": " + reason);
      continue;
    }
    try {
      const UnfinishedFullRoll roll = FinishUnfinishedFullRoll(path, layout->width, samples, metadata);
      if (file == prefix + ".tif") rgbLines = roll.rows;
      if (samples == 4) rgbiLines = roll.rows;
      ++finished;
      Console::WriteLine("[RECOVERY] Finished " + path + ": " + std::to_string(roll.rows) + " lines of " +
                         std::to_string(layout->width) + " pixels (" + std::to_string(roll.partial) +
                         " bytes of a cut line left behind them)");
    } catch (const std::exception& failure) {
      Console::WriteLine("[RECOVERY] Unfinished full roll left as it is: " + path + ": " + failure.what());
    }
  }
  if (finished > 0) {
    // The sidecar counts the RGB file's rows, as at a clean end.
    if (rgbLines || rgbiLines) MarkSidecarRecovered(sidecarPath, rgbLines ? *rgbLines : *rgbiLines, true);
    Console::WriteLine("[RECOVERY] Recovered killed scan " + PathToUtf8(folder) + ": " + std::to_string(finished) +
                       " full-roll files finished");
  }
  return finished;
}

}  // namespace PakonScan
