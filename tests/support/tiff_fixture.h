// Small hand-made TIFF files for the tests of every TIFF reader: every header field can be set, replaced or left out, so a
// test can show one fault (a truncated directory, a second strip, a SHORT width in a big-endian file).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TestSupport {

// TIFF field types used here.
inline constexpr uint16_t kAscii = 2;
inline constexpr uint16_t kShort = 3;
inline constexpr uint16_t kLong = 4;
inline constexpr uint16_t kRational = 5;  // two LONGs each, numerator and denominator
inline constexpr uint16_t kLong8 = 16;

// The sample of pixel (column, row, channel) of the fixture images: distinct per position, using all 16 bits.
uint16_t PatternSample(int column, int row, int channel);

struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = kShort;
  std::vector<uint64_t> values;  // integer types
  std::string text;              // kAscii: the bytes, without the closing NUL (Build adds one)
  int64_t countOverride = -1;    // when >= 0, written as the count instead of the real one
};

class TiffBuilder {
 public:
  // An image of width x length pixels with PatternSample samples (channel 3 and up get their own pattern).
  TiffBuilder(int width, int length, int samplesPerPixel);

  bool bigEndian = false;
  bool bigTiff = false;
  bool planar = false;         // separate planes, one strip per plane
  bool directoryFirst = false;  // directory right after the header, pixel data behind it
  bool omitPixelData = false;   // Build stops where the pixel data would begin (for sparse files)
  bool compactHeader = false;   // classic only: pixel data right behind the 8-byte header, at offset 8
  std::string description;      // tag 270 when not empty
  // The sample of (column, row, channel); PatternSample when empty.
  std::function<uint16_t(int column, int row, int channel)> sample;

  // Replaces the entry with the same tag, or adds it.
  void Set(const TiffEntry& entry);
  void Remove(uint16_t tag);

  // The file bytes. DataOffset() is valid after Build.
  std::vector<uint8_t> Build();
  uint64_t DataOffset() const { return dataOffset_; }
  uint64_t DirectoryOffset() const { return directoryOffset_; }
  uint64_t PixelBytes() const;

  int width;
  int length;
  int samplesPerPixel;

 private:
  std::vector<TiffEntry> Entries() const;
  std::vector<uint8_t> PixelData() const;

  std::vector<TiffEntry> overrides_;
  std::vector<uint16_t> removed_;
  uint64_t dataOffset_ = 0;
  uint64_t directoryOffset_ = 0;
};

// Writes bytes to a file, replacing it; throws when it cannot.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace TestSupport
