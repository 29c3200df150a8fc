/*
 * Parses the first image directory of a TIFF file and checks that the fields the strip sources
 * read describe an uncompressed 16-bit image whose pixels form one block inside the file. Decoder
 * turns raw bytes into integers in the file's byte order, and DirectoryReader adds the value-field
 * rules that differ between classic and BigTIFF, reading arrays either from the field itself or
 * from behind the offset it holds. ReadTiffHeader walks the entries once, keeping the array and
 * text entries aside, and decodes and checks them only after the walk, because those checks depend
 * on other tags. Every refusal is a std::runtime_error whose message names the path.
 */
#include "frame_detection/tiff_header.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace FrameDetect {
namespace {

constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTagBitsPerSample = 258;
constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagImageDescription = 270;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagSamplesPerPixel = 277;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagPlanarConfiguration = 284;

// The only integer types read by length; TypeSize gives 0 for every other type, and Values refuses
// size 0.
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeLong8 = 16;

// A classic directory holds at most 65535 entries; a BigTIFF one claiming more is damaged.
constexpr uint64_t kMaxEntries = 65535;
// One strip per row of a 4000-row planar RGBI roll is 16000 strips; far more than that is not a full roll.
constexpr uint64_t kMaxStrips = 1u << 24;
// Values refuses a larger BitsPerSample count before allocating, so a damaged count cannot cause a
// huge read.
constexpr uint64_t kMaxBitsPerSampleValues = 256;

class Decoder {
 public:
  explicit Decoder(bool bigEndian) : bigEndian_(bigEndian) {}

  // Assembles size bytes into one value; in big-endian order the first byte is the highest. For
  // example, bytes 0x12 0x34 give 0x1234 big-endian and 0x3412 little-endian.
  uint64_t Unsigned(const uint8_t* bytes, int size) const {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
      const int shift = bigEndian_ ? 8 * (size - 1 - i) : 8 * i;
      value |= static_cast<uint64_t>(bytes[i]) << shift;
    }
    return value;
  }
  uint16_t U16(const uint8_t* bytes) const { return static_cast<uint16_t>(Unsigned(bytes, 2)); }
  uint32_t U32(const uint8_t* bytes) const { return static_cast<uint32_t>(Unsigned(bytes, 4)); }
  uint64_t U64(const uint8_t* bytes) const { return Unsigned(bytes, 8); }

 private:
  bool bigEndian_;
};

// present tells an entry met in the directory from a default-constructed one that stands for an
// absent tag.
struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint64_t count = 0;
  uint8_t field[8] = {};  // the value field as stored: 4 bytes classic, 8 bytes BigTIFF
  bool present = false;
};

int TypeSize(uint16_t type) {
  switch (type) {
    case kTypeShort: return 2;
    case kTypeLong: return 4;
    case kTypeLong8: return 8;
    default: return 0;
  }
}

class DirectoryReader {
 public:
  DirectoryReader(const ReadOnlyFile& file, const std::string& path, bool bigEndian, bool bigTiff)
      : file_(file), path_(path), decode_(bigEndian), fieldSize_(bigTiff ? 8 : 4) {}

  // The single value of an integer entry, read by its type. SHORT sits in the first two bytes of the field
  // in both byte orders; any other type in a classic file is taken as the whole 32-bit field.
  uint64_t Value(const Entry& entry) const {
    switch (entry.type) {
      case kTypeShort: return decode_.U16(entry.field);
      case kTypeLong: return decode_.U32(entry.field);
      case kTypeLong8: return decode_.U64(entry.field);
      default: return fieldSize_ == 8 ? decode_.U64(entry.field) : decode_.U32(entry.field);
    }
  }

  // Offset held in the value field when the data do not fit in it.
  uint64_t FieldOffset(const Entry& entry) const {
    return fieldSize_ == 8 ? decode_.U64(entry.field) : decode_.U32(entry.field);
  }

  // Looks only at the first FieldSize bytes, because a classic field holds just four.
  bool FieldIsZero(const Entry& entry) const {
    for (int i = 0; i < fieldSize_; ++i) {
      if (entry.field[i] != 0) return false;
    }
    return true;
  }

  // All values of an integer array entry (SHORT, LONG or LONG8), in or behind the value field.
  std::vector<uint64_t> Values(const Entry& entry, uint64_t maxCount, const char* what) const {
    const int size = TypeSize(entry.type);
    if (size == 0 || entry.count == 0 || entry.count > maxCount) {
      throw std::runtime_error(std::string("Unsupported TIFF ") + what + ": " + path_);
    }
    // Cannot overflow: count is at most maxCount and size at most 8. For example, three SHORT bit
    // depths take 6 bytes, which sit inline in a BigTIFF field but behind an offset in a classic
    // one.
    const uint64_t bytes = entry.count * static_cast<uint64_t>(size);
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    if (bytes <= static_cast<uint64_t>(fieldSize_)) {
      std::memcpy(raw.data(), entry.field, raw.size());
    } else {
      ReadBlock(FieldOffset(entry), raw, what);
    }
    std::vector<uint64_t> values(static_cast<size_t>(entry.count));
    for (size_t i = 0; i < values.size(); ++i) values[i] = decode_.Unsigned(raw.data() + i * size, size);
    return values;
  }

  // Raw bytes of a text or array that lies behind its value field; refused when it leaves the file.
  void ReadBlock(uint64_t offset, std::vector<uint8_t>& out, const char* what) const {
    const uint64_t size = file_.Size();
    // offset is compared first, so size - offset cannot wrap below zero.
    if (offset > size || out.size() > size - offset) {
      throw std::runtime_error(std::string("TIFF ") + what + " out of range: " + path_);
    }
    if (!out.empty()) file_.ReadAt(offset, out.data(), out.size());
  }

  const Decoder& Decode() const { return decode_; }
  int FieldSize() const { return fieldSize_; }

 private:
  const ReadOnlyFile& file_;
  const std::string& path_;
  Decoder decode_;
  int fieldSize_;
};

// Refuses values above INT_MAX, so the cast to int below is exact.
int CheckedDimension(uint64_t value, const std::string& path) {
  if (value > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
    throw std::runtime_error("TIFF too large: " + path);
  }
  return static_cast<int>(value);
}

// Strips trailing NUL bytes only, keeps interior ones, and turns each byte of 0x80 or above into
// '?'.
std::string DecodeAscii(const std::vector<uint8_t>& bytes) {
  size_t length = bytes.size();
  while (length > 0 && bytes[length - 1] == 0) --length;
  std::string text(length, '?');
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] < 0x80) text[i] = static_cast<char>(bytes[i]);
  }
  return text;
}

}  // namespace

uint64_t TiffHeader::PlaneBytes() const {
  // Both factors are at most INT_MAX, so the product times 2 stays below 2^64; for example, a
  // 60000 x 4000 plane is 480,000,000 bytes.
  return static_cast<uint64_t>(ImageWidth) * static_cast<uint64_t>(ImageLength) * 2u;
}

TiffHeader ReadTiffHeader(const ReadOnlyFile& file, const std::string& path) {
  const uint64_t fileSize = file.Size();
  uint8_t head[16] = {};
  // A file shorter than 16 bytes is read only as far as it goes; the headSize checks below refuse
  // it where a needed byte is missing.
  const size_t headSize = fileSize < sizeof head ? static_cast<size_t>(fileSize) : sizeof head;
  if (headSize > 0) file.ReadAt(0, head, headSize);

  TiffHeader header;
  // The byte order is settled first, because the magic that follows is decoded in it.
  if (headSize >= 2 && head[0] == 'M' && head[1] == 'M') {
    header.BigEndian = true;
  } else if (!(headSize >= 2 && head[0] == 'I' && head[1] == 'I')) {
    throw std::runtime_error("Not a TIFF file: " + path);
  }
  const Decoder decode(header.BigEndian);
  if (headSize < 4) throw std::runtime_error("Not a TIFF file: " + path);
  const uint16_t magic = decode.U16(head + 2);
  if (magic != 42 && magic != 43) throw std::runtime_error("Bad TIFF magic: " + std::to_string(magic));
  header.BigTiff = magic == 43;

  uint64_t directoryOffset = 0;
  if (header.BigTiff) {
    // A BigTIFF header must give an offset size of 8 and a zero reserved word before its 8-byte
    // directory offset.
    if (headSize < 16 || decode.U16(head + 4) != 8 || decode.U16(head + 6) != 0) {
      throw std::runtime_error("Bad BigTIFF header: " + path);
    }
    directoryOffset = decode.U64(head + 8);
  } else {
    if (headSize < 8) throw std::runtime_error("Not a TIFF file: " + path);
    directoryOffset = decode.U32(head + 4);
  }
  // A full roll whose writer never finished keeps a zero directory offset behind its pixel data.
  if (directoryOffset == 0) throw std::runtime_error("Unfinished TIFF (no image directory): " + path);

  // A classic directory has a 2-byte count and 12-byte entries; a BigTIFF one has an 8-byte count
  // and 20-byte entries.
  const uint64_t countSize = header.BigTiff ? 8 : 2;
  const uint64_t entrySize = header.BigTiff ? 20 : 12;
  if (directoryOffset > fileSize || fileSize - directoryOffset < countSize) {
    throw std::runtime_error("TIFF directory out of range: " + path);
  }
  uint8_t countBytes[8] = {};
  file.ReadAt(directoryOffset, countBytes, static_cast<size_t>(countSize));
  const uint64_t entryCount = header.BigTiff ? decode.U64(countBytes) : decode.U16(countBytes);
  // The kMaxEntries bound comes first, so the product cannot overflow; the earlier check
  // guarantees that the subtraction stays non-negative.
  if (entryCount > kMaxEntries || entryCount * entrySize > fileSize - directoryOffset - countSize) {
    throw std::runtime_error("TIFF directory out of range: " + path);
  }
  std::vector<uint8_t> directory(static_cast<size_t>(entryCount * entrySize));
  if (!directory.empty()) file.ReadAt(directoryOffset + countSize, directory.data(), directory.size());

  DirectoryReader reader(file, path, header.BigEndian, header.BigTiff);
  Entry bitsPerSample, stripOffsets, stripByteCounts, description;
  for (uint64_t i = 0; i < entryCount; ++i) {
    const uint8_t* raw = directory.data() + i * entrySize;
    Entry entry;
    entry.present = true;
    entry.tag = decode.U16(raw);
    entry.type = decode.U16(raw + 2);
    entry.count = header.BigTiff ? decode.U64(raw + 4) : decode.U32(raw + 4);
    // The value field starts at byte 8 of a classic entry and at byte 12 of a BigTIFF entry.
    std::memcpy(entry.field, raw + (header.BigTiff ? 12 : 8), static_cast<size_t>(reader.FieldSize()));
    // When a tag appears more than once, the later entry replaces the earlier one, except that
    // each Compression entry other than 1 is refused at once.
    switch (entry.tag) {
      case kTagImageWidth: header.ImageWidth = CheckedDimension(reader.Value(entry), path); break;
      case kTagImageLength: header.ImageLength = CheckedDimension(reader.Value(entry), path); break;
      case kTagBitsPerSample: bitsPerSample = entry; break;
      case kTagCompression: {
        const uint64_t compression = reader.Value(entry);
        if (compression != 1) {
          throw std::runtime_error("Unsupported TIFF compression " + std::to_string(compression) + ": " + path);
        }
        break;
      }
      case kTagImageDescription: description = entry; break;
      case kTagStripOffsets: stripOffsets = entry; break;
      // Only the low 16 bits are kept, so a LONG-typed value cannot make the int negative.
      case kTagSamplesPerPixel: header.SamplesPerPixel = static_cast<int>(reader.Value(entry) & 0xFFFF); break;
      case kTagStripByteCounts: stripByteCounts = entry; break;
      case kTagPlanarConfiguration: header.PlanarConfiguration = static_cast<int>(reader.Value(entry) & 0xFFFF); break;
      default: break;
    }
  }

  // The text is clipped to kMaxImageDescriptionBytes. When it fits the value field, length is at
  // most the field size, so the memcpy stays inside the field.
  if (description.present && description.count != 0 && !reader.FieldIsZero(description)) {
    const uint64_t length = description.count < kMaxImageDescriptionBytes ? description.count
                                                                          : kMaxImageDescriptionBytes;
    std::vector<uint8_t> text(static_cast<size_t>(length));
    if (description.count <= static_cast<uint64_t>(reader.FieldSize())) {
      std::memcpy(text.data(), description.field, text.size());
    } else {
      reader.ReadBlock(reader.FieldOffset(description), text, "ImageDescription");
    }
    header.ImageDescription = DecodeAscii(text);
  }

  // Width and length stay 0 when their tags are absent, so a directory without them is refused
  // here.
  if (header.ImageWidth == 0 || header.ImageLength == 0) {
    throw std::runtime_error("TIFF has zero dimensions: " + std::to_string(header.ImageWidth) + "x" +
                             std::to_string(header.ImageLength));
  }
  // Fewer than three samples a pixel would make the sources read red, green and blue past the pixel.
  if (header.SamplesPerPixel < 3) {
    throw std::runtime_error("Unsupported TIFF samples per pixel " + std::to_string(header.SamplesPerPixel) + ": " +
                             path);
  }
  // An absent BitsPerSample entry is accepted unchecked; every value of a present one must be 16.
  if (bitsPerSample.present) {
    for (uint64_t bits : reader.Values(bitsPerSample, kMaxBitsPerSampleValues, "bits per sample")) {
      if (bits != 16) {
        throw std::runtime_error("Unsupported TIFF bits per sample " + std::to_string(bits) + ": " + path);
      }
    }
  }

  uint64_t imageBytes = 0;
  // The size of the whole image in bytes is the plane size times the sample count, refused when
  // the product does not fit 64 bits.
  if (__builtin_mul_overflow(header.PlaneBytes(), static_cast<uint64_t>(header.SamplesPerPixel), &imageBytes)) {
    throw std::runtime_error("TIFF too large: " + path);
  }

  if (stripOffsets.present) {
    // A count of 0 or 1 means one strip whose offset is the field's value. Clearing the top bit
    // keeps the int64_t non-negative, and an absent tag leaves the default offset of 8.
    if (stripOffsets.count <= 1) {
      header.DataOffset = static_cast<int64_t>(reader.Value(stripOffsets) & 0x7FFFFFFFFFFFFFFFull);
    } else {
      // Several strips are one block only when each begins where the previous one ends.
      if (!stripByteCounts.present || stripByteCounts.count != stripOffsets.count) {
        throw std::runtime_error("Unsupported TIFF strip layout (no strip byte counts): " + path);
      }
      const std::vector<uint64_t> offsets = reader.Values(stripOffsets, kMaxStrips, "strip layout");
      const std::vector<uint64_t> counts = reader.Values(stripByteCounts, kMaxStrips, "strip layout");
      uint64_t total = 0;
      for (size_t i = 0; i < offsets.size(); ++i) {
        uint64_t end = 0;
        // For example, offsets 8 and 1008 with counts of 1000 each are contiguous, because the
        // first strip ends at 1008, and their total is 2000.
        const bool overflow = __builtin_add_overflow(offsets[i], counts[i], &end) ||
                              __builtin_add_overflow(total, counts[i], &total);
        if (overflow || (i + 1 < offsets.size() && offsets[i + 1] != end)) {
          throw std::runtime_error("Unsupported TIFF strip layout (strips not contiguous): " + path);
        }
      }
      // The strips may hold more bytes than the image needs, but not fewer.
      if (total < imageBytes) {
        throw std::runtime_error("Unsupported TIFF strip layout (strips smaller than the image): " + path);
      }
      header.DataOffset = static_cast<int64_t>(offsets[0] & 0x7FFFFFFFFFFFFFFFull);
    }
  }

  // Checks that the span from DataOffset through imageBytes lies inside the file; the first
  // comparison keeps the subtraction from wrapping.
  const uint64_t dataOffset = static_cast<uint64_t>(header.DataOffset);
  if (dataOffset > fileSize || imageBytes > fileSize - dataOffset) {
    throw std::runtime_error("TIFF shorter than its pixel data: " + path);
  }
  return header;
}

TiffHeader ReadTiffHeader(const std::string& path) {
  // The unique_ptr releases the file on return and when parsing throws.
  const std::unique_ptr<ReadOnlyFile> file = ReadOnlyFile::Open(path);
  return ReadTiffHeader(*file, path);
}

}  // namespace FrameDetect
