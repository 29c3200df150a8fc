#include "imaging/scan_order_strip_source.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "base/file.h"
#include "imaging/tile_copy_internal.h"

namespace FrameDetect {
namespace {

// Consecutive file rows are read in pieces of about this size: small enough that a piece still sits in the
// processor's cache when its samples are converted into the tile.
constexpr uint64_t kReadPieceBytes = 1u << 20;

}  // namespace

void ScanOrderStripSource::ReadTile(int xStart, int count, std::span<uint16_t> buffer) const {
  TileCopy::CheckRequest(xStart, count, ImageLength, "range", Height(), buffer);
  if (count == 0) return;
  const File file = File::Open(Path, FileOpenMode::OpenRead);
  const uint64_t width = static_cast<uint64_t>(ImageWidth);
  const uint64_t base = static_cast<uint64_t>(DataOffset);
  // A file row is a whole strip column, so the tile layout is the file's row order: tile column j starts at
  // sample j * ImageWidth * 3.
  const size_t columnSamples = static_cast<size_t>(width) * 3;

  if (PlanarConfiguration == 1) {
    const uint64_t rowBytes = width * static_cast<uint64_t>(SamplesPerPixel) * 2;
    const int rowsPerPiece = static_cast<int>(std::clamp<uint64_t>(kReadPieceBytes / rowBytes, 1, count));
    const bool direct = !BigEndian && SamplesPerPixel == 3 && std::endian::native == std::endian::little;
    std::vector<uint8_t> piece(direct ? 0 : static_cast<size_t>(rowsPerPiece * rowBytes));
    for (int j = 0; j < count; j += rowsPerPiece) {
      const int rows = std::min(rowsPerPiece, count - j);
      const uint64_t offset = base + static_cast<uint64_t>(xStart + static_cast<int64_t>(j)) * rowBytes;
      uint16_t* target = buffer.data() + static_cast<size_t>(j) * columnSamples;
      if (direct) {
        // Little-endian RGB rows already have the tile's layout.
        file.ReadAt(offset, target, static_cast<size_t>(rows * rowBytes));
        continue;
      }
      file.ReadAt(offset, piece.data(), static_cast<size_t>(rows * rowBytes));
      TileCopy::CopyPixels(piece.data(), static_cast<size_t>(rows) * width, SamplesPerPixel, BigEndian, target, 3);
    }
    return;
  }
  // Separate planes: the tile's rows are one contiguous run in each plane.
  const uint64_t planeBytes = width * static_cast<uint64_t>(ImageLength) * 2;
  const uint64_t rowBytes = width * 2;
  const int rowsPerPiece = static_cast<int>(std::clamp<uint64_t>(kReadPieceBytes / rowBytes, 1, count));
  std::vector<uint8_t> piece(static_cast<size_t>(rowsPerPiece * rowBytes));
  for (int c = 0; c < 3; ++c) {
    for (int j = 0; j < count; j += rowsPerPiece) {
      const int rows = std::min(rowsPerPiece, count - j);
      file.ReadAt(base + static_cast<uint64_t>(c) * planeBytes +
                       static_cast<uint64_t>(xStart + static_cast<int64_t>(j)) * rowBytes,
                   piece.data(), static_cast<size_t>(rows * rowBytes));
      TileCopy::CopySamples(piece.data(), static_cast<size_t>(rows) * width, BigEndian,
                            buffer.data() + static_cast<size_t>(j) * columnSamples + c, 3);
    }
  }
}

}  // namespace FrameDetect
