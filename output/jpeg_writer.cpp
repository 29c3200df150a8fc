#include "output/jpeg_writer.h"

#include <array>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/file.h"
#include "base/path_text.h"
#include "imaging/utf16_text.h"
#include "output/jpegli_encode.h"

namespace JpegWriter {
namespace {

// The segment's 16-bit length counts itself and everything after the marker.
constexpr size_t kMaxSegmentLength = 65535;
// Length of a segment whose texts all stand in their entries: length field, "Exif\0\0", TIFF header, entry count,
// five entries, next-IFD offset.
constexpr size_t kFixedSegmentLength = 82;
// Offset of the first text from the TIFF header: header (8), count (2), five entries (60), next-IFD offset (4).
constexpr uint32_t kFirstTextOffset = 74;

std::string Segment(const ImageMetadata& metadata, const std::string& jpegPath) {
  const std::array<std::pair<uint16_t, std::string>, 5> entries{{
      {270, ToExifAscii(metadata.ImageDescription)},
      {271, ToExifAscii(metadata.Make)},
      {272, ToExifAscii(metadata.Model)},
      {305, ToExifAscii(metadata.Software)},
      {306, ToExifAscii(metadata.DateTime)},
  }};
  size_t textBytes = 0;
  for (const auto& entry : entries) {
    if (entry.second.size() > 4) textBytes += entry.second.size();
  }
  const size_t length = kFixedSegmentLength + textBytes;
  if (length > kMaxSegmentLength) {
    throw std::runtime_error("EXIF segment too long: " + std::to_string(length) + " bytes, at most " +
                             std::to_string(kMaxSegmentLength) + ": " + jpegPath);
  }
  std::ostringstream out;
  out.put(static_cast<char>(0xFF));
  out.put(static_cast<char>(0xE1));
  WriteU16BE(out, static_cast<uint32_t>(length));
  out.write("Exif\0\0", 6);
  out.write("MM", 2);
  WriteU16BE(out, 42);
  WriteU32BE(out, 8);
  WriteU16BE(out, static_cast<uint32_t>(entries.size()));
  uint32_t nextText = kFirstTextOffset;
  for (const auto& [tag, text] : entries) {
    WriteU16BE(out, tag);
    WriteU16BE(out, 2);  // ASCII
    WriteU32BE(out, static_cast<uint32_t>(text.size()));
    if (text.size() <= 4) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      for (size_t pad = text.size(); pad < 4; ++pad) out.put('\0');
    } else {
      WriteU32BE(out, nextText);
      nextText += static_cast<uint32_t>(text.size());
    }
  }
  WriteU32BE(out, 0);  // no next IFD
  for (const auto& entry : entries) {
    if (entry.second.size() > 4) out.write(entry.second.data(), static_cast<std::streamsize>(entry.second.size()));
  }
  return out.str();
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  try {
    return ReadFileBytes(path);
  } catch (const std::exception&) {
    throw std::runtime_error("Cannot read JPEG file: " + path);
  }
}

// The planes WriteJpeg16 reads: each plane `height` rows of `stride` samples, planeSize samples apart.
struct PlanarWindow {
  const uint16_t* planes;
  int64_t stride;
  int64_t planeSize;
  int32_t width;
  int32_t height;
  bool flipVertical;
  bool flipHorizontal;
};

// Interleaves output row y into the encoder's row buffer just before the encoder takes it, so the row is still in
// the cache when it is read again; no copy of the whole frame is ever made.
const uint16_t* InterleaveRow(const void* context, int32_t y, uint16_t* out) noexcept {
  const auto& window = *static_cast<const PlanarWindow*>(context);
  const int64_t sourceRow = window.flipVertical ? window.height - 1 - y : y;
  const uint16_t* r = window.planes + sourceRow * window.stride;
  const uint16_t* g = r + window.planeSize;
  const uint16_t* b = g + window.planeSize;
  uint16_t* const row = out;
  if (window.flipHorizontal) {
    for (int32_t x = window.width - 1; x >= 0; --x, out += 3) {
      out[0] = r[x];
      out[1] = g[x];
      out[2] = b[x];
    }
  } else {
    for (int32_t x = 0; x < window.width; ++x, out += 3) {
      out[0] = r[x];
      out[1] = g[x];
      out[2] = b[x];
    }
  }
  return row;
}

}  // namespace

void WriteU16BE(std::ostream& stream, uint32_t value) {
  stream.put(static_cast<char>((value >> 8) & 0xFF));
  stream.put(static_cast<char>(value & 0xFF));
}

void WriteU32BE(std::ostream& stream, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) stream.put(static_cast<char>((value >> shift) & 0xFF));
}

std::string ToExifAscii(std::string_view text) {
  std::string bytes;
  for (char16_t unit : Utf16FromUtf8(text)) bytes.push_back(static_cast<char>(unit & 0xFF));
  bytes.push_back('\0');
  return bytes;
}

void WriteJpeg16(const std::string& path, const uint16_t* planes, int32_t width, int32_t height, bool flipVertical,
                 int32_t quality, bool flipHorizontal, int32_t sourceStride, SavePipeline::JpegEncoderMemory* memory) {
  const int64_t stride = sourceStride == 0 ? width : sourceStride;
  const PlanarWindow window{planes, stride, stride * height, width, height, flipVertical, flipHorizontal};
  const std::u16string widePath = PathFromUtf8(path).u16string();
  const int result = jpegli_encode_16bit_rows(InterleaveRow, &window, width, height, quality, widePath.c_str(),
                                              memory);
  if (result == kJpegCannotOpen) throw std::runtime_error("jpegli: cannot open file '" + path + "'");
  if (result < 0) throw std::runtime_error("jpegli_encode_16bit failed: " + std::to_string(result));
}

void InjectExif(const std::string& jpegPath, const ImageMetadata& metadata) {
  const std::string segment = Segment(metadata, jpegPath);
  const std::vector<uint8_t> jpeg = ReadWholeFile(jpegPath);
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
    throw std::runtime_error("Not a JPEG file: " + jpegPath);
  }
  // Replaced as a whole, kept from every other opener while it is written.
  try {
    File file = File::Open(jpegPath, FileOpenMode::CreateWriteOnly);
    file.WriteAt(0, jpeg.data(), 2);
    file.WriteAt(2, segment.data(), segment.size());
    file.WriteAt(2 + segment.size(), jpeg.data() + 2, jpeg.size() - 2);
    file.Close();
  } catch (const std::exception&) {
    throw std::runtime_error("Cannot write JPEG file: " + jpegPath);
  }
}

}  // namespace JpegWriter
