// The first image directory of an uncompressed 16-bit full-roll TIFF, as both strip sources need it: classic or
// BigTIFF, either byte order, one contiguous block of pixel data. Anything the sources would misread is refused
// here with a clear message rather than read as noise.
#pragma once

#include <cstdint>
#include <string>

#include "frame_detection/read_only_file.h"

namespace FrameDetect {

struct TiffHeader {
  bool BigEndian = false;  // "MM"
  bool BigTiff = false;    // magic 43, 64-bit offsets
  int64_t DataOffset = 8;  // first pixel byte: the only strip, or the first of contiguous strips
  int ImageWidth = 0;      // tag 256
  int ImageLength = 0;     // tag 257
  int SamplesPerPixel = 3;
  int PlanarConfiguration = 1;  // 1 chunky; any other value: separate planes R, G, B, ...
  std::string ImageDescription;  // empty when absent

  // Bytes of one sample plane (planar) or of the whole image divided by samples (chunky): width x length x 2.
  uint64_t PlaneBytes() const;
};

// Longest ImageDescription kept; a longer one is cut to this many bytes.
inline constexpr uint64_t kMaxImageDescriptionBytes = 16u << 20;

// Parses the header and first directory of the open file; path only names the file in messages. Throws
// std::runtime_error with "Not a TIFF file: ", "Bad TIFF magic: ", "TIFF has zero dimensions: " and the other
// fixed texts of the .cpp followed by the detail.
TiffHeader ReadTiffHeader(const ReadOnlyFile& file, const std::string& path);
// Opens the file for reading, parses it and closes it again (also on failure).
TiffHeader ReadTiffHeader(const std::string& path);

}  // namespace FrameDetect
