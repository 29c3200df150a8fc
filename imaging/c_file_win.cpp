/*
 * Opens C files through the wide-character functions; FileShare::None denies other readers and
 * writers.
 */
#include <share.h>
#include <wchar.h>

#include <cstring>
#include <string>

#include "imaging/c_file.h"

std::FILE* OpenCFile(const std::filesystem::path& path, const char* mode, FileShare share) noexcept {
  wchar_t wideMode[8] = {};
  // Copies at most seven characters, so the last entry stays zero.
  for (size_t i = 0; i < std::strlen(mode) && i + 1 < 8; ++i) wideMode[i] = static_cast<wchar_t>(mode[i]);
  if (share == FileShare::None) return _wfsopen(path.c_str(), wideMode, _SH_DENYRW);
  return _wfopen(path.c_str(), wideMode);
}
