#include "imaging/halved_strip_source.h"

#include <algorithm>
#include <vector>

#include "imaging/tile_copy_internal.h"

namespace FrameDetect {
namespace {

// Columns sampled to tell a doubled recording: enough to pass over a stretch of air or a blank frame.
constexpr int kSampledColumns = 16;
// Halved columns made per read of the doubled strip: bounds the read buffer (about 3 MB at 4000 rows).
constexpr int kBlockColumns = 64;

bool Pixel2pEquals2pPlus1(const uint16_t* column, int pixels) {
  for (int p = 0; p + 1 < pixels; p += 2) {
    const uint16_t* a = column + static_cast<size_t>(p) * 3;
    if (a[0] != a[3] || a[1] != a[4] || a[2] != a[5]) return false;
  }
  return true;
}

bool AllPixelsAlike(const uint16_t* column, int pixels) {
  for (int p = 1; p < pixels; ++p) {
    const uint16_t* a = column + static_cast<size_t>(p) * 3;
    if (a[0] != column[0] || a[1] != column[1] || a[2] != column[2]) return false;
  }
  return true;
}

}  // namespace

bool IsDoubledStrip(const IStripSource& source) {
  const int width = source.Width();
  const int height = source.Height();
  if (width < 1 || height < 2 || height % 2 != 0) return false;
  std::vector<uint16_t> column(static_cast<size_t>(height) * 3);
  const int samples = std::min(width, kSampledColumns);
  bool varied = false;
  for (int i = 0; i < samples; ++i) {
    // Spread over the whole strip, the first and the last column included.
    const int x = samples == 1 ? 0 : static_cast<int>(int64_t{i} * (width - 1) / (samples - 1));
    source.ReadTile(x, 1, column);
    if (!Pixel2pEquals2pPlus1(column.data(), height)) return false;
    varied = varied || !AllPixelsAlike(column.data(), height);
  }
  // A strip of one value everywhere (a test pattern, a blank) says nothing about how it was recorded.
  return varied;
}

int32_t StripScale(const IStripSource& source) { return IsDoubledStrip(source) ? 2 : 1; }

void HalvedStripSource::ReadTile(int xStart, int count, std::span<uint16_t> buffer) const {
  const int height = Height();
  TileCopy::CheckRequest(xStart, count, Width(), "strip", height, buffer);
  const int doubledHeight = doubled_.Height();
  const size_t doubledColumn = static_cast<size_t>(doubledHeight) * 3;
  std::vector<uint16_t> block(static_cast<size_t>(std::min(count, kBlockColumns)) * 2 * doubledColumn);
  for (int j0 = 0; j0 < count; j0 += kBlockColumns) {
    const int columns = std::min(kBlockColumns, count - j0);
    doubled_.ReadTile(2 * (xStart + j0), 2 * columns,
                      std::span<uint16_t>(block.data(), static_cast<size_t>(columns) * 2 * doubledColumn));
    for (int j = 0; j < columns; ++j) {
      const uint16_t* first = block.data() + static_cast<size_t>(2 * j) * doubledColumn;
      const uint16_t* second = first + doubledColumn;
      uint16_t* out = buffer.data() + static_cast<size_t>(j0 + j) * height * 3;
      for (int r = 0; r < height; ++r) {
        const size_t at = static_cast<size_t>(2 * r) * 3;
        for (int c = 0; c < 3; ++c) {
          // The rounded mean, as the normal output of a readout is made from its two lines.
          out[r * 3 + c] = static_cast<uint16_t>((first[at + c] + second[at + c] + 1) >> 1);
        }
      }
    }
  }
}

}  // namespace FrameDetect
