#include "app/latest_link.h"

#include <atomic>

#include "app/latest_link_internal.h"
#include "app/shell_link.h"
#include "base/path_text.h"

namespace PakonScan {
namespace {
// -1: ask the system; 0 / 1: forced by a test.
std::atomic<int> g_shellLinks{-1};
}  // namespace

void UpdateLatestLink(std::string_view outputDirectory, std::string_view scanFolder) {
  namespace platform = LatestLinkPlatform;
  try {
    const std::string link = PathToUtf8(PathFromUtf8(outputDirectory) / "latest");
    try {
      if (platform::Inspect(link) == platform::EntryKind::Link) platform::RemoveLink(link);
    } catch (...) {
      // Whatever stands there now makes the new link fail below, which ends the update quietly.
    }
    const std::string shellLink = link + ".lnk";
    if (platform::Inspect(shellLink) == platform::EntryKind::File && !platform::RemoveFile(shellLink)) return;
    const int forced = g_shellLinks.load();
    if (forced == 1 || (forced < 0 && platform::UsesShellLinks())) {
      WriteShellLink(shellLink, scanFolder);
    } else {
      platform::CreateDirectoryLink(link, std::string(scanFolder));
    }
  } catch (...) {
    // A missing link only costs the operator a shortcut; the scan goes on.
  }
}

void SetShellLinksForTest(std::optional<bool> useShellLinks) {
  g_shellLinks.store(useShellLinks ? (*useShellLinks ? 1 : 0) : -1);
}

}  // namespace PakonScan
