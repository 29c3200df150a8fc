#include "output/edge_cleanup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/console.h"
#include "imaging/file_stream.h"

namespace EdgeCleanup {

namespace {

constexpr size_t kFileBuffer = 4096;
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
  explicit RollFile(const std::string& path) : stream_(path, FileOpenMode::OpenReadWrite, kFileBuffer) {}

  int64_t Size() {
    stream_.seekg(0, std::ios_base::end);
    return static_cast<int64_t>(stream_.tellg());
  }
  // Reads count bytes at offset; false when the file ends first.
  bool ReadAt(int64_t offset, uint8_t* data, size_t count) {
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(offset));
    stream_.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(count));
    return static_cast<size_t>(stream_.gcount()) == count;
  }
  void WriteAt(int64_t offset, const uint8_t* data, size_t count) {
    stream_.seekp(static_cast<std::streamoff>(offset));
    stream_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count));
  }
  void Close() { stream_.Close(); }

 private:
  FileStream stream_;
};

struct Layout {
  bool bigEndian = false;
  uint32_t width = 0;
  uint32_t height = 0;
  int64_t dataOffset = 8;
  int samples = 3;
  int64_t RowBytes() const { return int64_t{width} * samples * 2; }
};

uint16_t Get16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t Get32(const uint8_t* p, bool bigEndian) {
  return bigEndian ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                   : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

void Put16(uint8_t* p, uint16_t value, bool bigEndian) {
  if (bigEndian) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
  } else {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
  }
}

// Reads the header and directory. Returns an empty text when the file is understood (width or height may still
// be 0), else why it is not.
std::string ReadLayout(RollFile& file, Layout* layout) {
  const int64_t size = file.Size();
  uint8_t header[8];
  if (!file.ReadAt(0, header, sizeof header)) return "not a classic TIFF";
  const bool little = std::memcmp(header, "II*\0", 4) == 0;
  const bool big = std::memcmp(header, "MM\0*", 4) == 0;
  if (!little && !big) return "not a classic TIFF";
  layout->bigEndian = big;
  const int64_t directory = Get32(header + 4, big);
  uint8_t countBytes[2];
  if (!file.ReadAt(directory, countBytes, 2)) return "directory beyond the end of the file";
  const uint16_t count = Get16(countBytes, big);
  std::vector<uint8_t> entries(size_t{count} * 12);
  if (!file.ReadAt(directory + 2, entries.data(), entries.size())) return "directory beyond the end of the file";

  uint32_t compression = 1;
  uint32_t planar = 1;
  uint32_t stripCount = 1;
  uint32_t bitsCount = 0;
  std::vector<uint16_t> bits;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* entry = entries.data() + size_t{i} * 12;
    const uint16_t tag = Get16(entry, big);
    const uint16_t type = Get16(entry + 2, big);
    const uint32_t n = Get32(entry + 4, big);
    const uint8_t* field = entry + 8;
    // A SHORT stands in the field's first two bytes; LONG (and anything else) is the whole field.
    const uint32_t value = type == 3 ? Get16(field, big) : Get32(field, big);
    switch (tag) {
      case 256: layout->width = value; break;
      case 257: layout->height = value; break;
      case 258: {
        if (type != 3) {
          bitsCount = 0;  // only SHORT sizes are understood
          break;
        }
        bitsCount = n;
        bits.resize(std::min<uint32_t>(n, 64));
        if (n <= 2) {
          for (uint32_t s = 0; s < n; ++s) bits[s] = Get16(field + 2 * s, big);
        } else {
          std::vector<uint8_t> array(bits.size() * 2);
          if (!file.ReadAt(Get32(field, big), array.data(), array.size())) {
            return "directory beyond the end of the file";
          }
          for (size_t s = 0; s < bits.size(); ++s) bits[s] = Get16(array.data() + 2 * s, big);
        }
        break;
      }
      case 259: compression = value; break;
      case 273:
        stripCount = n;
        layout->dataOffset = value;
        break;
      case 277: layout->samples = Get16(field, big); break;
      case 284: planar = value; break;
      default: break;
    }
  }
  if (layout->width == 0 || layout->height == 0) return std::string();
  if (compression != 1) return "compressed";
  if (layout->samples < 3) return "fewer than 3 samples per pixel";
  if (bitsCount == 0 || std::any_of(bits.begin(), bits.end(), [](uint16_t b) { return b != 16; })) {
    return "samples are not 16-bit";
  }
  if (planar != 1) return "samples are not interleaved";
  if (stripCount != 1) return "more than one strip";
  // Row size is below 2^50 (32-bit width, 16-bit sample count), so only the product with the height needs care.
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
      r += Get16(p, layout_.bigEndian);
      g += Get16(p + 2, layout_.bigEndian);
      b += Get16(p + 4, layout_.bigEndian);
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
        const int sum = Get16(p, be) + Get16(p + 2, be) + Get16(p + 4, be);
        if (sum / 3.0 <= bright) continue;
        for (int s = 0; s < 3; ++s) {
          const double blended = Get16(ref + 2 * s, be) * t + Get16(p + 2 * s, be) * (1 - t);
          Put16(p + 2 * s, static_cast<uint16_t>(blended), be);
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
  const std::string refusal = ReadLayout(file, &layout);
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
  return Get32(bytes.data() + offset, true);
}

}  // namespace EdgeCleanup
