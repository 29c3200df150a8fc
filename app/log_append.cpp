/*
 * Appends text unchanged (binary mode) to a file in the log directory, creating it when missing; a
 * failed open, write or close, or any exception, gives false.
 */
#include "app/log_append.h"

#include <fstream>

#include "app/log_directory.h"
#include "app/path_text.h"

bool AppendToLogDirectoryFile(std::string_view fileName, std::string_view text) {
  try {
    std::ofstream out(PathFromUtf8(LogDirectory::Path()) / PathFromUtf8(fileName), std::ios::binary | std::ios::app);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return !out.fail();
  } catch (...) {
    return false;
  }
}
