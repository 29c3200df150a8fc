// The save pipeline's frame buffers: R, G, B planes of 16-bit samples one after another, each `height` rows of
// `width` samples, at the start of a raw block freed with its owner. A window is the part of such a buffer that
// is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct PlanarFrame {
  std::unique_ptr<uint16_t[]> samples;  // uninitialised when allocated
  int32_t width = 0;
  int32_t height = 0;
  size_t capacity = 0;  // samples in the block, at least 3 x width x height; meaningless without a block

  // Throws std::length_error for sizes that do not fit the address space, std::bad_alloc when memory is short.
  static PlanarFrame Allocate(int32_t width, int32_t height);
  // Makes this frame width x height in the block it has when that holds enough samples (whatever they were),
  // otherwise in a new block of GrownBlockSize samples that replaces it (the old one freed first). Throws as
  // Allocate does.
  void Reshape(int32_t width, int32_t height);
  int64_t PlaneSize() const { return int64_t{width} * height; }
  uint16_t* data() const { return samples.get(); }
  explicit operator bool() const { return samples != nullptr; }
};

// The items a reused block grows to for `needed` when it holds `held` (0: no block yet): at least an eighth more
// than it held, so that a roll's frames, often a few columns wider one after another, do not each take a new block.
size_t GrownBlockSize(size_t held, size_t needed);

// Window sample (x, y) of plane p lies at base[p * planeSize + origin + y * stride + x].
struct FrameWindow {
  uint16_t* base = nullptr;
  int64_t origin = 0;
  int32_t width = 0;
  int32_t height = 0;
  int64_t stride = 0;
  int64_t planeSize = 0;

  uint16_t* Plane(int p) const { return base + p * planeSize + origin; }
  // The whole buffer as a window.
  static FrameWindow Whole(const PlanarFrame& frame);
};

// The TIFF and JPEG writers find plane p at p * stride * (window height) after the window's first sample. When
// the window is shorter than its buffer, moves its G and B rows down in place to that spacing (the R plane is
// already there) and returns the window with planeSize = stride * height. The buffer's other samples are lost.
FrameWindow CompactWindowPlanes(const FrameWindow& window);
