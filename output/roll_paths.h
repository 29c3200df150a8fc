// Names inside a roll folder: the three per-frame files and the frame numbers in their names.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace RollPaths {

// Folder paths are joined by hand, as the output directory setting is written: with backslashes on Windows.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

enum class FrameFile { Negative, PositiveTiff, PositiveJpeg };
// In the order a renumbering handles them.
inline constexpr std::array<FrameFile, 3> kFrameFiles{FrameFile::Negative, FrameFile::PositiveTiff,
                                                      FrameFile::PositiveJpeg};

// "negative", "positive_TIFF", "positive_JPEG".
const char* SubfolderName(FrameFile kind);
// rollDir + "negative" + separator + "untouched_" + number + ".tif", and so on; rollDir ends with the separator.
std::string FramePath(std::string_view rollDir, FrameFile kind, std::string_view number);
// The file number of a 1-based position: at least two digits ("01", ..., "99", "100").
std::string FileNumber(int position);

}  // namespace RollPaths
