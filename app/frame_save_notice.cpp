/*
 * Keeps the list of roll folders with unsaved frames and turns its first entry into a Shift+R
 * press and into window text. NextPress checks that roll's full roll and drops the roll when
 * nothing can be saved from it, retiring its unsaved-frames note. Remove drops a roll once its
 * save ends, and both texts name only the first roll.
 */
#include "app/frame_save_notice.h"

#include <filesystem>
#include <utility>

#include "base/path_text.h"
#include "output/frame_save.h"
#include "output/frames_not_saved.h"
#include "output/reprocess.h"
#include "output/roll_paths.h"

namespace PakonScan {
namespace {

namespace fs = std::filesystem;

std::string RollName(const std::string& rollFolder) {
  const fs::path folder = PathFromUtf8(rollFolder);
  // A folder given with a trailing separator has an empty filename, so its parent path supplies
  // the name: "D:/out/roll7/" gives "roll7".
  return PathToUtf8((folder.has_filename() ? folder : folder.parent_path()).filename());
}

}  // namespace

void FrameSaveNotice::Set(std::vector<std::string> rollFolders) { folders_ = std::move(rollFolders); }

std::optional<FrameSaveNotice::Press> FrameSaveNotice::NextPress() {
  if (folders_.empty()) return std::nullopt;
  Press press{folders_.front(), SavePipeline::FullrollIn(folders_.front())};
  const std::optional<std::string> why =
      press.fullroll ? SavePipeline::WhyFullRollUnreadable(*press.fullroll) : std::optional<std::string>(
                                                                                  "it holds no full roll any more");
  // When the check fails, the press still comes back naming the roll but holding no full roll, and
  // that roll leaves the list.
  if (why) {
    SavePipeline::RetireFramesNotSaved(press.rollFolder, *why, "[REPROCESS]");
    press.fullroll.reset();
    folders_.erase(folders_.begin());
  }
  return press;
}

bool FrameSaveNotice::Remove(const std::string& rollFolder) {
  for (auto it = folders_.begin(); it != folders_.end(); ++it) {
    if (RollPaths::SameFolder(*it, rollFolder)) {
      folders_.erase(it);
      return true;
    }
  }
  return false;
}

std::string FrameSaveNotice::StatusText() const {
  if (folders_.empty()) return {};
  std::string text = "Frame save of " + RollName(folders_.front()) +
                     " did not finish - press Shift+R to save its frames again";
  // Three listed rolls add " (2 more after it)".
  if (folders_.size() > 1) text += " (" + std::to_string(folders_.size() - 1) + " more after it)";
  return text;
}

std::string FrameSaveNotice::FilmMessage() const {
  if (folders_.empty()) return {};
  // The film message holds some 28 characters: the key and the roll it saves.
  return "Shift+R: " + RollName(folders_.front());
}

}  // namespace PakonScan
