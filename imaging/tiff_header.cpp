#include "imaging/tiff_header.h"

#include <cstring>
#include <limits>

#include "base/byte_order.h"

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

constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeLong8 = 16;

// A classic directory holds at most 65535 entries; a BigTIFF one claiming more is damaged.
constexpr uint64_t kMaxEntries = 65535;
// One strip per row of a 4000-row planar RGBI roll is 16000 strips; far more than that is not a full roll.
constexpr uint64_t kMaxStrips = 1u << 24;
constexpr uint64_t kMaxBitsPerSampleValues = 256;

[[noreturn]] void Refuse(TiffFault fault, const std::string& message) { throw TiffFormatError(fault, message); }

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
  DirectoryReader(const File& file, const std::string& path, bool bigEndian, bool bigTiff)
      : file_(file), path_(path), bigEndian_(bigEndian), fieldSize_(bigTiff ? 8 : 4) {}

  // The single value of an integer entry (SHORT, LONG or LONG8, the first of its values). SHORT sits in the first
  // two bytes of the field in both byte orders. Any other type (a RATIONAL, a text) is refused: its field holds an
  // offset or a fraction, and taking that as the number would read the file as noise.
  uint64_t Value(const Entry& entry, const char* name) const {
    if (TypeSize(entry.type) == 0) {
      Refuse(TiffFault::FieldType,
             std::string("Unsupported TIFF ") + name + " type " + std::to_string(entry.type) + ": " + path_);
    }
    return Values(entry, kMaxStrips, name)[0];
  }

  // Offset held in the value field when the data do not fit in it.
  uint64_t FieldOffset(const Entry& entry) const { return LoadUnsigned(entry.field, fieldSize_, bigEndian_); }

  bool FieldIsZero(const Entry& entry) const {
    for (int i = 0; i < fieldSize_; ++i) {
      if (entry.field[i] != 0) return false;
    }
    return true;
  }

  // All values of an integer array entry (SHORT, LONG or LONG8), in or behind the value field.
  std::vector<uint64_t> Values(const Entry& entry, uint64_t maxCount, const char* what) const {
    const int size = TypeSize(entry.type);
    if (size == 0) {
      Refuse(TiffFault::FieldType,
             std::string("Unsupported TIFF ") + what + " type " + std::to_string(entry.type) + ": " + path_);
    }
    if (entry.count == 0 || entry.count > maxCount) {
      Refuse(TiffFault::FieldType, std::string("Unsupported TIFF ") + what + ": " + path_);
    }
    const uint64_t bytes = entry.count * static_cast<uint64_t>(size);
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    if (bytes <= static_cast<uint64_t>(fieldSize_)) {
      std::memcpy(raw.data(), entry.field, raw.size());
    } else {
      ReadBlock(FieldOffset(entry), raw, what);
    }
    std::vector<uint64_t> values(static_cast<size_t>(entry.count));
    for (size_t i = 0; i < values.size(); ++i) values[i] = LoadUnsigned(raw.data() + i * size, size, bigEndian_);
    return values;
  }

  // Raw bytes of a text or array that lies behind its value field; refused when it leaves the file.
  void ReadBlock(uint64_t offset, std::vector<uint8_t>& out, const char* what) const {
    const uint64_t size = file_.Size();
    if (offset > size || out.size() > size - offset) {
      Refuse(TiffFault::DirectoryOutOfRange, std::string("TIFF ") + what + " out of range: " + path_);
    }
    if (!out.empty()) file_.ReadAt(offset, out.data(), out.size());
  }

  int FieldSize() const { return fieldSize_; }

 private:
  const File& file_;
  const std::string& path_;
  bool bigEndian_;
  int fieldSize_;
};

int CheckedInt(uint64_t value, const std::string& path) {
  if (value > static_cast<uint64_t>(std::numeric_limits<int>::max())) Refuse(TiffFault::TooLarge, "TIFF too large: " + path);
  return static_cast<int>(value);
}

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

uint64_t TiffLayout::ImageBytes(const std::string& path) const {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(ImageWidth, ImageLength, &bytes) || __builtin_mul_overflow(bytes, SamplesPerPixel, &bytes) ||
      __builtin_mul_overflow(bytes, uint64_t{2}, &bytes)) {
    Refuse(TiffFault::TooLarge, "TIFF too large: " + path);
  }
  return bytes;
}

uint64_t TiffLayout::ContiguousDataOffset(const std::string& path) const {
  // Without StripOffsets a reader could only guess where the pixels are (the program's rolls keep them at 16,
  // other writers elsewhere): refused rather than read from the wrong place.
  if (StripOffsets.empty()) Refuse(TiffFault::NoStripOffsets, "TIFF has no strip offsets: " + path);
  if (StripOffsets.size() > 1) {
    // Several strips are one block only when each begins where the previous one ends.
    if (StripByteCounts.size() != StripOffsets.size()) {
      Refuse(TiffFault::StripLayout, "Unsupported TIFF strip layout (no strip byte counts): " + path);
    }
    uint64_t total = 0;
    for (size_t i = 0; i < StripOffsets.size(); ++i) {
      uint64_t end = 0;
      const bool overflow = __builtin_add_overflow(StripOffsets[i], StripByteCounts[i], &end) ||
                            __builtin_add_overflow(total, StripByteCounts[i], &total);
      if (overflow || (i + 1 < StripOffsets.size() && StripOffsets[i + 1] != end)) {
        Refuse(TiffFault::StripLayout, "Unsupported TIFF strip layout (strips not contiguous): " + path);
      }
    }
    if (total < ImageBytes(path)) {
      Refuse(TiffFault::StripLayout, "Unsupported TIFF strip layout (strips smaller than the image): " + path);
    }
  }
  const uint64_t offset = StripOffsets[0] & 0x7FFFFFFFFFFFFFFFull;
  if (offset < HeaderBytes) Refuse(TiffFault::StripsInHeader, "TIFF strip offsets point into the header: " + path);
  return offset;
}

TiffLayout ReadTiffLayout(const File& file, const std::string& path) {
  TiffLayout layout;
  const uint64_t fileSize = file.Size();
  layout.FileSize = fileSize;
  uint8_t head[16] = {};
  const size_t headSize = fileSize < sizeof head ? static_cast<size_t>(fileSize) : sizeof head;
  if (headSize > 0) file.ReadAt(0, head, headSize);

  if (headSize >= 2 && head[0] == 'M' && head[1] == 'M') {
    layout.BigEndian = true;
  } else if (!(headSize >= 2 && head[0] == 'I' && head[1] == 'I')) {
    Refuse(TiffFault::NotTiff, "Not a TIFF file: " + path);
  }
  const bool big = layout.BigEndian;
  if (headSize < 4) Refuse(TiffFault::NotTiff, "Not a TIFF file: " + path);
  const uint16_t magic = LoadU16(head + 2, big);
  if (magic != 42 && magic != 43) Refuse(TiffFault::BadMagic, "Bad TIFF magic: " + std::to_string(magic));
  layout.BigTiff = magic == 43;
  layout.HeaderBytes = layout.BigTiff ? 16 : 8;

  uint64_t directoryOffset = 0;
  if (layout.BigTiff) {
    if (headSize < 16 || LoadU16(head + 4, big) != 8 || LoadU16(head + 6, big) != 0) {
      Refuse(TiffFault::BadBigTiffHeader, "Bad BigTIFF header: " + path);
    }
    directoryOffset = LoadU64(head + 8, big);
  } else {
    if (headSize < 8) Refuse(TiffFault::NotTiff, "Not a TIFF file: " + path);
    directoryOffset = LoadU32(head + 4, big);
  }
  // A full roll whose writer never finished keeps a zero directory offset behind its pixel data.
  if (directoryOffset == 0) Refuse(TiffFault::Unfinished, "Unfinished TIFF (no image directory): " + path);

  const uint64_t countSize = layout.BigTiff ? 8 : 2;
  const uint64_t entrySize = layout.BigTiff ? 20 : 12;
  if (directoryOffset > fileSize || fileSize - directoryOffset < countSize) {
    Refuse(TiffFault::DirectoryOutOfRange, "TIFF directory out of range: " + path);
  }
  uint8_t countBytes[8] = {};
  file.ReadAt(directoryOffset, countBytes, static_cast<size_t>(countSize));
  const uint64_t entryCount = layout.BigTiff ? LoadU64(countBytes, big) : LoadU16(countBytes, big);
  if (entryCount > kMaxEntries || entryCount * entrySize > fileSize - directoryOffset - countSize) {
    Refuse(TiffFault::DirectoryOutOfRange, "TIFF directory out of range: " + path);
  }
  std::vector<uint8_t> directory(static_cast<size_t>(entryCount * entrySize));
  if (!directory.empty()) file.ReadAt(directoryOffset + countSize, directory.data(), directory.size());

  DirectoryReader reader(file, path, big, layout.BigTiff);
  Entry description;
  for (uint64_t i = 0; i < entryCount; ++i) {
    const uint8_t* raw = directory.data() + i * entrySize;
    Entry entry;
    entry.present = true;
    entry.tag = LoadU16(raw, big);
    entry.type = LoadU16(raw + 2, big);
    entry.count = layout.BigTiff ? LoadU64(raw + 4, big) : LoadU32(raw + 4, big);
    std::memcpy(entry.field, raw + (layout.BigTiff ? 12 : 8), static_cast<size_t>(reader.FieldSize()));
    switch (entry.tag) {
      case kTagImageWidth: layout.ImageWidth = reader.Value(entry, "ImageWidth"); break;
      case kTagImageLength: layout.ImageLength = reader.Value(entry, "ImageLength"); break;
      case kTagBitsPerSample:
        layout.BitsPerSample = reader.Values(entry, kMaxBitsPerSampleValues, "bits per sample");
        break;
      case kTagCompression: layout.Compression = reader.Value(entry, "Compression"); break;
      case kTagImageDescription: description = entry; break;
      case kTagStripOffsets: layout.StripOffsets = reader.Values(entry, kMaxStrips, "strip layout"); break;
      case kTagSamplesPerPixel: layout.SamplesPerPixel = reader.Value(entry, "SamplesPerPixel") & 0xFFFF; break;
      case kTagStripByteCounts: layout.StripByteCounts = reader.Values(entry, kMaxStrips, "strip layout"); break;
      case kTagPlanarConfiguration:
        layout.PlanarConfiguration = reader.Value(entry, "PlanarConfiguration") & 0xFFFF;
        break;
      default: break;
    }
  }

  if (description.present && description.count != 0 && !reader.FieldIsZero(description)) {
    const uint64_t length = description.count < kMaxImageDescriptionBytes ? description.count
                                                                          : kMaxImageDescriptionBytes;
    std::vector<uint8_t> text(static_cast<size_t>(length));
    if (description.count <= static_cast<uint64_t>(reader.FieldSize())) {
      std::memcpy(text.data(), description.field, text.size());
    } else {
      reader.ReadBlock(reader.FieldOffset(description), text, "ImageDescription");
    }
    layout.ImageDescription = DecodeAscii(text);
  }
  return layout;
}

uint64_t TiffHeader::PlaneBytes() const {
  return static_cast<uint64_t>(ImageWidth) * static_cast<uint64_t>(ImageLength) * 2u;
}

TiffHeader ReadTiffHeader(const File& file, const std::string& path) {
  const TiffLayout layout = ReadTiffLayout(file, path);
  if (layout.Compression != 1) {
    Refuse(TiffFault::Compression, "Unsupported TIFF compression " + std::to_string(layout.Compression) + ": " + path);
  }
  TiffHeader header;
  header.BigEndian = layout.BigEndian;
  header.BigTiff = layout.BigTiff;
  header.ImageWidth = CheckedInt(layout.ImageWidth, path);
  header.ImageLength = CheckedInt(layout.ImageLength, path);
  header.SamplesPerPixel = static_cast<int>(layout.SamplesPerPixel);
  header.PlanarConfiguration = static_cast<int>(layout.PlanarConfiguration);
  header.ImageDescription = layout.ImageDescription;

  if (header.ImageWidth == 0 || header.ImageLength == 0) {
    Refuse(TiffFault::ZeroDimensions, "TIFF has zero dimensions: " + std::to_string(header.ImageWidth) + "x" +
                                          std::to_string(header.ImageLength));
  }
  // Fewer than three samples a pixel would make the sources read red, green and blue past the pixel.
  if (header.SamplesPerPixel < 3) {
    Refuse(TiffFault::SamplesPerPixel,
           "Unsupported TIFF samples per pixel " + std::to_string(header.SamplesPerPixel) + ": " + path);
  }
  for (uint64_t bits : layout.BitsPerSample) {
    if (bits != 16) {
      Refuse(TiffFault::BitsPerSample, "Unsupported TIFF bits per sample " + std::to_string(bits) + ": " + path);
    }
  }
  // Only chunky (1) and separate planes (2) exist; another value would be read as one of them.
  if (header.PlanarConfiguration != 1 && header.PlanarConfiguration != 2) {
    Refuse(TiffFault::PlanarConfiguration,
           "Unsupported TIFF planar configuration " + std::to_string(header.PlanarConfiguration) + ": " + path);
  }
  const uint64_t imageBytes = layout.ImageBytes(path);
  const uint64_t dataOffset = layout.ContiguousDataOffset(path);
  if (dataOffset > layout.FileSize || imageBytes > layout.FileSize - dataOffset) {
    Refuse(TiffFault::ShortPixelData, "TIFF shorter than its pixel data: " + path);
  }
  header.DataOffset = static_cast<int64_t>(dataOffset);
  return header;
}

TiffHeader ReadTiffHeader(const std::string& path) {
  const File file = File::Open(path, FileOpenMode::OpenRead);
  return ReadTiffHeader(file, path);
}

}  // namespace FrameDetect
