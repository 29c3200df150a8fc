#include "base/log_append.h"

#include <fstream>

#include "base/log_directory.h"
#include "base/path_text.h"

bool AppendToFile(const std::filesystem::path& path, std::string_view text) {
  try {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return !out.fail();
  } catch (...) {
    return false;
  }
}

bool AppendToLogDirectoryFile(std::string_view fileName, std::string_view text) {
  try {
    return AppendToFile(PathFromUtf8(LogDirectory::Path()) / PathFromUtf8(fileName), text);
  } catch (...) {
    return false;
  }
}
