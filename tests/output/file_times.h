// A file's last-write and last-access times in Unix milliseconds, read from the system directly: the standard
// library's clock on Windows keeps whole seconds only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "base/path_text.h"
#else
#include <sys/stat.h>
#endif

// Both times are in milliseconds since the Unix epoch, and ReadFileTimes fills them together.
struct FileTimes {
  int64_t writtenMs = 0;
  int64_t accessedMs = 0;
};

inline std::optional<FileTimes> ReadFileTimes(const std::string& path) {
#ifdef _WIN32
  const std::wstring wide = PathFromUtf8(path).wstring();
  // Only attribute access is asked for and every share mode is granted, so the open does not clash
  // with other handles that read, write or delete the file.
  HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  FILETIME accessed{}, written{};
  const bool ok = GetFileTime(file, nullptr, &accessed, &written) != 0;
  // The handle is closed before the result is checked, so neither return path leaves it open.
  CloseHandle(file);
  if (!ok) return std::nullopt;
  const auto ms = [](const FILETIME& t) {
    const int64_t ticks = static_cast<int64_t>(uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime);
    // FILETIME counts 100-nanosecond ticks. The subtraction rebases the count to the Unix epoch,
    // and dividing by 10000 turns ticks into milliseconds, truncating toward zero.
    return (ticks - 116444736000000000) / 10000;
  };
  return FileTimes{ms(written), ms(accessed)};
#else
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  // Seconds are widened to 64 bits before the multiply. For example, 5 s and 250000000 ns give
  // 5250 ms.
  return FileTimes{int64_t{info.st_mtim.tv_sec} * 1000 + info.st_mtim.tv_nsec / 1000000,
                   int64_t{info.st_atim.tv_sec} * 1000 + info.st_atim.tv_nsec / 1000000};
#endif
}
