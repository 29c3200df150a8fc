// The frame detector's view of a scanned film strip: a sequence of columns along the film, each as tall as the
// film is wide. Implementations read a saved full roll from disk tile by tile; the whole scan is never in memory.
#pragma once

#include <cstdint>
#include <span>

namespace FrameDetect {

class IStripSource {
 public:
  virtual ~IStripSource() = default;

  // Number of strip columns (length along the film).
  virtual int Width() const = 0;
  // Rows per column (across the film).
  virtual int Height() const = 0;
  // Fills buffer with columns xStart .. xStart + count - 1, column-major with interleaved R, G, B in host order:
  // the sample of tile column j, row r, channel c sits at (j * Height() + r) * 3 + c. Throws std::out_of_range
  // ("Tile [" ...) when the columns leave the strip and std::invalid_argument when the buffer holds fewer than
  // count * Height() * 3 samples. A failed read may leave the buffer partly written.
  virtual void ReadTile(int xStart, int count, std::span<uint16_t> buffer) const = 0;
};

}  // namespace FrameDetect
