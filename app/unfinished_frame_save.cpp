#include "app/unfinished_frame_save.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <vector>

#include "app/frames_not_saved.h"
#include "base/console.h"
#include "base/file.h"
#include "base/path_text.h"
#include "output/roll_paths.h"

namespace PakonScan {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxRollDescriptionBytes = 16 << 20;

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// A finished save replaces the scan's sidecar by the roll description, which lists the frames.
bool HasRollDescription(const fs::path& folder) {
  const std::string path = PathToUtf8(folder / PathFromUtf8("fullroll-" + PathToUtf8(folder.filename()) + ".json"));
  std::error_code error;
  if (!fs::is_regular_file(PathFromUtf8(path), error)) return false;
  try {
    return nlohmann::json::parse(ReadFileText(path, kMaxRollDescriptionBytes)).contains("frames");
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string CheckFrameSave(const fs::path& folder) {
  int partials = 0;
  int whole = 0;
  std::vector<fs::path> places{folder};
  for (RollPaths::FrameFile kind : RollPaths::kFrameFiles) places.push_back(folder / RollPaths::SubfolderName(kind));
  for (const fs::path& place : places) {
    std::error_code error;
    if (!fs::is_directory(place, error)) continue;
    for (fs::directory_iterator it(place), end; it != end; ++it) {
      if (!it->is_regular_file(error)) continue;
      if (EndsWith(PathToUtf8(it->path().filename()), kPartialFileSuffix)) {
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
  // A frame save still waiting when the program closed never began: the roll folder carries a note of it.
  const bool waited = FramesNotSaved(folder);
  if (partials == 0 && (whole == 0 || described) && !waited) return {};
  Console::WriteLine("[RECOVERY] Frame save did not finish in " + PathToUtf8(folder) + ": " +
                     std::to_string(whole) + " frame files whole, " + std::to_string(partials) +
                     " unfinished files removed, " + (described ? "roll description written" : "no roll description") +
                     (waited ? ", the frame save was still waiting when the program closed" : ""));
  return "Frame save of " + PathToUtf8(folder.filename()) + " did not finish - press Shift+R to save its frames again";
}

}  // namespace PakonScan
