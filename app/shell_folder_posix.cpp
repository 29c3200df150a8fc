/*
 * Non-Windows builds have no special folders, so every lookup returns none.
 */
#include "app/shell_folder_internal.h"

namespace Win32 {

std::optional<std::string> PlatformFolderPath(int) { return std::nullopt; }

}  // namespace Win32
