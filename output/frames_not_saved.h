// The note "frames-not-saved.txt" in a roll folder: the roll's frames are not (all) saved. It is written from the
// moment the roll's full roll is whole: at the film's end and the scan's completion (the program's own driver), once
// the scanner save has the whole roll, when the start-up recovery finishes a killed scan's full roll, and by a frame
// save that has opened the full roll it reads. A frame save removes it only when it has finished (roll description
// or tile list written). Whatever else lies in the folder when a run stops (killed, closed, cancelled, failed), the
// note stays, and every start's check names the roll (unfinished_frame_save.h in the shell) until a save of its
// frames finishes, or until nothing can be saved from the roll (its full roll gone or unreadable, nothing to cut).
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
// The roll leaves the notice for good: nothing can be saved from it. Logs why (after `tag`) and removes the note.
void RetireFramesNotSaved(const std::string& rollFolder, const std::string& why, const char* tag);

}  // namespace SavePipeline
