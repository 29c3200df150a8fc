#include "output/reprocess.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/path_text.h"
#include "imaging/scan_order_strip_source.h"
#include "output/frame_output.h"
#include "output/roll_paths.h"
#include "output/save_pipeline.h"
#include "output/scan_record.h"

namespace SavePipeline {

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view word) {
  return Lower(text).find(Lower(word)) != std::string::npos;
}

// Which of a scan folder's full rolls to cut: the RGB roll named after the folder, then any other plain roll, then
// the infrared one; the corrected positive last, since inverting it again would give negatives. Lower is better.
int FullrollRank(const std::string& lowerName, const std::string& lowerFolder) {
  if (lowerName == "fullroll-" + lowerFolder + ".tif") return 0;
  if (lowerName.ends_with("-corrected.tif")) return 3;
  if (lowerName.ends_with("-rgbi.tif") || lowerName.starts_with("fullroll-rgbi-")) return 2;
  return 1;
}

// The best "fullroll-*.tif" directly in the folder (names compared without case, as on Windows), if any.
std::optional<std::string> PickFullroll(const fs::path& folder, const std::string& folderName) {
  const std::string lowerFolder = Lower(folderName);
  std::optional<std::string> best;
  int bestRank = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    const std::string name = PathToUtf8(it->path().filename());
    const std::string lower = Lower(name);
    if (lower.size() < 13 || !lower.starts_with("fullroll-") || !lower.ends_with(".tif")) continue;
    const int rank = FullrollRank(lower, lowerFolder);
    // Ties go to the smaller name, so the choice does not depend on the listing order.
    if (!best || rank < bestRank || (rank == bestRank && name < *best)) {
      best = name;
      bestRank = rank;
    }
  }
  return best;
}

}  // namespace

bool IsRollTimestampName(std::string_view name) {
  return name.size() == 17 && name[4] == '-' && name[7] == '-' && name[10] == '-';
}

std::pair<bool, bool> ParseDescription(const std::optional<std::string>& description) {
  const std::string text = description.value_or("");
  if (!text.empty() && text.front() == '{') {
    const ScanRecord record = ScanRecord::Parse(text);
    return {record.tailFirst, record.emulsionDown};
  }
  return {ContainsIgnoringCase(text, "tail-first"), ContainsIgnoringCase(text, "emulsion-down")};
}

std::optional<std::string> FindLatestFullroll() {
  const std::string out = Settings().OutputDirectory();
  std::error_code error;
  if (!fs::is_directory(PathFromUtf8(out), error)) return std::nullopt;
  std::vector<std::string> rolls;
  for (fs::directory_iterator it(PathFromUtf8(out), error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (!it->is_directory(typeError)) continue;
    const std::string name = PathToUtf8(it->path().filename());
    if (IsRollTimestampName(name)) rolls.push_back(name);
  }
  // Time stamps sort by character code; newest first.
  std::sort(rolls.begin(), rolls.end(), std::greater<>());
  for (const std::string& name : rolls) {
    if (const auto file = PickFullroll(PathFromUtf8(out + name), name)) {
      return out + name + RollPaths::kSeparator + *file;
    }
  }
  const std::string untouched = out + "fullroll_untouched.tif";
  if (fs::exists(PathFromUtf8(untouched), error)) return untouched;
  return std::nullopt;
}

SaveResult Reprocess(const ProgressCallback& progress, const std::string& film, const std::string& iso,
                     const std::string& notes, const std::optional<std::string>& path) {
  std::optional<RunGuard> run = RunGuard::TryAcquire();
  if (!run) {
    Log(std::string("[REPROCESS] ") + kBusyText);
    return SaveResult{false, kBusyText};
  }
  s_cancelRequested.store(0);
  std::optional<std::string> roll = path ? path : FindLatestFullroll();
  std::error_code error;
  if (!roll || !fs::is_regular_file(PathFromUtf8(*roll), error)) return SaveResult{false, "No fullroll TIFF found"};

  const std::string folderName = PathToUtf8(PathFromUtf8(*roll).parent_path().filename());
  const std::string timestamp = IsRollTimestampName(folderName) ? folderName : RollTimestamp();
  StoreRollTimestamp(timestamp);
  CreateOutputDirectory();
  ResetSaveLog();
  const std::string rollDir = PrepareOutputDirs(timestamp);
  StoreLastRollDirectory(rollDir);
  if (progress) progress("Reading TIFF...");
  Log("[REPROCESS] Reading " + *roll);

  bool tailFirst = false;
  bool emulsionDown = false;
  try {
    const FrameDetect::ScanOrderStripSource header(*roll);
    Log("[REPROCESS] Strip: " + std::to_string(header.ImageLength) + "x" + std::to_string(header.ImageWidth) +
        ", desc=\"" + header.ImageDescription + "\"");
    std::tie(tailFirst, emulsionDown) = ParseDescription(header.ImageDescription);
  } catch (const std::exception& e) {
    Log(std::string("[REPROCESS] TIFF metadata read failed: ") + e.what());
  }
  const std::string source = tailFirst ? "tiff-metadata" : "";
  return SaveFramesFromTiff(*roll, rollDir, timestamp, tailFirst, emulsionDown, source, film, iso, notes, progress);
}

}  // namespace SavePipeline
