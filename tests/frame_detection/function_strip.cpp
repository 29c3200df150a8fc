/*
 * Computes each requested tile's samples from the strip's function and records every requested
 * column range under a lock.
 */
#include "tests/frame_detection/function_strip.h"

#include <stdexcept>

namespace FrameDetectTest {

void FunctionStrip::ReadTile(int xStart, int count, std::span<uint16_t> buffer) const {
  if (xStart < 0 || count < 0 || xStart + count > width_) throw std::out_of_range("tile outside the test strip");
  {
    const std::lock_guard<std::mutex> hold(tilesLock);
    tiles.emplace_back(xStart, count);
  }
  for (int j = 0; j < count; ++j) {
    for (int r = 0; r < height_; ++r) {
      // Each column's rows follow one another with three channels per row, so column j starts at j
      // * height * 3.
      for (int c = 0; c < 3; ++c) buffer[(static_cast<size_t>(j) * height_ + r) * 3 + c] = sample_(xStart + j, r, c);
    }
  }
}

}  // namespace FrameDetectTest
