#include "app/crash_recovery.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/corrected_positive_recovery.h"
#include "app/killed_scan_recovery.h"
#include "app/scan_recorder_internal.h"
#include "app/unfinished_frame_save.h"
#include "app/window_messages.h"
#include "base/console.h"
#include "base/file.h"
#include "base/path_text.h"
#include "imaging/tiff_gather.h"
#include "output/frames_not_saved.h"
#include "output/reprocess.h"
#include "output/save_pipeline.h"

namespace PakonScan {
namespace {

namespace fs = std::filesystem;

constexpr size_t kNewestFolders = 5;

// Written by the recovery at its end, read by whoever reports it (the same thread in the program, tests too).
std::mutex s_noticeLock;
std::string s_notice;
std::vector<std::string> s_unfinishedFolders;
constexpr int64_t kStripeRows = 256;
constexpr int64_t kPixelBytes = 8;                          // R, G, B, I of 16 bits
constexpr int64_t kBytesPerColumn = kStripeRows * kPixelBytes;  // a full stripe holds this many bytes per pixel
constexpr int64_t kMaxLineWidth = INT32_MAX / kPixelBytes;  // a line's bytes stay a positive 32-bit number
constexpr uint64_t kMaxSidecarBytes = 1 << 20;
constexpr size_t kMaxStripeNumberDigits = 18;  // fits int64 without overflow

struct StripeImage {
  int32_t width = 0;  // 0: nothing to recover
  int32_t rows = 0;
};

// The start sidecar's "ccd_width", the line width of a scan recorded from a CCD window, or why it is unknown.
struct SidecarWidth {
  std::optional<int64_t> width;
  std::string unknownBecause;
};

SidecarWidth ReadSidecarWidth(const fs::path& folder, const std::string& name) {
  const std::string path = PathToUtf8(folder / PathFromUtf8("fullroll-" + name + ".json"));
  std::error_code error;
  if (!fs::is_regular_file(PathFromUtf8(path), error)) return {std::nullopt, "there is no " + path};
  try {
    const nlohmann::json json = nlohmann::json::parse(ReadFileText(path, kMaxSidecarBytes));
    const auto found = json.find("ccd_width");
    if (found == json.end()) return {std::nullopt, path + " has no \"ccd_width\""};
    // Only a whole number in range: a float, a text or a huge value would give a wrong width or overflow.
    // (The parser keeps every integer from 0 up as unsigned.)
    if (found->is_number_unsigned()) {
      const uint64_t width = found->get<uint64_t>();
      if (width >= 1 && width <= static_cast<uint64_t>(kMaxLineWidth)) return {static_cast<int64_t>(width), ""};
    }
    return {std::nullopt, "\"ccd_width\" in " + path + " is not a whole number from 1 to " +
                              std::to_string(kMaxLineWidth) + " (" + found->dump() + ")"};
  } catch (const std::exception& failure) {
    return {std::nullopt, path + " cannot be read: " + failure.what()};
  }
}

// Every refusal keeps the stripes: the next start (or the operator) can still use them.
[[noreturn]] void KeepStripes(const std::string& why) { throw std::runtime_error("stripes kept, " + why); }

[[noreturn]] void NotOneWidth(const std::string& detail) {
  KeepStripes("stripe lengths do not fit one width (" + detail + ")");
}

// The numbers in the stripe names, in the order taken, must run on by one from 0 or 1: a stripe missing from the
// middle would close up the image without a trace, and unpadded numbers would put 10 before 9.
void CheckStripeNumbers(const std::vector<std::string>& stripes) {
  int64_t previous = -1;
  std::string previousName;
  for (const std::string& stripe : stripes) {
    const std::string name = PathToUtf8(PathFromUtf8(stripe).filename());
    const std::string digits = name.substr(7, name.size() - 11);  // between "stripe_" and ".bin"
    const bool number = !digits.empty() && digits.size() <= kMaxStripeNumberDigits &&
                        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!number) KeepStripes("the name " + name + " has no stripe number to check the order by");
    const int64_t value = std::stoll(digits);
    if (previous < 0 && value > 1) KeepStripes("the first stripe is " + name + ": earlier stripes are missing");
    if (previous >= 0 && value != previous + 1) {
      KeepStripes(previousName + " is followed by " + name + ": a stripe is missing or out of order");
    }
    previous = value;
    previousName = name;
  }
}

// Width and rows from the stripe lengths: every stripe but the last holds 256 rows, the last 1 to 256. Stripes that
// do not fit one width are refused (and kept): gathered anyway, they would give a sheared image.
StripeImage MeasureStripes(const std::vector<int64_t>& lengths, const SidecarWidth& sidecar) {
  const int64_t first = lengths.front();
  if (lengths.size() == 1) {
    if (first == 0) return {};
    // Its length alone cannot tell a full stripe of one width from a partial one of another.
    if (!sidecar.width) {
      KeepStripes("the line width is unknown for a lone stripe of " + std::to_string(first) + " bytes: " +
                  sidecar.unknownBecause);
    }
    const int64_t rowBytes = *sidecar.width * kPixelBytes;  // at most INT32_MAX
    const int64_t rows = first / rowBytes;
    if (first % rowBytes != 0 || rows < 1 || rows > kStripeRows) {
      NotOneWidth("a stripe of " + std::to_string(first) + " bytes for lines of " + std::to_string(*sidecar.width) +
                  " pixels");
    }
    return {static_cast<int32_t>(*sidecar.width), static_cast<int32_t>(rows)};
  }
  if (first == 0 || first % kBytesPerColumn != 0) {
    NotOneWidth("first stripe of " + std::to_string(first) + " bytes is not 256 whole lines");
  }
  const int64_t width = first / kBytesPerColumn;
  if (width > kMaxLineWidth) KeepStripes("the line width " + std::to_string(width) + " is too large");
  for (size_t i = 1; i + 1 < lengths.size(); ++i) {
    if (lengths[i] != first) {
      NotOneWidth("stripe " + std::to_string(i + 1) + " of " + std::to_string(lengths[i]) + " bytes, expected " +
                  std::to_string(first));
    }
  }
  const int64_t last = lengths.back();
  const int64_t rowBytes = width * kPixelBytes;
  if (last == 0 || last % rowBytes != 0 || last > first) {
    NotOneWidth("last stripe of " + std::to_string(last) + " bytes for lines of " + std::to_string(width) +
                " pixels");
  }
  const int64_t rows = static_cast<int64_t>(lengths.size() - 1) * kStripeRows + last / rowBytes;
  if (rows > INT32_MAX) KeepStripes(std::to_string(rows) + " lines are too many");
  return {static_cast<int32_t>(width), static_cast<int32_t>(rows)};
}

void RemoveStripeFolder(const fs::path& stripes) {
  std::error_code error;
  fs::remove_all(stripes, error);
  if (error) throw std::runtime_error("Cannot remove " + PathToUtf8(stripes) + ": " + error.message());
}

// True when it made the folder's full rolls from its stripes.
bool RecoverFolder(const fs::path& folder) {
  const fs::path stripeFolder = folder / ".stripes";
  std::error_code error;
  if (!fs::is_directory(stripeFolder, error)) return false;

  std::vector<std::string> stripes;
  for (fs::directory_iterator it(stripeFolder), end; it != end; ++it) {
    const std::string name = PathToUtf8(it->path().filename());
    const bool matches = name.size() >= 11 && name.rfind("stripe_", 0) == 0 &&
                         name.compare(name.size() - 4, 4, ".bin") == 0;
    if (matches && it->is_regular_file()) stripes.push_back(PathToUtf8(it->path()));
  }
  // Names sort in recording order (zero-padded numbers); byte order of the UTF-8 paths.
  std::sort(stripes.begin(), stripes.end());
  if (stripes.empty()) {
    std::error_code ignored;
    fs::remove_all(stripeFolder, ignored);
    return false;
  }

  CheckStripeNumbers(stripes);
  const std::string name = PathToUtf8(folder.filename());
  std::vector<int64_t> lengths;
  for (const std::string& stripe : stripes) lengths.push_back(static_cast<int64_t>(fs::file_size(PathFromUtf8(stripe))));
  const StripeImage image = MeasureStripes(lengths, ReadSidecarWidth(folder, name));
  if (image.width == 0) {
    std::error_code ignored;
    fs::remove_all(stripeFolder, ignored);
    return false;
  }

  IScanRecorderHost& host = Host();
  TiffGather::GatherDual(
      stripes, image.rows, image.width, 4, PathToUtf8(folder / PathFromUtf8("fullroll-rgbi-" + name + ".tif")),
      PathToUtf8(folder / PathFromUtf8("fullroll-" + name + ".tif")), FullRollMetadata("Pakon F135 scan (recovered)"),
      [&host](int32_t done, int32_t total) {
        host.Post(WM_RECOVERY_PROGRESS, static_cast<uintptr_t>(done), static_cast<intptr_t>(total));
      },
      nullptr);
  RemoveStripeFolder(stripeFolder);
  Console::WriteLine("[RECOVERY] Recovered " + std::to_string(image.rows) + " lines from stripes in " +
                     PathToUtf8(folder));
  return true;
}

bool IsScanFolderInUse(const fs::path& folder) {
  std::lock_guard<std::mutex> hold(s_recorderLock);
  std::error_code error;
  return s_scanFolder && fs::equivalent(PathFromUtf8(*s_scanFolder), folder, error);
}

}  // namespace

void RecoverUnfinishedScans() {
  std::string notices;
  std::vector<std::string> unfinished;
  try {
    const fs::path output = PathFromUtf8(OutputDirectory());
    std::error_code error;
    if (!fs::is_directory(output, error)) return;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(output), end; it != end; ++it) {
      // "latest" links to the newest folder and sorts before every stamp; only real scan folders count.
      if (it->is_symlink() || !it->is_directory()) continue;
      if (SavePipeline::IsRollTimestampName(PathToUtf8(it->path().filename()))) folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return PathToUtf8(a) > PathToUtf8(b); });
    // A roll whose frames are not saved is named whatever its age: beyond the newest folders, which the recovery
    // goes through in full, only the note of unsaved frames is looked for. They follow the newest in the notice.
    std::vector<std::string> older;
    for (size_t i = kNewestFolders; i < folders.size(); ++i) {
      if (!SavePipeline::FramesNotSaved(folders[i]) || !FramesCanBeSaved(folders[i])) continue;
      Console::WriteLine("[RECOVERY] Frames of " + PathToUtf8(folders[i]) + " noted as not saved");
      older.push_back(PathToUtf8(folders[i]));
    }
    if (folders.size() > kNewestFolders) folders.resize(kNewestFolders);
    for (const fs::path& folder : folders) {
      // A scan started meanwhile is recording into its files: they have no directory yet by design.
      if (IsScanFolderInUse(folder)) continue;
      bool finishedHere = false;  // full rolls of a scan that ended while it recorded, whole now
      try {
        finishedHere = RecoverFolder(folder);
      } catch (const std::exception& failure) {
        Console::WriteLine("[RECOVERY] Error recovering stripes in " + PathToUtf8(folder) + ": " + failure.what());
      }
      try {
        finishedHere = RecoverKilledScan(folder) > 0 || finishedHere;
      } catch (const std::exception& failure) {
        Console::WriteLine("[RECOVERY] Error recovering killed scan in " + PathToUtf8(folder) + ": " +
                           failure.what());
      }
      // No frame was cut from a roll that was still being recorded: it is named until its frames are saved.
      if (finishedHere && SavePipeline::MarkFramesNotSaved(PathToUtf8(folder))) {
        Console::WriteLine("[RECOVERY] Frames of " + PathToUtf8(folder) + " noted as not saved: its full roll was " +
                           "finished by the recovery");
      }
      try {
        RecoverCorrectedPositive(folder);
      } catch (const std::exception& failure) {
        Console::WriteLine("[RECOVERY] Error recovering the corrected positive in " + PathToUtf8(folder) + ": " +
                           failure.what());
      }
      try {
        // Holding the save slot: a save started meanwhile (Shift+R) writes partial files of its own.
        const std::optional<SavePipeline::RunGuard> slot = SavePipeline::RunGuard::TryAcquire();
        if (!slot) {
          Console::WriteLine("[RECOVERY] Frame save not checked in " + PathToUtf8(folder) + ": a save is running");
          continue;
        }
        const FrameSaveCheck check = CheckFrameSave(folder);
        if (!check.Notice.empty() && notices.empty()) notices = check.Notice;  // the newest folder's
        if (check.Unfinished) unfinished.push_back(PathToUtf8(folder));
      } catch (const std::exception& failure) {
        Console::WriteLine("[RECOVERY] Error checking the frame save in " + PathToUtf8(folder) + ": " +
                           failure.what());
      }
    }
    unfinished.insert(unfinished.end(), older.begin(), older.end());
  } catch (const std::exception& failure) {
    Console::WriteLine(std::string("[RECOVERY] RecoverUnfinishedScans error: ") + failure.what());
  }
  std::lock_guard<std::mutex> hold(s_noticeLock);
  s_notice = notices;
  s_unfinishedFolders = std::move(unfinished);
}

std::string RecoveryNotice() {
  std::lock_guard<std::mutex> hold(s_noticeLock);
  return s_notice;
}

std::vector<std::string> UnfinishedFrameSaveFolders() {
  std::lock_guard<std::mutex> hold(s_noticeLock);
  return s_unfinishedFolders;
}

}  // namespace PakonScan
