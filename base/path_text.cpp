/*
 * Converts UTF-8 text to filesystem paths and back through std::u8string, byte for byte.
 */
#include "base/path_text.h"

std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}
