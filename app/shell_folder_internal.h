// The special-folder lookup of the build's platform (shell_folder_win.cpp or shell_folder_posix.cpp).
#pragma once

#include <optional>
#include <string>

namespace Win32 {
std::optional<std::string> PlatformFolderPath(int csidl);
}  // namespace Win32
