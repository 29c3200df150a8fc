// A roll whose frame save was still waiting for its turn when the program closed: a note in the roll folder says
// so, the next start's check reports the roll like a frame save that did not finish (unfinished_frame_save.h), and
// a save that finishes the roll's frames removes the note.
//
// Thread: any; the functions touch only the roll folder's note.
#pragma once

#include <filesystem>
#include <string>

namespace PakonScan {

// The note's file name in the roll folder.
inline constexpr char kFramesNotSavedName[] = "frames-not-saved.txt";

// Writes the note into the folder of the full-roll file. Never throws: false (with a log line) when it could not.
bool MarkFramesNotSaved(const std::string& fullrollPath);
// Whether the scan folder holds the note.
bool FramesNotSaved(const std::filesystem::path& folder);
// Removes the note from the roll folder when it is there; a failure is logged.
void ClearFramesNotSaved(const std::string& rollFolder);

}  // namespace PakonScan
