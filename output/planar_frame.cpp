#include "output/planar_frame.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

PlanarFrame PlanarFrame::Allocate(int32_t width, int32_t height) {
  if (width < 0 || height < 0) throw std::length_error("Frame size is negative");
  const uint64_t samples = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 3;
  if (samples > std::numeric_limits<size_t>::max() / sizeof(uint16_t)) {
    throw std::length_error("Frame too large for memory: " + std::to_string(width) + "x" + std::to_string(height));
  }
  PlanarFrame frame;
  frame.samples = std::make_unique_for_overwrite<uint16_t[]>(static_cast<size_t>(samples));
  frame.width = width;
  frame.height = height;
  return frame;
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
