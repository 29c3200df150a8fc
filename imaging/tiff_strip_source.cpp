#include "imaging/tiff_strip_source.h"

#include <vector>

#include "base/file.h"
#include "imaging/tile_copy_internal.h"

namespace FrameDetect {

void TiffStripSource::ReadTile(int xStart, int count, std::span<uint16_t> buffer) const {
  TileCopy::CheckRequest(xStart, count, Width(), "strip", Height(), buffer);
  if (count == 0) return;
  const File file = File::Open(Path, FileOpenMode::OpenRead);
  const uint64_t width = static_cast<uint64_t>(ImageWidth);
  const size_t columnStride = static_cast<size_t>(ImageLength) * 3;  // tile samples from one column to the next
  const uint64_t base = static_cast<uint64_t>(DataOffset);

  if (PlanarConfiguration == 1) {
    // One contiguous run of count pixels per file row, spread across the tile's columns.
    const uint64_t pixelBytes = static_cast<uint64_t>(SamplesPerPixel) * 2;
    std::vector<uint8_t> run(static_cast<size_t>(count * pixelBytes));
    for (int r = 0; r < ImageLength; ++r) {
      file.ReadAt(base + (static_cast<uint64_t>(r) * width + static_cast<uint64_t>(xStart)) * pixelBytes, run.data(),
                   run.size());
      TileCopy::CopyPixels(run.data(), static_cast<size_t>(count), SamplesPerPixel, BigEndian,
                           buffer.data() + static_cast<size_t>(r) * 3, columnStride);
    }
    return;
  }
  // Separate planes: red, green and blue one after another; each row's run of the tile is contiguous in a plane.
  const uint64_t planeBytes = width * static_cast<uint64_t>(ImageLength) * 2;
  std::vector<uint8_t> run(static_cast<size_t>(count) * 2);
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < ImageLength; ++r) {
      file.ReadAt(base + static_cast<uint64_t>(c) * planeBytes +
                       (static_cast<uint64_t>(r) * width + static_cast<uint64_t>(xStart)) * 2,
                   run.data(), run.size());
      TileCopy::CopySamples(run.data(), static_cast<size_t>(count), BigEndian,
                            buffer.data() + static_cast<size_t>(r) * 3 + c, columnStride);
    }
  }
}

}  // namespace FrameDetect
