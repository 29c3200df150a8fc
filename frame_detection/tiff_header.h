// The first image directory of an uncompressed 16-bit full-roll TIFF, as both strip sources need it: classic or
// BigTIFF, either byte order, one contiguous block of pixel data. Anything the sources would misread is refused
// here with a clear message rather than read as noise.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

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

  // Bytes of one sample plane: width x length x 2 (the image holds SamplesPerPixel times as many).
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

// The header fields both strip sources expose, parsed once when the source is made and never changed after.
struct TiffStripFields {
  explicit TiffStripFields(std::string path) : TiffStripFields(path, ReadTiffHeader(path)) {}

  const int64_t DataOffset;
  const std::string Path;  // kept for reopening the file on every tile
  const std::string ImageDescription;
  const int ImageWidth;
  const int ImageLength;
  const int SamplesPerPixel;
  const int PlanarConfiguration;
  const bool BigEndian;

 private:
  TiffStripFields(std::string path, const TiffHeader& header)
      : DataOffset(header.DataOffset),
        Path(std::move(path)),
        ImageDescription(header.ImageDescription),
        ImageWidth(header.ImageWidth),
        ImageLength(header.ImageLength),
        SamplesPerPixel(header.SamplesPerPixel),
        PlanarConfiguration(header.PlanarConfiguration),
        BigEndian(header.BigEndian) {}
};

}  // namespace FrameDetect
