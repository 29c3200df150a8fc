// Start-up recovery of a scan whose process ended while recording: the full-roll files that the streaming writer
// left without a directory are finished in place with every whole row on disk, their layout taken from the scan's
// start sidecar, and the sidecar then says the scan was recovered.
//
// Thread: "CrashRecovery" (part of RecoverUnfinishedScans). Throws for a folder it cannot read; a file it cannot
// judge is left as it is with a log line.
#pragma once

#include <filesystem>

namespace PakonScan {

// Returns the number of files finished.
int RecoverKilledScan(const std::filesystem::path& folder);

}  // namespace PakonScan
