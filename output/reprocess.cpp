#include "output/reprocess.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/path_text.h"
#include "base/utf8_text.h"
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

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

// The scanner save writes its description one byte per character (the low byte of each UTF-16 unit), so a note
// with "é" arrives as the single byte 0xE9: such text is read as those characters again.
std::string DescriptionAsUtf8(const std::string& text) {
  if (IsUtf8(text)) return text;
  std::string utf8;
  for (const char c : text) AppendUtf8(utf8, static_cast<unsigned char>(c));
  return utf8;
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

// The folder as PrepareOutputDirs takes a directory: ending with the separator (empty for the current folder).
std::string FolderWithSeparator(const fs::path& folder) {
  std::string text = PathToUtf8(folder);
  if (!text.empty() && text.back() != '/' && text.back() != RollPaths::kSeparator) text += RollPaths::kSeparator;
  return text;
}

}  // namespace

bool IsRollTimestampName(std::string_view name) {
  return name.size() == 17 && name[4] == '-' && name[7] == '-' && name[10] == '-';
}

std::pair<bool, bool> ParseDescription(const std::optional<std::string>& description) {
  const std::string text = description.value_or("");
  if (!text.empty() && text.front() == '{') {
    const ScanRecord record = ScanRecord::Parse(DescriptionAsUtf8(text));
    return {record.tailFirst, record.emulsionDown};
  }
  return {ContainsIgnoringCase(text, "tail-first"), ContainsIgnoringCase(text, "emulsion-down")};
}

std::optional<std::string> FindLatestFullroll() { return FindLatestFullroll(Settings().OutputDirectory()); }

std::optional<std::string> FindLatestFullroll(const std::string& outputDirectory) {
  const std::string& out = outputDirectory;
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

std::optional<std::string> FullrollIn(const std::string& rollFolder) {
  const fs::path folder = PathFromUtf8(rollFolder);
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::nullopt;
  // A folder written with its separator at the end (as runs report it) is named by its last part.
  const std::string name = PathToUtf8((folder.has_filename() ? folder : folder.parent_path()).filename());
  const std::optional<std::string> file = PickFullroll(folder, name);
  if (!file) return std::nullopt;
  return PathToUtf8(folder / PathFromUtf8(*file));
}

SaveResult Reprocess(const ProgressCallback& progress, const std::string& film, const std::string& iso,
                     const std::string& notes, const std::optional<std::string>& path, FramesFolder framesFolder) {
  std::optional<RunGuard> slot = RunGuard::TryAcquire();
  if (!slot) {
    Log(std::string("[REPROCESS] ") + kBusyText);
    return SaveResult{false, kBusyText};
  }
  return Reprocess(std::move(*slot), progress, film, iso, notes, path, framesFolder);
}

SaveResult Reprocess(RunGuard slot, const ProgressCallback& progress, const std::string& film, const std::string& iso,
                     const std::string& notes, const std::optional<std::string>& path, FramesFolder framesFolder) {
  // Held to the end of the run: released when this returns or throws, before the run's end is reported.
  const RunGuard held = std::move(slot);
  s_cancelRequested.store(0);
  RunRecord run = CaptureRunSettings();
  run.film = film;
  run.iso = iso;
  run.notes = notes;
  std::optional<std::string> roll = path ? path : FindLatestFullroll(run.outputDirectory);
  std::error_code error;
  if (!roll || !fs::is_regular_file(PathFromUtf8(*roll), error)) return SaveResult{false, "No fullroll TIFF found"};

  const fs::path rollFolder = PathFromUtf8(*roll).parent_path();
  const std::string folderName = PathToUtf8(rollFolder.filename());
  // A roll lying directly in the output directory lies in no roll folder, even when the operator's output directory
  // is named like one: its frames in the output directory's root would be where no start-up check looks.
  const bool inRollFolder =
      IsRollTimestampName(folderName) && !RollPaths::SameFolder(PathToUtf8(rollFolder), run.outputDirectory);
  run.rollTimestamp = inRollFolder ? folderName : RollTimestamp();
  StoreRollTimestamp(run.rollTimestamp);
  CreateOutputDirectory(run.outputDirectory);
  ResetSaveLog(run.outputDirectory);
  const RunSaveLog saveLog(run.outputDirectory);
  // For the window a roll's frames belong beside its full roll, in the folder that holds it, wherever the output
  // directory points now: once the operator has chosen another, "output directory + time stamp" would be a folder
  // without the roll. A caller that names its output directory gets the roll's folder there, its stamp kept.
  const bool besideTheRoll = inRollFolder && framesFolder == FramesFolder::BesideTheRoll;
  run.rollDir = PrepareOutputDirs(besideTheRoll ? FolderWithSeparator(rollFolder.parent_path()) : run.outputDirectory,
                                  run.rollTimestamp);
  StoreLastRollDirectory(run.rollDir);
  if (progress) progress("Reading TIFF...");
  Log("[REPROCESS] Reading " + *roll);

  try {
    const FrameDetect::ScanOrderStripSource header(*roll);
    Log("[REPROCESS] Strip: " + std::to_string(header.ImageLength) + "x" + std::to_string(header.ImageWidth) +
        ", desc=\"" + header.ImageDescription + "\"");
    std::tie(run.tailFirst, run.emulsionDown) = ParseDescription(header.ImageDescription);
  } catch (const std::exception& e) {
    Log(std::string("[REPROCESS] TIFF metadata read failed: ") + e.what());
  }
  run.tailFirstSource = run.tailFirst ? "tiff-metadata" : "";
  return SaveFramesFromTiff(*roll, run, progress);
}

}  // namespace SavePipeline
