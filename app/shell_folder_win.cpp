/*
 * Asks the shell for a special folder and converts its wide path to UTF-8.
 */
#include <windows.h>
#include <shlobj.h>

#include "app/shell_folder_internal.h"
#include "base/path_text.h"

namespace Win32 {

std::optional<std::string> PlatformFolderPath(int csidl) {
  wchar_t path[MAX_PATH] = {};
  // Any result other than S_OK, S_FALSE included, gives none.
  if (SHGetFolderPathW(nullptr, csidl, nullptr, 0, path) != S_OK) return std::nullopt;
  return PathToUtf8(std::filesystem::path(path));
}

}  // namespace Win32
