/*
 * Builds the paths and numbers of a roll's frame files and compares folder paths by name.
 */
#include "output/roll_paths.h"

#include <cstdio>
#include <filesystem>

#include "base/path_text.h"

namespace RollPaths {

bool SameFolder(std::string_view a, std::string_view b) {
  const auto normal = [](std::string_view path) {
    // lexically_normal folds "." and ".."; a path ending in a separator then has an empty
    // filename, so its parent is taken: "out/roll/" and "out/./roll" both become "out/roll".
    std::filesystem::path folder = PathFromUtf8(std::string(path)).lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    std::string text = PathToUtf8(folder);
#ifdef _WIN32
    for (char& c : text) {
      // Only ASCII letters are folded.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
#endif
    return text;
  };
  return normal(a) == normal(b);
}

const char* SubfolderName(FrameFile kind) {
  switch (kind) {
    case FrameFile::Negative: return "negative";
    case FrameFile::PositiveTiff: return "positive_TIFF";
    case FrameFile::PositiveJpeg: return "positive_JPEG";
  }
  return "";
}

std::string FramePath(std::string_view rollDir, FrameFile kind, std::string_view number) {
  std::string path(rollDir);
  path += SubfolderName(kind);
  path += kSeparator;
  switch (kind) {
    case FrameFile::Negative: path += "untouched_"; break;
    case FrameFile::PositiveTiff:
    case FrameFile::PositiveJpeg: path += "positive_"; break;
  }
  path += number;
  path += kind == FrameFile::PositiveJpeg ? ".jpg" : ".tif";
  return path;
}

std::string FileNumber(int position) {
  char text[16];
  // %02d pads to two digits and no further: 7 gives "07", 123 gives "123".
  std::snprintf(text, sizeof text, "%02d", position);
  return text;
}

}  // namespace RollPaths
