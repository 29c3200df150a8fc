// Start-up recovery of a colour-corrected positive that the program's end cut short. The scan's completion writes
// "fullroll-<stamp>-corrected.tif" under its partial name and renames it once whole, so a partial one left behind
// (or an unfinished one under the final name, as earlier builds left it) is redone from the scan's RGB full roll
// with the film type of the scan's sidecar; a sidecar still in its start form then counts the RGB roll's lines.
//
// Thread: "CrashRecovery" (part of RecoverUnfinishedScans). Throws for a folder it cannot read; a positive it cannot
// redo is left as it is with a log line.
#pragma once

#include <filesystem>

namespace PakonScan {

// True when the corrected positive was redone.
bool RecoverCorrectedPositive(const std::filesystem::path& folder);

}  // namespace PakonScan
