// A frame save that did not finish (the program ended while it wrote a roll's frames, or before it began): the
// roll folder's note of unsaved frames (output/frames_not_saved.h), files left under their partial names, or frames
// without the roll description (or, for a roll cut into tiles, the tile list) that a finished save writes last.
// A roll found by its files gets the note, so every later start names it too until a save finishes or nothing can
// be saved from it any more. Other unfinished files of the roll folder are kept and named in the log.
//
// Thread: "CrashRecovery" (part of RecoverUnfinishedScans). Throws when the folder cannot be listed.
#pragma once

#include <filesystem>
#include <string>

namespace PakonScan {

struct FrameSaveCheck {
  bool Unfinished = false;  // the roll's frames are to be saved again (Shift+R)
  std::string Notice;       // the operator's status text: a frame save that did not finish, or a kept file
};

// Removes the partial files of the scan folder's frame save and of its descriptions (never a whole file), keeps
// every other partial file, notes an unfinished save in the folder, and logs what it found. A roll is unfinished
// only while frames can be cut from it (FramesCanBeSaved). The notice is empty when there is nothing to tell.
FrameSaveCheck CheckFrameSave(const std::filesystem::path& folder);

// Whether the roll folder holds a full roll that its frames can be cut from (or one that cannot be opened now,
// which a later run may read). When it does not, the folder's note of unsaved frames is retired with a log line
// saying why.
bool FramesCanBeSaved(const std::filesystem::path& folder);

}  // namespace PakonScan
