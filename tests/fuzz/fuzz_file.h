// The file a fuzz target hands to a reader that only takes paths: one per process, rewritten for every input.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/file.h"

namespace FuzzSupport {

// In memory where the system offers it: a disk file costs more than the reader under test.
inline std::string InputPath(const char* name) {
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : std::filesystem::temp_directory_path();
  static const std::string path = (folder / ("norvale-fuzz-" + std::to_string(getpid()) + "-" + name)).string();
  return path;
}

inline std::string WriteInput(const char* name, const uint8_t* data, size_t size) {
  const std::string path = InputPath(name);
  WriteFileBytes(path, data, size);
  return path;
}

}  // namespace FuzzSupport
