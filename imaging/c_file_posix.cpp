/*
 * Plain fopen of the path's native narrow string; sharing is ignored.
 */
#include "imaging/c_file.h"

std::FILE* OpenCFile(const std::filesystem::path& path, const char* mode, FileShare) noexcept {
  return std::fopen(path.c_str(), mode);
}
