// Zero-bordered copies of a layer's input for the 3x3 kernels, which keep border tests out of their inner loops.
// Included only by sources compiled once per instruction-set path. The copy never overlaps the input: it is made
// in full before the kernel writes anything else, which is what lets the depthwise kernels overwrite their input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "orientation/kernels/simd.h"

namespace ORIENT_ISA_NS {
namespace {

// Channel-quad tensor of quads x size x size pixels to quads x padded x padded, input pixel (r, c) at padded
// (r + 1, c + 1). padded = size + 2 borders every side; size + 1 only the top and left (stride 2 never reads past
// the last row or column).
inline void PadQuads(const float* input, float* out, int32_t quads, int32_t size, int32_t padded) {
  const size_t rowFloats = size_t(padded) * 4;
  const size_t rightBorder = size_t(padded - size - 1) * 4;
  for (int32_t q = 0; q < quads; ++q) {
    float* dst = out + size_t(q) * size_t(padded) * rowFloats;
    const float* src = input + size_t(q) * size_t(size) * size_t(size) * 4;
    std::memset(dst, 0, rowFloats * sizeof(float));
    for (int32_t r = 0; r < size; ++r) {
      float* row = dst + size_t(r + 1) * rowFloats;
      std::memset(row, 0, 4 * sizeof(float));
      std::memcpy(row + 4, src + size_t(r) * size_t(size) * 4, size_t(size) * 4 * sizeof(float));
      std::memset(row + 4 + size_t(size) * 4, 0, rightBorder * sizeof(float));
    }
    if (padded == size + 2) std::memset(dst + size_t(size + 1) * rowFloats, 0, rowFloats * sizeof(float));
  }
}

// The stem's interleaved three-channel image of size x size to (size + 1) x (size + 1), one zero row on top and
// one zero column on the left.
inline void PadInterleaved(const float* input, float* out, int32_t size) {
  const size_t rowFloats = size_t(size + 1) * 3;
  std::memset(out, 0, rowFloats * sizeof(float));
  for (int32_t r = 0; r < size; ++r) {
    float* row = out + size_t(r + 1) * rowFloats;
    std::memset(row, 0, 3 * sizeof(float));
    std::memcpy(row + 3, input + size_t(r) * size_t(size) * 3, size_t(size) * 3 * sizeof(float));
  }
}

}  // namespace
}  // namespace ORIENT_ISA_NS
