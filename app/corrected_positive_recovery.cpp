#include "app/corrected_positive_recovery.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "app/scan_sidecar.h"
#include "base/console.h"
#include "base/file.h"
#include "base/path_text.h"
#include "imaging/film_color.h"
#include "imaging/streaming_correction.h"
#include "imaging/tiff_header.h"
#include "imaging/unfinished_full_roll.h"

namespace PakonScan {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxSidecarBytes = 1 << 20;

std::optional<FilmColor> FilmColorNamed(const std::string& name) {
  for (FilmColor color : {FilmColor::ColorNegative, FilmColor::ColorReversal, FilmColor::BW, FilmColor::BWC41}) {
    if (FilmColorText(color) == name) return color;
  }
  return std::nullopt;
}

bool IsFile(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(PathFromUtf8(path), error);
}

}  // namespace

bool RecoverCorrectedPositive(const fs::path& folder) {
  const std::string prefix = PathToUtf8(folder / PathFromUtf8("fullroll-" + PathToUtf8(folder.filename())));
  const std::string corrected = prefix + "-corrected.tif";
  const std::string partial = corrected + kPartialFileSuffix;
  const bool partialLeft = IsFile(partial);
  // A whole positive under the final name has a directory; only the unfinished one is redone.
  if (!partialLeft && !(IsFile(corrected) && IsUnfinishedFullRoll(corrected))) return false;
  const std::string& unfinished = partialLeft ? partial : corrected;
  const auto leave = [&unfinished](const std::string& why) {
    Console::WriteLine("[RECOVERY] Unfinished corrected positive left as it is: " + unfinished + ": " + why);
    return false;
  };

  // The positive is made from the RGB full roll after it was finished, so that roll holds every line it needs.
  const std::string rgb = prefix + ".tif";
  FrameDetect::TiffHeader roll;
  try {
    roll = FrameDetect::ReadTiffHeader(rgb);
  } catch (const std::exception& failure) {
    return leave(std::string("the RGB full roll cannot be read: ") + failure.what());
  }
  if (roll.SamplesPerPixel != 3 || roll.PlanarConfiguration != 1 || roll.BigEndian) {
    return leave("the RGB full roll " + rgb + " is not the scan's own (" + std::to_string(roll.SamplesPerPixel) +
                 " samples a pixel" + (roll.BigEndian ? ", big-endian" : "") + ")");
  }
  // The film type the scan started with, the only one on disk: the completion takes the one chosen at its time,
  // which differs only when the operator changed it during the scan (the log line names the one used).
  const std::string sidecar = prefix + ".json";
  nlohmann::json description;
  try {
    description = nlohmann::json::parse(ReadFileText(sidecar, kMaxSidecarBytes));
  } catch (const std::exception& failure) {
    return leave("the sidecar " + sidecar + " cannot be read: " + failure.what());
  }
  const auto filmName = description.find("film_color");
  const std::optional<FilmColor> film =
      filmName != description.end() && filmName->is_string() ? FilmColorNamed(*filmName) : std::nullopt;
  if (!film) return leave("the sidecar " + sidecar + " names no known \"film_color\"");

  Console::WriteLine("[RECOVERY] Redoing the corrected positive " + corrected + " from " + rgb + " (film type " +
                     FilmColorText(*film) + " from " + sidecar + ")");
  try {
    // Into the partial name, as the completion writes it: a kill now leaves the same state for the next start.
    if (!ColorCorrection::CorrectFromFileStreaming(rgb, partial, roll.ImageWidth, roll.ImageLength, 3, *film)) {
      return leave("the correction of " + rgb + " produced no output");
    }
    MoveFileReplacing(partial, corrected);
  } catch (const std::exception& failure) {
    return leave(std::string("the correction failed: ") + failure.what());
  }
  Console::WriteLine("[RECOVERY] Corrected positive redone: " + corrected + ": " + std::to_string(roll.ImageLength) +
                     " lines of " + std::to_string(roll.ImageWidth) + " pixels");
  // Killed before its final sidecar: the scan's lines are all in the RGB roll.
  const auto lines = description.find("scan_lines");
  if (lines != description.end() && *lines == 0 && !description.contains("recovered")) {
    MarkSidecarRecovered(sidecar, static_cast<uint32_t>(roll.ImageLength), false);
  }
  return true;
}

}  // namespace PakonScan
