#include "output/roll_paths.h"

#include <cstdio>

namespace RollPaths {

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
  std::snprintf(text, sizeof text, "%02d", position);
  return text;
}

}  // namespace RollPaths
