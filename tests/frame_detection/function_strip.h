// An in-memory strip for the detector's unit tests: samples from a function, computed when a tile is read.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "imaging/strip_source.h"

namespace FrameDetectTest {

// A strip whose samples come from a function of (column, row, channel); counts the tiles read.
class FunctionStrip final : public FrameDetect::IStripSource {
 public:
  using Sample = std::function<uint16_t(int column, int row, int channel)>;
  FunctionStrip(int width, int height, Sample sample) : width_(width), height_(height), sample_(std::move(sample)) {}

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void ReadTile(int xStart, int count, std::span<uint16_t> buffer) const override;

  // (xStart, count) of every ReadTile call, in the order they arrived (readers on several threads take the lock).
  mutable std::vector<std::pair<int, int>> tiles;
  mutable std::mutex tilesLock;

 private:
  int width_;
  int height_;
  Sample sample_;
};

}  // namespace FrameDetectTest
