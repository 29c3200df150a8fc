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

// Whether two folder paths (UTF-8) name one folder, compared by name as the runs write them: "." and "..", a
// separator at the end, and on Windows, whose file system takes names without their case, the case of the letters.
// (std::filesystem::equivalent cannot open a folder on Windows.)
bool SameFolder(std::string_view a, std::string_view b);

}  // namespace RollPaths
