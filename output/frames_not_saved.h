// The note "frames-not-saved.txt" in a roll folder: the roll's frames are not (all) saved. A frame save writes it
// beside the full roll it reads before its first file and removes it only when it has finished (roll description
// or tile list written); the scan's completion writes it as soon as it decides on a frame save. Whatever else lies
// in the folder when a run stops (killed, closed, cancelled, failed), the note stays, and every start's check names
// the roll (unfinished_frame_save.h in the shell) until a save of its frames finishes.
//
// Thread: any; the functions touch only the roll folder's note.
#pragma once

#include <filesystem>
#include <string>

namespace SavePipeline {

// The note's file name in the roll folder.
inline constexpr char kFramesNotSavedName[] = "frames-not-saved.txt";

// Writes the note into the roll folder. Never throws: false (with a log line) when it could not.
bool MarkFramesNotSaved(const std::string& rollFolder);
// Whether the roll folder holds the note.
bool FramesNotSaved(const std::filesystem::path& rollFolder);
// Removes the note from the roll folder when it is there; a failure is logged.
void ClearFramesNotSaved(const std::string& rollFolder);

}  // namespace SavePipeline
