// Crash recovery at start-up: stripe files ("stripe_*.bin" in a ".stripes" folder) left in one of the five newest
// scan folders by an interrupted recording are gathered into the scan's RGBI and RGB full-roll TIFFs, and the
// stripes are removed once both files are finished. The program itself writes no stripes. In the same folders,
// full-roll files that a killed scan left without a directory are finished (killed_scan_recovery.h), a corrected
// positive cut short is redone (corrected_positive_recovery.h), and a frame save that did not finish is reported
// (unfinished_frame_save.h).
//
// Thread: "CrashRecovery", started by the window, which posts WM_RECOVERY_DONE afterwards; progress goes to the
// window as WM_RECOVERY_PROGRESS (gather steps done, in total). Never throws: a folder that cannot be recovered is
// logged and kept as it is.
#pragma once

#include <string>
#include <vector>

namespace PakonScan {

void RecoverUnfinishedScans();
// The operator's status text of the last recovery's findings (a frame save that did not finish), empty when none.
std::string RecoveryNotice();
// The scan folders of the last recovery whose frame save did not finish, newest first.
std::vector<std::string> UnfinishedFrameSaveFolders();

}  // namespace PakonScan
