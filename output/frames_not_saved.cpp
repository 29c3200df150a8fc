/*
 * Writes, checks and removes the note file in a roll folder that marks its frames as not yet
 * saved. A failed write becomes a logged false, any error while checking reads as no note, and
 * only a real failure to remove is logged; retiring logs the reason before clearing.
 */
#include "output/frames_not_saved.h"

#include <exception>
#include <system_error>

#include "base/console.h"
#include "base/file.h"
#include "base/path_text.h"

namespace SavePipeline {
namespace {

namespace fs = std::filesystem;

// For whoever opens the folder: the check at start-up only looks whether the file is there.
constexpr char kNoteText[] =
    "The frames of this roll are not all saved yet. The program notes this once the roll is recorded and removes\r\n"
    "the note when its frames are saved. Until then every start names the roll; Shift+R in the program's window\r\n"
    "saves its frames.\r\n";

}  // namespace

bool MarkFramesNotSaved(const std::string& rollFolder) {
  const fs::path note = PathFromUtf8(rollFolder) / kFramesNotSavedName;
  try {
    // The size leaves out the string's terminating NUL, so the file holds only the text.
    WriteFileBytes(PathToUtf8(note), kNoteText, sizeof kNoteText - 1);
    return true;
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("[SAVE] Cannot note the unsaved frames: ") + error.what());
    return false;
  }
}

bool FramesNotSaved(const fs::path& rollFolder) {
  std::error_code error;
  // With the error_code overload, a folder that cannot be read counts as having no note instead of
  // throwing.
  return fs::is_regular_file(rollFolder / kFramesNotSavedName, error);
}

void ClearFramesNotSaved(const std::string& rollFolder) {
  const fs::path note = PathFromUtf8(rollFolder) / kFramesNotSavedName;
  std::error_code error;
  // When the note is already gone, remove returns false with no error, so nothing is logged.
  if (!fs::remove(note, error) && error) {
    Console::WriteLine("[SAVE] Cannot remove " + PathToUtf8(note) + ": " + error.message());
  }
}

void RetireFramesNotSaved(const std::string& rollFolder, const std::string& why, const char* tag) {
  Console::WriteLine(std::string(tag) + " Nothing can be saved from " + rollFolder + ": " + why +
                     "; the roll is no longer named as unsaved");
  ClearFramesNotSaved(rollFolder);
}

}  // namespace SavePipeline
