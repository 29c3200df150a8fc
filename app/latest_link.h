// "latest" in the output directory: a directory link to the newest scan folder, or on systems without directory
// links (Windows XP, Server 2003) a shell link "latest.lnk".
#pragma once

#include <optional>
#include <string_view>

namespace PakonScan {

// Points "latest" in `outputDirectory` at `scanFolder` (full UTF-8 paths). An old link is replaced without touching
// the folder it pointed to; an ordinary directory named "latest" is left alone (and no link is made). Never fails
// towards the caller.
void UpdateLatestLink(std::string_view outputDirectory, std::string_view scanFolder);

// Test seam: forces shell links on (true) or off (false) instead of asking the system; none restores.
void SetShellLinksForTest(std::optional<bool> useShellLinks);

}  // namespace PakonScan
