/*
 * Turns planar 16-bit image planes into a classic little-endian TIFF with interleaved rows. Write
 * validates the geometry, fills a Geometry and refuses any image whose file would reach 4 GiB.
 * WriteUncompressed then writes the header, all rows as one strip and the directory behind them;
 * WriteCompressed instead writes 256-row deflated strips and patches the header's directory offset
 * at the end. Both build rows through a RowBuilder, which picks one InterleaveRow instantiation
 * per image, and both describe the file with BuildDirectory.
 */
#include "imaging/tiff_file_writer.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "imaging/fold_to_ascii.h"
#include "imaging/tiff_deflate.h"
#include "imaging/tiff_directory.h"

namespace TiffFileWriter {

namespace {

// The last strip holds the remainder, e.g. 600 rows give strips of 256, 256 and 88.
constexpr uint32_t kRowsPerStrip = 256;
// Pixel data start straight after the 8-byte classic header.
constexpr uint64_t kDataOffset = 8;
// Classic offsets and counts are 32-bit, so the whole file must stay below this size.
constexpr uint64_t kClassicLimit = uint64_t{1} << 32;
constexpr size_t kBatchBytes = 524288;

// stride counts samples per source row and is at least width; planeSize is stride x height, the
// distance between planes.
struct Geometry {
  uint32_t width;
  uint32_t height;
  size_t samples;
  size_t stride;
  size_t planeSize;
  bool scale;
  bool flipVertical;
  bool flipHorizontal;
  // Example: width 1000 with 4 samples gives 8000 bytes.
  size_t RowBytes() const { return size_t{width} * samples * 2; }
};

// The file's samples are little-endian, as are the hosts this program runs on (x86 and x64): interleaved rows are
// built as 16-bit values and written as they lie in memory.
static_assert(std::endian::native == std::endian::little, "TIFF rows are built in host order");

// The hot loop of every frame the program saves: plain indexed stores over restrict pointers, which the compiler
// turns into straight-line code.
template <size_t kSamples, bool kFlipH, bool kScale>
void InterleaveRow(const uint16_t* const* rows, uint32_t width, uint16_t* __restrict out) {
  const uint16_t* __restrict r = rows[0];
  const uint16_t* __restrict g = rows[1];
  const uint16_t* __restrict b = rows[2];
  // With three samples this aliases the blue row and is never read, since the fourth store exists
  // only for kSamples == 4.
  const uint16_t* __restrict i = rows[kSamples - 1];
  for (size_t x = 0; x < width; ++x) {
    // With a horizontal flip, output pixel x takes source column width - 1 - x, so x = 0 reads the
    // last column.
    const size_t s = kFlipH ? width - 1 - x : x;
    uint16_t* __restrict pixel = out + x * kSamples;
    if constexpr (kScale) {
      // 14-bit data to the 16-bit range. Black-and-white conversion reaches 16858: saturate, never wrap.
      pixel[0] = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{r[s]} * 4, 65535));
      pixel[1] = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{g[s]} * 4, 65535));
      pixel[2] = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{b[s]} * 4, 65535));
      if constexpr (kSamples == 4) pixel[3] = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{i[s]} * 4, 65535));
    } else {
      pixel[0] = r[s];
      pixel[1] = g[s];
      pixel[2] = b[s];
      if constexpr (kSamples == 4) pixel[3] = i[s];
    }
  }
}

using InterleaveFunction = void (*)(const uint16_t* const*, uint32_t, uint16_t*);

// Four instantiations per sample count, eight in all, cover every flag combination, so the pixel
// loop has no runtime branches.
template <size_t kSamples>
InterleaveFunction PickInterleave(bool flipH, bool scale) {
  if (flipH) return scale ? InterleaveRow<kSamples, true, true> : InterleaveRow<kSamples, true, false>;
  return scale ? InterleaveRow<kSamples, false, true> : InterleaveRow<kSamples, false, false>;
}

// Builds output rows; the per-pixel loop is chosen once per image.
class RowBuilder {
 public:
  // The Geometry is held by reference and must outlive the builder; both callers keep it alive for
  // the builder's whole use.
  RowBuilder(const uint16_t* planes, const Geometry& g)
      : planes_(planes), g_(g),
        interleave_(g.samples == 4 ? PickInterleave<4>(g.flipHorizontal, g.scale)
                                   : PickInterleave<3>(g.flipHorizontal, g.scale)) {}

  void Build(uint32_t y, uint16_t* out) const {
    // A vertical flip reads source rows bottom up: output row 0 comes from row height - 1.
    const size_t sourceRow = g_.flipVertical ? g_.height - 1 - y : y;
    const uint16_t* rows[4] = {};
    // Plane s starts s x planeSize samples in. Example: stride 1024 and height 10 put the G row 3
    // at 10240 + 3072. Entries past samples stay null.
    for (size_t s = 0; s < g_.samples; ++s) rows[s] = planes_ + s * g_.planeSize + sourceRow * g_.stride;
    interleave_(rows, g_.width, out);
  }

 private:
  const uint16_t* planes_;
  const Geometry& g_;
  InterleaveFunction interleave_;
};

// Writes the values as their in-memory bytes, which the static_assert makes little-endian.
void WriteSamples(std::ostream& stream, const uint16_t* samples, size_t count) {
  stream.write(reinterpret_cast<const char*>(samples), static_cast<std::streamsize>(count * 2));
}

// The strip vectors go into StripOffsets and StripByteCounts as given. Write passes single zeros
// only to measure the directory's size.
TiffDirectory BuildDirectory(const Geometry& g, const std::optional<ImageMetadata>& metadata, bool compress,
                             const std::vector<uint64_t>& stripOffsets, const std::vector<uint64_t>& stripCounts) {
  const uint64_t samples = g.samples;
  TiffDirectory directory;
  // External-area order: BitsPerSample, SMinSampleValue, SMaxSampleValue, SampleFormat, StripOffsets,
  // StripByteCounts, then the texts; single values stand in their entries.
  directory.Add(256, g.width <= 65535 ? TiffType::Short : TiffType::Long, {g.width});
  directory.Add(257, g.height <= 65535 ? TiffType::Short : TiffType::Long, {g.height});
  directory.Add(258, TiffType::Short, std::vector<uint64_t>(samples, 16));
  // Compression 8 is Deflate and 1 is none; compressed files also get Predictor 2 to match
  // ApplyHorizontalPredictor16.
  directory.Add(259, TiffType::Short, {compress ? 8u : 1u});
  // PhotometricInterpretation 2 is RGB; a fourth sample is declared through ExtraSamples 0
  // (unspecified).
  directory.Add(262, TiffType::Short, {2});
  directory.Add(274, TiffType::Short, {1});
  directory.Add(277, TiffType::Short, {samples});
  // An uncompressed image is a single strip of all its rows.
  directory.Add(278, TiffType::Long, {compress ? kRowsPerStrip : g.height});
  directory.Add(280, TiffType::Short, std::vector<uint64_t>(samples, 0));
  directory.Add(281, TiffType::Short, std::vector<uint64_t>(samples, 65535));
  // PlanarConfiguration 1: samples are interleaved per pixel, as InterleaveRow builds them.
  directory.Add(284, TiffType::Short, {1});
  if (compress) directory.Add(317, TiffType::Short, {2});
  if (samples > 3) directory.Add(338, TiffType::Short, {0});
  // SampleFormat 1: unsigned integers.
  directory.Add(339, TiffType::Short, std::vector<uint64_t>(samples, 1));
  directory.Add(273, TiffType::Long, stripOffsets);
  directory.Add(279, TiffType::Long, stripCounts);
  if (metadata) {
    directory.AddAscii(270, FoldToAscii(metadata->ImageDescription));
    directory.AddAscii(271, FoldToAscii(metadata->Make));
    directory.AddAscii(272, FoldToAscii(metadata->Model));
    directory.AddAscii(305, FoldToAscii(metadata->Software));
    directory.AddAscii(306, FoldToAscii(metadata->DateTime));
  }
  return directory;
}

void WriteUncompressed(std::ostream& stream, const uint16_t* planes, const Geometry& g,
                       const std::optional<ImageMetadata>& metadata, uint64_t dataBytes) {
  // The directory is built before any byte goes out, describing one strip that starts at
  // kDataOffset and holds all dataBytes.
  const TiffDirectory directory = BuildDirectory(g, metadata, false, {kDataOffset}, {dataBytes});
  stream.write("II", 2);
  WriteU16LE(stream, 42);
  // The directory offset is known up front because the directory follows the pixel data directly,
  // e.g. 8 + 640000000 for 10000 x 8000 x 4 samples.
  WriteU32LE(stream, kDataOffset + dataBytes);
  // Rows go out in batches of about 512 KiB: each write bypasses the file's buffer (one copy fewer) and costs
  // one system call per batch instead of one per row, while the batch stays in cache between building and writing.
  const RowBuilder builder(planes, g);
  const size_t rowSamples = size_t{g.width} * g.samples;
  // Rows per batch, at least 1. Width 10000 with 4 samples gives 80000-byte rows and 6 rows
  // (480000 bytes) a batch; a row over 512 KiB goes out alone.
  const uint32_t batch = static_cast<uint32_t>(std::max<size_t>(1, kBatchBytes / g.RowBytes()));
  // Sized for min(batch, height) rows, so a short image allocates only what it uses.
  std::vector<uint16_t> rows(rowSamples * std::min(batch, g.height));
  for (uint32_t first = 0; first < g.height; first += batch) {
    // The last batch takes whatever rows remain.
    const uint32_t count = std::min(batch, g.height - first);
    for (uint32_t r = 0; r < count; ++r) builder.Build(first + r, rows.data() + r * rowSamples);
    WriteSamples(stream, rows.data(), count * rowSamples);
  }
  // Checked before the directory, so a failed data write surfaces as std::runtime_error and no
  // directory follows it.
  CheckTiffStream(stream);
  directory.Write(stream, kDataOffset + dataBytes, false);
  CheckTiffStream(stream);
}

void WriteCompressed(std::ostream& stream, std::streamoff start, const uint16_t* planes, const Geometry& g,
                     const std::optional<ImageMetadata>& metadata) {
  stream.write("II", 2);
  WriteU16LE(stream, 42);
  // The directory offset stays zero until the strips' total size is known; it is patched at the
  // end.
  WriteU32LE(stream, 0);
  const size_t rowBytes = g.RowBytes();
  const size_t rowSamples = size_t{g.width} * g.samples;
  const RowBuilder builder(planes, g);
  // A single buffer of at most 256 rows, reused for every strip and viewed as bytes for
  // differencing and deflate.
  std::vector<uint16_t> strip(rowSamples * std::min<uint32_t>(g.height, kRowsPerStrip));
  uint8_t* stripBytes = reinterpret_cast<uint8_t*>(strip.data());
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> counts;
  // Offsets count from the TIFF header at start, not from the stream's origin.
  uint64_t position = kDataOffset;
  for (uint32_t first = 0; first < g.height; first += kRowsPerStrip) {
    const uint32_t rows = std::min<uint32_t>(kRowsPerStrip, g.height - first);
    for (uint32_t r = 0; r < rows; ++r) builder.Build(first + r, strip.data() + r * rowSamples);
    // Differencing overwrites the built rows, so each strip is rebuilt from the planes before it
    // is differenced.
    ApplyHorizontalPredictor16(stripBytes, rows, rowBytes, g.width, static_cast<int>(g.samples));
    // Only the rows of this strip are deflated, so a short last strip carries no stale rows from
    // the previous one.
    const std::vector<uint8_t> packed = DeflateZlib(stripBytes, size_t{rows} * rowBytes);
    stream.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
    CheckTiffStream(stream);
    offsets.push_back(position);
    counts.push_back(packed.size());
    position += packed.size();
  }
  const TiffDirectory directory = BuildDirectory(g, metadata, true, offsets, counts);
  // Compressed sizes are only known now, after all strips are written. A throw here leaves the
  // header's directory offset at zero.
  if (position + directory.EncodedSize(false) >= kClassicLimit) {
    throw std::runtime_error("TIFF write failed: compressed image reaches 4 GiB");
  }
  directory.Write(stream, position, false);
  CheckTiffStream(stream);
  // Patches the directory offset, then returns to the end so the stream is left at the end of the
  // file.
  stream.seekp(start + 4);
  WriteU32LE(stream, position);
  stream.seekp(0, std::ios_base::end);
  CheckTiffStream(stream);
}

}  // namespace

void Write(std::ostream& stream, const uint16_t* planes, int32_t width, int32_t height, bool scale14To16,
           int32_t samplesPerPixel, bool flipVertical, bool flipHorizontal, int32_t sourceStride,
           const std::optional<ImageMetadata>& metadata, bool compress) {
  if (!planes || width < 1 || height < 1 || (samplesPerPixel != 3 && samplesPerPixel != 4) || sourceStride < 0 ||
      (sourceStride != 0 && sourceStride < width)) {
    throw std::invalid_argument("TIFF image geometry not writable: " + std::to_string(width) + "x" +
                                std::to_string(height) + ", " + std::to_string(samplesPerPixel) +
                                " samples, stride " + std::to_string(sourceStride));
  }
  Geometry g;
  g.width = static_cast<uint32_t>(width);
  g.height = static_cast<uint32_t>(height);
  g.samples = static_cast<size_t>(samplesPerPixel);
  // A stride of 0 means rows are packed at width samples.
  g.stride = sourceStride == 0 ? g.width : static_cast<size_t>(sourceStride);
  g.planeSize = g.stride * g.height;
  g.scale = scale14To16;
  g.flipVertical = flipVertical;
  g.flipHorizontal = flipHorizontal;

  // Classic offsets are 32-bit: an image whose file would reach 4 GiB is refused before a byte is written,
  // instead of being written with wrapped offsets.
  const uint64_t dataBytes = uint64_t{g.width} * g.height * g.samples * 2;
  // Sized as if uncompressed, with one strip; the external texts count too.
  const uint64_t directoryBytes = BuildDirectory(g, metadata, false, {0}, {0}).EncodedSize(false);
  // Example: 10000 x 8000 x 4 samples give 640000000 data bytes, well below 4294967296.
  if (kDataOffset + dataBytes + directoryBytes >= kClassicLimit) {
    throw std::invalid_argument("TIFF image too large for a classic TIFF: " + std::to_string(width) + "x" +
                                std::to_string(height));
  }

  // tellp returns -1 on a stream that cannot tell its position. Compressed mode then falls back to
  // uncompressed, because it has to seek back to patch the header.
  const std::streamoff start = compress ? std::streamoff(stream.tellp()) : std::streamoff(-1);
  if (compress && start >= 0) {
    WriteCompressed(stream, start, planes, g, metadata);
  } else {
    WriteUncompressed(stream, planes, g, metadata, dataBytes);
  }
}

}  // namespace TiffFileWriter
