/*
 * Windows versions of the two renumbering file operations: a move that fails instead of replacing
 * an existing target, and setting only a file's last-write time. Paths arrive as UTF-8 and are
 * turned into wide strings for the Win32 calls.
 */
#include <windows.h>

#include <stdexcept>

#include "base/hex_text.h"
#include "base/path_text.h"
#include "output/platform_files.h"

namespace PlatformFiles {

namespace {

// FILETIME counts 100-nanosecond ticks from 1601-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000;

}  // namespace

void MoveNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
  const std::wstring source = PathFromUtf8(from).wstring();
  const std::wstring target = PathFromUtf8(to).wstring();
  if (!MoveFileExW(source.c_str(), target.c_str(), 0)) {
    throw std::runtime_error("Cannot move " + from + " to " + to + ": " + HexCode(GetLastError()));
  }
}

bool SetLastWriteTime(const std::string& path, int64_t unixMs) {
  const std::wstring wide = PathFromUtf8(path).wstring();
  // Write-attributes access is enough for SetFileTime, and the sharing flags keep other open
  // handles from blocking the open.
  HANDLE file = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Milliseconds times 10000 gives 100-nanosecond ticks, then shifted to the FILETIME epoch;
  // unixMs 0 yields exactly kUnixEpochTicks.
  const uint64_t ticks = static_cast<uint64_t>(unixMs * 10000 + kUnixEpochTicks);
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(ticks);
  written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  // Null creation and access pointers leave those two times unchanged.
  const bool ok = SetFileTime(file, nullptr, nullptr, &written) != 0;
  CloseHandle(file);
  return ok;
}

}  // namespace PlatformFiles
