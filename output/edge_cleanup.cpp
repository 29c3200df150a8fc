#include "output/edge_cleanup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/byte_order.h"
#include "base/console.h"
#include "base/file.h"
#include "imaging/tiff_header.h"

namespace EdgeCleanup {

namespace {

constexpr double kLeaderBrightness = 30000;  // a first row brighter than this is bare film base
constexpr double kDefaultDmin = 50000;
constexpr int kDminRows = 5;
constexpr int kRun = 5;                      // rows in a row that make a boundary
constexpr int64_t kLeadingSearchRows = 500;
constexpr int64_t kTrailingSearchRows = 1000;
constexpr double kLeadingDarkness = 0.5;     // of Dmin
constexpr double kTrailingDarkness = 0.4;    // of Dmin; also the brightness of a pixel that gets replaced
constexpr double kMinChannelBalance = 0.15;  // weakest channel mean / strongest in an image row
constexpr double kBlendRows = 8;

class RollFile {
 public:
  explicit RollFile(const std::string& path) : file_(File::Open(path, FileOpenMode::OpenReadWrite)) {}

  const File& Handle() const { return file_; }
  // Reads count bytes at offset; false when the file ends first.
  bool ReadAt(int64_t offset, uint8_t* data, size_t count) {
    return file_.ReadSomeAt(static_cast<uint64_t>(offset), data, count) == count;
  }
  void WriteAt(int64_t offset, const uint8_t* data, size_t count) {
    file_.WriteAt(static_cast<uint64_t>(offset), data, count);
  }
  void Close() { file_.Close(); }

 private:
  File file_;
};

struct Layout {
  bool bigEndian = false;
  uint32_t width = 0;
  uint32_t height = 0;
  int64_t dataOffset = 0;
  int samples = 3;
  int64_t RowBytes() const { return int64_t{width} * samples * 2; }
};

// The cleanup's words for what the shared reader refuses.
std::string Refusal(const FrameDetect::TiffFormatError& error) {
  switch (error.Fault()) {
    case FrameDetect::TiffFault::NotTiff:
    case FrameDetect::TiffFault::BadMagic:
    case FrameDetect::TiffFault::BadBigTiffHeader: return "not a classic TIFF";
    case FrameDetect::TiffFault::Unfinished:
    case FrameDetect::TiffFault::DirectoryOutOfRange: return "directory beyond the end of the file";
    case FrameDetect::TiffFault::NoStripOffsets: return "no strip offsets";
    case FrameDetect::TiffFault::StripsInHeader: return "pixel data inside the header";
    default: return "unsupported directory";
  }
}

// Reads the header and directory through the shared reader. Returns an empty text when the file is understood
// (width or height may still be 0), else why it is not. Only what the cleanup rewrites correctly passes: a
// classic file of one strip of chunky 16-bit samples, at least R, G and B.
std::string ReadLayout(const RollFile& file, const std::string& path, Layout* layout) {
  FrameDetect::TiffLayout tiff;
  try {
    tiff = FrameDetect::ReadTiffLayout(file.Handle(), path);
  } catch (const FrameDetect::TiffFormatError& error) {
    return Refusal(error);
  }
  if (tiff.BigTiff) return "not a classic TIFF";
  layout->bigEndian = tiff.BigEndian;
  if (tiff.ImageWidth == 0 || tiff.ImageLength == 0) return std::string();
  if (tiff.ImageWidth > UINT32_MAX || tiff.ImageLength > UINT32_MAX) return "unsupported directory";
  layout->width = static_cast<uint32_t>(tiff.ImageWidth);
  layout->height = static_cast<uint32_t>(tiff.ImageLength);
  if (tiff.Compression != 1) return "compressed";
  if (tiff.SamplesPerPixel < 3) return "fewer than 3 samples per pixel";
  layout->samples = static_cast<int>(tiff.SamplesPerPixel);
  if (tiff.BitsPerSample.empty() ||
      std::any_of(tiff.BitsPerSample.begin(), tiff.BitsPerSample.end(), [](uint64_t b) { return b != 16; })) {
    return "samples are not 16-bit";
  }
  if (tiff.PlanarConfiguration != 1) return "samples are not interleaved";
  if (tiff.StripOffsets.empty()) return "no strip offsets";
  if (tiff.StripOffsets.size() != 1) return "more than one strip";
  try {
    layout->dataOffset = static_cast<int64_t>(tiff.ContiguousDataOffset(path));
  } catch (const FrameDetect::TiffFormatError& error) {
    return Refusal(error);
  }
  // Row size is below 2^50 (32-bit width, 16-bit sample count), so only the product with the height needs care.
  const int64_t size = static_cast<int64_t>(tiff.FileSize);
  if (layout->dataOffset > size || (size - layout->dataOffset) / layout->RowBytes() < layout->height) {
    return "pixel data beyond the end of the file";
  }
  return std::string();
}

struct RowColour {
  double r = 0, g = 0, b = 0;
  double Brightness() const { return (r + g + b) / 3; }
  double Max() const { return std::max({r, g, b}); }
  double Min() const { return std::min({r, g, b}); }
};

struct Region {
  int64_t from;
  int64_t to;         // exclusive
  int64_t reference;  // the image row next to the region
  bool leading;
  int64_t boundary;   // L for the leading region, T for the trailing one
};

class Cleaner {
 public:
  Cleaner(RollFile& file, const Layout& layout)
      : file_(file), layout_(layout), row_(static_cast<size_t>(layout.RowBytes())),
        reference_(static_cast<size_t>(layout.RowBytes())) {}

  void Read(int64_t y, std::vector<uint8_t>& row) {
    if (!file_.ReadAt(RowOffset(y), row.data(), row.size())) {
      throw std::runtime_error("Edge cleanup: row " + std::to_string(y) + " lies beyond the end of the file");
    }
  }

  // Mean R, G, B of every fifth pixel of the inner 80% of the row.
  RowColour Colour(int64_t y) {
    Read(y, row_);
    const int64_t width = layout_.width;
    const int64_t margin = width / 10;
    const int64_t pixelBytes = int64_t{layout_.samples} * 2;
    double r = 0, g = 0, b = 0;
    int64_t n = 0;
    for (int64_t x = margin; x < width - margin; x += 5, ++n) {
      const uint8_t* p = row_.data() + x * pixelBytes;
      r += LoadU16(p, layout_.bigEndian);
      g += LoadU16(p + 2, layout_.bigEndian);
      b += LoadU16(p + 4, layout_.bigEndian);
    }
    if (n == 0) return RowColour{};
    return RowColour{r / n, g / n, b / n};
  }

  // Rows [from, to) blend toward the reference row wherever they are bright; the weight of the reference grows
  // with the distance from the boundary, reaching 1 at eight rows.
  void Clean(const Region& region, double dmin) {
    if (region.reference < 0 || region.reference >= layout_.height) return;
    Read(region.reference, reference_);
    const bool be = layout_.bigEndian;
    const int64_t pixelBytes = int64_t{layout_.samples} * 2;
    const double bright = kTrailingDarkness * dmin;
    for (int64_t y = region.from; y < region.to; ++y) {
      Read(y, row_);
      const int64_t d = region.leading ? region.boundary - y : y - region.boundary + 1;
      const double t = std::min(1.0, static_cast<double>(d) / kBlendRows);
      bool changed = false;
      for (int64_t x = 0; x < layout_.width; ++x) {
        uint8_t* p = row_.data() + x * pixelBytes;
        const uint8_t* ref = reference_.data() + x * pixelBytes;
        const int sum = LoadU16(p, be) + LoadU16(p + 2, be) + LoadU16(p + 4, be);
        if (sum / 3.0 <= bright) continue;
        for (int s = 0; s < 3; ++s) {
          const double blended = LoadU16(ref + 2 * s, be) * t + LoadU16(p + 2 * s, be) * (1 - t);
          StoreU16(p + 2 * s, static_cast<uint16_t>(blended), be);
        }
        changed = true;
      }
      if (changed) file_.WriteAt(RowOffset(y), row_.data(), row_.size());
    }
  }

 private:
  int64_t RowOffset(int64_t y) const { return layout_.dataOffset + y * layout_.RowBytes(); }

  RollFile& file_;
  const Layout& layout_;
  std::vector<uint8_t> row_;
  std::vector<uint8_t> reference_;
};

// The Dmin figure in the log: no decimals, halves away from zero.
std::string WholeNumber(double value) {
  return std::to_string(static_cast<int64_t>(std::round(value)));
}

std::pair<int32_t, int32_t> Run(RollFile& file, const std::string& path) {
  Layout layout;
  const std::string refusal = ReadLayout(file, path, &layout);
  if (!refusal.empty()) {
    Console::WriteLine("[EDGE] Not cleaned (" + refusal + "): " + path);
    return {0, 0};
  }
  if (layout.width == 0 || layout.height == 0) return {0, 0};
  const int64_t height = layout.height;
  Cleaner cleaner(file, layout);

  double leaderSum = 0;
  int leaderRows = 0;
  for (int64_t y = 0; y < std::min<int64_t>(height, kDminRows); ++y) {
    const double brightness = cleaner.Colour(y).Brightness();
    if (brightness > kLeaderBrightness) {
      leaderSum += brightness;
      ++leaderRows;
    }
  }
  const double dmin = leaderRows > 0 ? leaderSum / leaderRows : kDefaultDmin;
  Console::WriteLine("[EDGE] Dmin estimate: " + WholeNumber(dmin) + " (from " + std::to_string(leaderRows) +
                     " leader rows)");

  int64_t leading = 0;
  int run = 0;
  for (int64_t y = 0; y < std::min(height, kLeadingSearchRows); ++y) {
    const RowColour c = cleaner.Colour(y);
    const bool image = c.Max() > 0 && c.Min() / c.Max() > kMinChannelBalance &&
                       c.Brightness() < kLeadingDarkness * dmin;
    run = image ? run + 1 : 0;
    if (run == kRun) {
      leading = y - (kRun - 1);
      break;
    }
  }
  int64_t trailing = height;
  run = 0;
  for (int64_t y = height - 1; y >= std::max<int64_t>(height - kTrailingSearchRows, 0); --y) {
    run = cleaner.Colour(y).Brightness() < kTrailingDarkness * dmin ? run + 1 : 0;
    if (run == kRun) {
      trailing = y + kRun;
      break;
    }
  }
  Console::WriteLine("[EDGE] Leading: rows 0.." + std::to_string(leading) + " (" + std::to_string(leading) +
                     " rows), Trailing: rows " + std::to_string(trailing) + ".." + std::to_string(height) + " (" +
                     std::to_string(height - trailing) + " rows)");
  if (leading == 0 && trailing == height) {
    Console::WriteLine("[EDGE] No cleanup needed");
    return {0, 0};
  }
  if (leading > 0) cleaner.Clean(Region{0, leading, leading, true, leading}, dmin);
  if (trailing < height) cleaner.Clean(Region{trailing, height, trailing - 1, false, trailing}, dmin);
  return {static_cast<int32_t>(leading), static_cast<int32_t>(height - trailing)};
}

}  // namespace

std::pair<int32_t, int32_t> CleanupEdges(const std::string& path) {
  RollFile file(path);
  const std::pair<int32_t, int32_t> result = Run(file, path);
  file.Close();
  return result;
}

uint32_t ReadUInt32BigEndian(std::span<const uint8_t> bytes, size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) {
    throw std::out_of_range("ReadUInt32BigEndian: offset " + std::to_string(offset) + " of " +
                            std::to_string(bytes.size()) + " bytes");
  }
  return LoadU32(bytes.data() + offset, true);
}

}  // namespace EdgeCleanup
