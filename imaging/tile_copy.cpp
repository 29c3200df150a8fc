/*
 * Checks tile requests and converts 16-bit file samples into a tile of interleaved triples. Each
 * triple is placed at a caller-given stride, so one tile column can hold all its rows before the
 * next column starts. CheckRequest runs before any read. CopyPixels then takes samples 0 to 2 of
 * each chunky pixel, and CopySamples takes one plane's samples, which the caller offsets to the
 * channel slot.
 */
#include "imaging/tile_copy_internal.h"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/byte_order.h"

namespace FrameDetect::TileCopy {

void CheckRequest(int xStart, int count, int limit, const char* bounds, int height, std::span<uint16_t> buffer) {
  // The end is summed in 64 bits, so an xStart near INT_MAX plus a positive count cannot wrap to a
  // small value and pass the limit check.
  const int64_t end = static_cast<int64_t>(xStart) + count;
  if (xStart < 0 || count < 0 || end > limit) {
    throw std::out_of_range("Tile [" + std::to_string(xStart) + ".." + std::to_string(end) + ") out of " + bounds +
                            " [0.." + std::to_string(limit) + ")");
  }
  // For example, 10 columns of a 4000-row strip need 10 x 4000 x 3 = 120000 samples.
  const uint64_t needed = static_cast<uint64_t>(count) * static_cast<uint64_t>(height) * 3u;
  if (buffer.size() < needed) {
    throw std::invalid_argument("Tile buffer too small: " + std::to_string(buffer.size()) + " samples for " +
                                std::to_string(needed));
  }
}

void CopyPixels(const uint8_t* bytes, size_t pixels, int samplesPerPixel, bool bigEndian, uint16_t* out,
                size_t outStride) {
  const size_t step = static_cast<size_t>(samplesPerPixel) * 2;
  constexpr bool kHostLittle = std::endian::native == std::endian::little;
  // With little-endian file and host and a stride of 3, the output is the file's first three
  // samples per pixel in memory order. When the file has exactly three samples, the run is
  // byte-identical to the output and moves in one copy.
  if (!bigEndian && kHostLittle && outStride == 3) {
    if (samplesPerPixel == 3) {
      std::memcpy(out, bytes, pixels * 6);
      return;
    }
    // Eight bytes per pixel move as one: the two extra bytes land on the next pixel's red sample, which the next
    // step overwrites; the last pixel moves its six bytes alone so nothing is written past the run.
    for (size_t i = 0; i + 1 < pixels; ++i) {
      uint64_t pixel;
      std::memcpy(&pixel, bytes + i * step, 8);
      std::memcpy(out + i * 3, &pixel, 8);
    }
    if (pixels > 0) std::memcpy(out + (pixels - 1) * 3, bytes + (pixels - 1) * step, 6);
    return;
  }
  // General path: each sample is converted from the file's byte order, and samples past the third
  // are skipped by the pixel step.
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* pixel = bytes + i * step;
    uint16_t* target = out + i * outStride;
    target[0] = LoadU16(pixel, bigEndian);
    target[1] = LoadU16(pixel + 2, bigEndian);
    target[2] = LoadU16(pixel + 4, bigEndian);
  }
}

void CopySamples(const uint8_t* bytes, size_t count, bool bigEndian, uint16_t* out, size_t outStride) {
  for (size_t i = 0; i < count; ++i) out[i * outStride] = LoadU16(bytes + i * 2, bigEndian);
}

}  // namespace FrameDetect::TileCopy
