// The program's one reader of a full-roll TIFF's layout: the header and first image directory, classic or BigTIFF,
// either byte order. ReadTiffLayout reports what the directory says; each reader then refuses what it cannot read
// (ReadTiffHeader for the strip sources, the edge cleanup and the streaming correction their own way), so that
// nothing is ever read as noise.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/file.h"

namespace FrameDetect {

// Why a file was refused; the message of the error gives the fixed text and the path.
enum class TiffFault {
  NotTiff,              // "Not a TIFF file: "
  BadMagic,             // "Bad TIFF magic: "
  BadBigTiffHeader,     // "Bad BigTIFF header: "
  Unfinished,           // "Unfinished TIFF (no image directory): "
  DirectoryOutOfRange,  // "TIFF directory out of range: " and the out-of-range arrays and texts
  FieldType,            // "Unsupported TIFF <field> type <n>: " (a RATIONAL image length, for example)
  TooLarge,             // "TIFF too large: "
  Compression,          // "Unsupported TIFF compression <n>: "
  ZeroDimensions,       // "TIFF has zero dimensions: "
  SamplesPerPixel,      // "Unsupported TIFF samples per pixel <n>: "
  BitsPerSample,        // "Unsupported TIFF bits per sample <n>: "
  PlanarConfiguration,  // "Unsupported TIFF planar configuration <n>: "
  NoStripOffsets,       // "TIFF has no strip offsets: "
  StripsInHeader,       // "TIFF strip offsets point into the header: "
  StripLayout,          // "Unsupported TIFF strip layout (...): "
  ShortPixelData,       // "TIFF shorter than its pixel data: "
};

class TiffFormatError : public std::runtime_error {
 public:
  TiffFormatError(TiffFault fault, const std::string& message) : std::runtime_error(message), fault_(fault) {}
  TiffFault Fault() const { return fault_; }

 private:
  TiffFault fault_;
};

// The first directory as stored. Fields a file leaves out keep the defaults the program's rolls imply.
struct TiffLayout {
  bool BigEndian = false;  // "MM"
  bool BigTiff = false;    // magic 43, 64-bit offsets
  uint64_t HeaderBytes = 8;  // 8 classic, 16 BigTIFF: no pixel data can start before
  uint64_t FileSize = 0;
  uint64_t ImageWidth = 0;   // tag 256
  uint64_t ImageLength = 0;  // tag 257
  uint64_t SamplesPerPixel = 3;
  uint64_t PlanarConfiguration = 1;  // 1 chunky, 2 separate planes
  uint64_t Compression = 1;
  std::vector<uint64_t> BitsPerSample;  // empty when absent
  std::vector<uint64_t> StripOffsets;   // empty when absent
  std::vector<uint64_t> StripByteCounts;
  std::string ImageDescription;  // empty when absent; cut to kMaxImageDescriptionBytes

  // Bytes of the pixel data (width x length x samples x 2); throws TiffFault::TooLarge past 64 bits.
  uint64_t ImageBytes(const std::string& path) const;
  // Where the pixel data begin when the strips form one block: the first strip, checked to lie behind the header,
  // to be followed by each next strip and to hold the whole image. Throws the strip faults.
  uint64_t ContiguousDataOffset(const std::string& path) const;
};

// Longest ImageDescription kept; a longer one is cut to this many bytes.
inline constexpr uint64_t kMaxImageDescriptionBytes = 16u << 20;

// Parses the header and first directory; path only names the file in messages. Throws TiffFormatError for a file
// whose structure cannot be read (NotTiff to TooLarge above), nothing for values a reader may still refuse.
TiffLayout ReadTiffLayout(const File& file, const std::string& path);

// What the strip sources read: an uncompressed 16-bit image of at least three samples a pixel, chunky or planar, in
// one contiguous block of pixel data that lies inside the file.
struct TiffHeader {
  bool BigEndian = false;
  bool BigTiff = false;
  int64_t DataOffset = 0;  // first pixel byte
  int ImageWidth = 0;
  int ImageLength = 0;
  int SamplesPerPixel = 3;
  int PlanarConfiguration = 1;  // 1 chunky, 2 separate planes R, G, B, ...
  std::string ImageDescription;

  // Bytes of one sample plane: width x length x 2 (the image holds SamplesPerPixel times as many).
  uint64_t PlaneBytes() const;
};

// ReadTiffLayout and every refusal of the strip sources, as TiffFormatError.
TiffHeader ReadTiffHeader(const File& file, const std::string& path);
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
