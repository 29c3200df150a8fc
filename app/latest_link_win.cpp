// Directory symbolic links exist from Windows Vista on; CreateSymbolicLinkW is bound by name so the program still
// starts on XP, which gets shell links instead.
#include <windows.h>

#include "app/latest_link_internal.h"
#include "base/path_text.h"

namespace PakonScan::LatestLinkPlatform {
namespace {

constexpr DWORD kSymbolicLinkFlagDirectory = 0x1;

std::wstring Wide(const std::string& path) { return PathFromUtf8(path).native(); }

}  // namespace

EntryKind Inspect(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::Missing;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Directory : EntryKind::File;
}

// A directory link (or junction) goes with RemoveDirectoryW, which removes the reparse point and leaves the target.
bool RemoveLink(const std::string& path) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.c_str()) != 0
                                                 : DeleteFileW(wide.c_str()) != 0;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Wide(path).c_str()) != 0; }

bool UsesShellLinks() {
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  // GetVersionEx understates the version on Windows 8.1 and later (6.2), which is still 6 or more.
  return GetVersionExW(&version) && version.dwMajorVersion < 6;
}

bool CreateDirectoryLink(const std::string& link, const std::string& target) {
  using CreateSymbolicLinkFn = BOOLEAN(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
  static const auto create = reinterpret_cast<CreateSymbolicLinkFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateSymbolicLinkW")));
  if (create == nullptr) return false;
  return create(Wide(link).c_str(), Wide(target).c_str(), kSymbolicLinkFlagDirectory) != 0;
}

}  // namespace PakonScan::LatestLinkPlatform
