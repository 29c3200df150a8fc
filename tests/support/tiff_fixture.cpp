/*
 * Builds classic TIFF or BigTIFF bytes from a TiffBuilder's settings. Entries derives the default
 * tag list from the geometry and layout flags, then applies Remove and Set; PixelData writes
 * 16-bit samples in chunky or planar order; Build lays out the header, the directory with its
 * out-of-line values, and the pixels, and patches the header's directory offset last. dataOffset_
 * is shared state: Build sets it before each call of Entries, which writes it into the strip
 * offsets, so Entries' offsets are only right inside Build.
 */
#include "tests/support/tiff_fixture.h"

#include <algorithm>
#include <stdexcept>

#include "base/file.h"

namespace TestSupport {
namespace {

// Appends unsigned integers of 1 to 8 bytes in the chosen byte order to a public byte vector that
// callers splice into the file.
class ByteWriter {
 public:
  explicit ByteWriter(bool bigEndian) : bigEndian_(bigEndian) {}

  void Put(uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      // Example: Put(0x0102, 2) appends 01 02 when big-endian and 02 01 when little-endian; bits
      // above the size are dropped.
      const int shift = bigEndian_ ? 8 * (size - 1 - i) : 8 * i;
      bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
  }
  // Overwrites bytes in place; at + size must already lie inside the vector, as with the header's
  // reserved directory offset.
  void PutAt(size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = bigEndian_ ? 8 * (size - 1 - i) : 8 * i;
      bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> shift);
    }
  }
  // Pads with zero bytes until the size is a multiple of to; nothing is added when it already is.
  void Align(size_t to) {
    while (bytes.size() % to != 0) bytes.push_back(0);
  }

  std::vector<uint8_t> bytes;

 private:
  bool bigEndian_;
};

// Bytes per value of a field type; any other type, kRational among them, is written as 4 bytes per
// value.
int TypeSize(uint16_t type) {
  switch (type) {
    case kAscii: return 1;
    case kShort: return 2;
    case kLong: return 4;
    case kLong8: return 8;
    default: return 4;
  }
}

}  // namespace

// Mixes the three coordinates with multiplications and xor-shifts and keeps the low 16 bits; it
// holds no state, so equal arguments always give equal samples.
uint16_t PatternSample(int column, int row, int channel) {
  uint32_t h = static_cast<uint32_t>(column) * 2654435761u ^ static_cast<uint32_t>(row) * 40503u ^
               static_cast<uint32_t>(channel) * 0x9E3779B9u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<uint16_t>(h);
}

TiffBuilder::TiffBuilder(int width, int length, int samplesPerPixel)
    : width(width), length(length), samplesPerPixel(samplesPerPixel) {}

void TiffBuilder::Set(const TiffEntry& entry) {
  // Set drops an earlier Set of the same tag and cancels an earlier Remove, so the last call made
  // for a tag wins.
  std::erase_if(overrides_, [&](const TiffEntry& e) { return e.tag == entry.tag; });
  std::erase(removed_, entry.tag);
  overrides_.push_back(entry);
}

void TiffBuilder::Remove(uint16_t tag) {
  std::erase_if(overrides_, [&](const TiffEntry& e) { return e.tag == tag; });
  // Remove likewise drops an earlier Set of the tag, so Remove then Set, or Set then Remove,
  // follows the later call.
  removed_.push_back(tag);
}

uint64_t TiffBuilder::PixelBytes() const {
  // Two bytes per sample; the 64-bit product cannot overflow for any int sizes.
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(length) * static_cast<uint64_t>(samplesPerPixel) * 2;
}

std::vector<TiffEntry> TiffBuilder::Entries() const {
  // Bytes of one plane: e.g. 4 x 3 pixels give 24, so with 3 samples the planar strips start at
  // dataOffset_, dataOffset_ + 24 and dataOffset_ + 48.
  const uint64_t plane = static_cast<uint64_t>(width) * static_cast<uint64_t>(length) * 2;
  // Strip offsets and byte counts become LONG8 in BigTIFF so they can exceed 32 bits.
  const uint16_t offsetType = bigTiff ? kLong8 : kLong;
  std::vector<TiffEntry> entries;
  // Tags follow TIFF numbering; widths and lengths above 65535 do not fit a SHORT, so their type
  // switches to LONG.
  entries.push_back({256, width <= 65535 ? kShort : kLong, {static_cast<uint64_t>(width)}, "", -1});
  entries.push_back({257, length <= 65535 ? kShort : kLong, {static_cast<uint64_t>(length)}, "", -1});
  // BitsPerSample holds one 16 per channel.
  entries.push_back({258, kShort, std::vector<uint64_t>(static_cast<size_t>(samplesPerPixel), 16), "", -1});
  // Compression 1 (none) and photometric 2 (RGB) are always written unless a test removes or
  // overrides them.
  entries.push_back({259, kShort, {1}, "", -1});
  entries.push_back({262, kShort, {2}, "", -1});
  if (!description.empty()) entries.push_back({270, kAscii, {}, description, -1});
  if (planar) {
    std::vector<uint64_t> offsets, counts;
    for (int c = 0; c < samplesPerPixel; ++c) {
      offsets.push_back(dataOffset_ + static_cast<uint64_t>(c) * plane);
      counts.push_back(plane);
    }
    entries.push_back({273, offsetType, offsets, "", -1});
    entries.push_back({277, kShort, {static_cast<uint64_t>(samplesPerPixel)}, "", -1});
    // RowsPerStrip equals the length, so the whole image, or each plane when planar, is a single
    // strip.
    entries.push_back({278, kLong, {static_cast<uint64_t>(length)}, "", -1});
    entries.push_back({279, offsetType, counts, "", -1});
    // PlanarConfiguration 2 means separate planes; the chunky branch writes 1.
    entries.push_back({284, kShort, {2}, "", -1});
  } else {
    entries.push_back({273, offsetType, {dataOffset_}, "", -1});
    entries.push_back({277, kShort, {static_cast<uint64_t>(samplesPerPixel)}, "", -1});
    entries.push_back({278, kLong, {static_cast<uint64_t>(length)}, "", -1});
    entries.push_back({279, offsetType, {PixelBytes()}, "", -1});
    entries.push_back({284, kShort, {1}, "", -1});
  }
  // Removed defaults go first; each override then replaces the default of its tag or adds a tag
  // the defaults lack.
  for (uint16_t tag : removed_) std::erase_if(entries, [&](const TiffEntry& e) { return e.tag == tag; });
  for (const TiffEntry& entry : overrides_) {
    std::erase_if(entries, [&](const TiffEntry& e) { return e.tag == entry.tag; });
    entries.push_back(entry);
  }
  // TIFF requires directory entries in ascending tag order; the sort also puts added tags in
  // place, and tags are unique by now.
  std::sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  return entries;
}

std::vector<uint8_t> TiffBuilder::PixelData() const {
  // A caller-supplied sample function takes precedence over PatternSample.
  const auto value = [this](int x, int r, int c) { return sample ? sample(x, r, c) : PatternSample(x, r, c); };
  ByteWriter out(bigEndian);
  if (planar) {
    // Planar order writes all of channel 0 row by row, then channel 1; the chunky branch keeps
    // each pixel's channels together.
    for (int c = 0; c < samplesPerPixel; ++c) {
      for (int r = 0; r < length; ++r) {
        for (int x = 0; x < width; ++x) out.Put(value(x, r, c), 2);
      }
    }
  } else {
    for (int r = 0; r < length; ++r) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < samplesPerPixel; ++c) out.Put(value(x, r, c), 2);
      }
    }
  }
  return std::move(out.bytes);
}

std::vector<uint8_t> TiffBuilder::Build() {
  // BigTIFF uses 8-byte value fields, 20-byte entries and an 8-byte entry count; classic uses 4,
  // 12 and 2.
  const int fieldSize = bigTiff ? 8 : 4;
  const int entrySize = bigTiff ? 20 : 12;
  const int countSize = bigTiff ? 8 : 2;

  // The directory's size does not depend on the offsets it holds, so a first pass with a dummy data offset
  // measures it when the directory comes first.
  auto directoryBytes = [&](uint64_t at) {
    const std::vector<TiffEntry> entries = Entries();
    ByteWriter dir(bigEndian);
    ByteWriter external(bigEndian);
    // Values too large for an entry's field go right after the directory's next-directory field;
    // e.g. classic with 10 entries at offset 16 puts them from 16 + 2 + 120 + 4 = 142.
    const uint64_t externalStart = at + countSize + entries.size() * entrySize + fieldSize;
    dir.Put(entries.size(), countSize);
    for (const TiffEntry& entry : entries) {
      ByteWriter value(bigEndian);
      uint64_t count = 0;
      if (entry.type == kAscii) {
        for (char ch : entry.text) value.Put(static_cast<uint8_t>(ch), 1);
        value.Put(0, 1);
        // The count includes the NUL that is appended above.
        count = entry.text.size() + 1;
      } else {
        for (uint64_t v : entry.values) value.Put(v, TypeSize(entry.type));
        count = entry.values.size();
      }
      // Lets a test write a count that disagrees with the stored values; the value bytes written
      // stay the same.
      if (entry.countOverride >= 0) count = static_cast<uint64_t>(entry.countOverride);
      dir.Put(entry.tag, 2);
      dir.Put(entry.type, 2);
      dir.Put(count, bigTiff ? 8 : 4);
      // Values that fit are stored inline, left-justified and zero-padded; e.g. a single SHORT in
      // classic becomes its 2 bytes followed by 2 zero bytes.
      if (value.bytes.size() <= static_cast<size_t>(fieldSize)) {
        value.bytes.resize(static_cast<size_t>(fieldSize), 0);
        dir.bytes.insert(dir.bytes.end(), value.bytes.begin(), value.bytes.end());
      } else {
        // Each external value starts at an even offset, since TIFF value offsets are word-aligned.
        external.Align(2);
        // The offset is absolute in the file, computed from the directory's own position at.
        dir.Put(externalStart + external.bytes.size(), fieldSize);
        external.bytes.insert(external.bytes.end(), value.bytes.begin(), value.bytes.end());
      }
    }
    dir.Put(0, fieldSize);  // no further directory
    dir.bytes.insert(dir.bytes.end(), external.bytes.begin(), external.bytes.end());
    return std::move(dir.bytes);
  };

  ByteWriter file(bigEndian);
  // "II" marks little-endian and "MM" big-endian; 42 follows for classic, 43 for BigTIFF.
  file.bytes.push_back(bigEndian ? 'M' : 'I');
  file.bytes.push_back(bigEndian ? 'M' : 'I');
  file.Put(bigTiff ? 43 : 42, 2);
  if (bigTiff) {
    // BigTIFF's header then holds the offset byte size 8 and a zero word before its 8-byte
    // directory offset.
    file.Put(8, 2);
    file.Put(0, 2);
  }
  // The first-directory offset is written as zero now and patched at the end, once the directory's
  // position is known.
  const size_t offsetAt = file.bytes.size();
  file.Put(0, fieldSize);
  // The header is padded to 16 bytes except in classic with compactHeader, where it stays 8 bytes;
  // BigTIFF's header already ends at 16.
  if (!(compactHeader && !bigTiff)) file.Align(16);

  if (directoryFirst) {
    directoryOffset_ = 16;
    dataOffset_ = 0;
    // The first pass uses dataOffset_ 0 only to measure the directory; e.g. a 150-byte directory
    // at 16 ends at 166, so the pixel data starts at the next multiple of 16, 176, and the second
    // pass writes that offset.
    const size_t size = directoryBytes(directoryOffset_).size();
    dataOffset_ = (16 + size + 15) / 16 * 16;
    const std::vector<uint8_t> dir = directoryBytes(directoryOffset_);
    file.bytes.insert(file.bytes.end(), dir.begin(), dir.end());
    // Zero-fills from the directory's end up to the data offset.
    file.bytes.resize(static_cast<size_t>(dataOffset_), 0);
    // With omitPixelData the file ends at the data offset while the directory still describes full
    // strips.
    if (!omitPixelData) {
      const std::vector<uint8_t> pixels = PixelData();
      file.bytes.insert(file.bytes.end(), pixels.begin(), pixels.end());
    }
  } else {
    dataOffset_ = file.bytes.size();
    if (!omitPixelData) {
      const std::vector<uint8_t> pixels = PixelData();
      file.bytes.insert(file.bytes.end(), pixels.begin(), pixels.end());
    }
    // TIFF requires the directory at an even offset.
    file.Align(2);
    directoryOffset_ = file.bytes.size();
    const std::vector<uint8_t> dir = directoryBytes(directoryOffset_);
    file.bytes.insert(file.bytes.end(), dir.begin(), dir.end());
  }
  // The header is patched last, after both layouts have fixed directoryOffset_.
  file.PutAt(offsetAt, directoryOffset_, fieldSize);
  return std::move(file.bytes);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFileBytes(path, bytes.data(), bytes.size());
}

}  // namespace TestSupport
