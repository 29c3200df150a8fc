// The shell's special folders (the roaming application-data folder for the settings file).
#pragma once

#include <optional>
#include <string>

namespace Win32 {

constexpr int kCsidlDesktopDirectory = 0x10;
constexpr int kCsidlAppData = 0x1A;

// The folder's path (UTF-8) when the shell knows it; none otherwise. Outside Windows there are no shell folders.
std::optional<std::string> GetFolderPath(int csidl);

// Test seam: answers every GetFolderPath until called again with nullptr.
using FolderPathFn = std::optional<std::string> (*)(int csidl);
void SetFolderPathForTest(FolderPathFn lookup);

}  // namespace Win32
