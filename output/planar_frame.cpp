#include "output/planar_frame.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

size_t FrameSamples(int32_t width, int32_t height) {
  if (width < 0 || height < 0) throw std::length_error("Frame size is negative");
  const uint64_t samples = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 3;
  if (samples > std::numeric_limits<size_t>::max() / sizeof(uint16_t)) {
    throw std::length_error("Frame too large for memory: " + std::to_string(width) + "x" + std::to_string(height));
  }
  return static_cast<size_t>(samples);
}

}  // namespace

size_t GrownBlockSize(size_t held, size_t needed) {
  return held == 0 ? needed : std::max(needed, held + held / 8);
}

PlanarFrame PlanarFrame::Allocate(int32_t width, int32_t height) {
  PlanarFrame frame;
  frame.Reshape(width, height);
  return frame;
}

void PlanarFrame::Reshape(int32_t newWidth, int32_t newHeight) {
  const size_t needed = FrameSamples(newWidth, newHeight);
  if (samples == nullptr || capacity < needed) {
    const size_t grown = GrownBlockSize(samples == nullptr ? 0 : capacity, needed);
    // Freed before the larger block is taken: the two never hold memory together.
    samples.reset();
    capacity = 0;
    samples = std::make_unique_for_overwrite<uint16_t[]>(grown);
    capacity = grown;
  }
  width = newWidth;
  height = newHeight;
}

FrameWindow FrameWindow::Whole(const PlanarFrame& frame) {
  return FrameWindow{frame.data(), 0, frame.width, frame.height, frame.width, frame.PlaneSize()};
}

FrameWindow CompactWindowPlanes(const FrameWindow& window) {
  FrameWindow compact = window;
  compact.planeSize = window.stride * window.height;
  if (compact.planeSize == window.planeSize || window.width <= 0 || window.height <= 0) return compact;
  // Only the window's own span moves: its last row ends `width` samples after that row's start, so no plane is
  // read past its end. G moves first; B's new place starts at or after G's new end (stride >= width).
  const size_t span = static_cast<size_t>((window.height - 1) * window.stride + window.width);
  for (int p = 1; p < 3; ++p) {
    std::memmove(compact.Plane(p), window.Plane(p), span * sizeof(uint16_t));
  }
  return compact;
}
