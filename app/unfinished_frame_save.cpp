#include "app/unfinished_frame_save.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <optional>
#include <vector>

#include "base/console.h"
#include "base/file.h"
#include "base/path_text.h"
#include "output/frame_save.h"
#include "output/frames_not_saved.h"
#include "output/reprocess.h"
#include "output/roll_paths.h"
#include "output/tile_fallback.h"

namespace PakonScan {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxRollDescriptionBytes = 16 << 20;

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// The JSON file `name` of the folder holds an object with `key`.
bool HasJsonWith(const fs::path& folder, const std::string& name, const char* key) {
  const std::string path = PathToUtf8(folder / PathFromUtf8(name));
  std::error_code error;
  if (!fs::is_regular_file(PathFromUtf8(path), error)) return false;
  try {
    return nlohmann::json::parse(ReadFileText(path, kMaxRollDescriptionBytes)).contains(key);
  } catch (const std::exception&) {
    return false;
  }
}

// A finished save replaces the scan's sidecar by the roll description, which lists the frames; a roll cut into
// tiles has a tile list instead.
bool HasRollDescription(const fs::path& folder) {
  const std::string stamp = PathToUtf8(folder.filename());
  return HasJsonWith(folder, "fullroll-" + stamp + ".json", "frames") ||
         HasJsonWith(folder, SavePipeline::SavedTilesFileName(stamp), "tiles");
}

// A description's partial file is written again whole by its own writer. Any other in the roll folder is kept: the
// scanner save's full roll, for one, holds the windows fetched before the program ended, and once the vendor's
// server has let the roll go it is their only copy.
bool KeepsItsPartial(const std::string& name) {
  return !EndsWith(name, (std::string(".json") + kPartialFileSuffix).c_str());
}

}  // namespace

bool FramesCanBeSaved(const fs::path& folder) {
  const std::string rollFolder = PathToUtf8(folder);
  const std::optional<std::string> fullroll = SavePipeline::FullrollIn(rollFolder);
  const std::optional<std::string> why =
      fullroll ? SavePipeline::WhyFullRollUnreadable(*fullroll) : std::optional<std::string>("it holds no full roll");
  if (!why) return true;
  SavePipeline::RetireFramesNotSaved(rollFolder, *why, "[RECOVERY]");
  return false;
}

FrameSaveCheck CheckFrameSave(const fs::path& folder) {
  int partials = 0;
  int whole = 0;
  std::string kept;  // the first unfinished file kept, for the operator
  std::vector<fs::path> places{folder};
  for (RollPaths::FrameFile kind : RollPaths::kFrameFiles) places.push_back(folder / RollPaths::SubfolderName(kind));
  for (const fs::path& place : places) {
    std::error_code error;
    if (!fs::is_directory(place, error)) continue;
    for (fs::directory_iterator it(place), end; it != end; ++it) {
      if (!it->is_regular_file(error)) continue;
      const std::string name = PathToUtf8(it->path().filename());
      if (EndsWith(name, kPartialFileSuffix) && place == folder && KeepsItsPartial(name)) {
        const uintmax_t bytes = it->file_size(error);
        Console::WriteLine("[RECOVERY] Kept unfinished " + PathToUtf8(it->path()) + " (" +
                           (error ? std::string("size unknown") : std::to_string(bytes) + " bytes") +
                           "): the start-up recovery does not rebuild it, and it may hold data no other file has");
        if (kept.empty()) kept = name;
      } else if (EndsWith(name, kPartialFileSuffix)) {
        // Written under this name only until whole: it never holds a finished file.
        fs::remove(it->path(), error);
        if (error) {
          Console::WriteLine("[RECOVERY] Cannot remove " + PathToUtf8(it->path()) + ": " + error.message());
        }
        // The roll description's partial file alone shows nothing the missing description does not.
        if (place != folder) ++partials;
      } else if (place != folder) {
        ++whole;
      }
    }
  }
  const bool described = HasRollDescription(folder);
  // The note decides whatever else lies there: a frame save writes it before its first file and removes it only
  // when it has finished, so a run that stopped over an earlier save's roll description is still named.
  const bool noted = SavePipeline::FramesNotSaved(folder);
  const FrameSaveCheck keptOnly =
      kept.empty() ? FrameSaveCheck{}
                   : FrameSaveCheck{false, "Unfinished " + kept + " kept in " + PathToUtf8(folder.filename()) +
                                               " - see the log"};
  if (partials == 0 && (whole == 0 || described) && !noted) return keptOnly;
  if (!FramesCanBeSaved(folder)) return keptOnly;
  Console::WriteLine("[RECOVERY] Frame save did not finish in " + PathToUtf8(folder) + ": " +
                     std::to_string(whole) + " frame files whole, " + std::to_string(partials) +
                     " unfinished files removed, " + (described ? "roll description written" : "no roll description") +
                     (noted ? ", its frames noted as not saved" : ""));
  // The partial files are gone now: without the note the next start would find nothing to name.
  if (!noted) SavePipeline::MarkFramesNotSaved(PathToUtf8(folder));
  return {true, "Frame save of " + PathToUtf8(folder.filename()) + " did not finish - press Shift+R to save its frames again"};
}

}  // namespace PakonScan
