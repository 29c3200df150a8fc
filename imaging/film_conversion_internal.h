// The conversion steps in the order the streaming full-roll correction also combines them; private to imaging/.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "imaging/film_conversion.h"

namespace ColorCorrection {

// A little-endian 16-bit sample of a file row: one load on little-endian hosts.
inline uint16_t LoadLE16(const uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// The same, stored.
inline void StoreLE16(uint8_t* bytes, uint16_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes, &value, sizeof value);
    return;
  }
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

// Converts n pixels of three planes in place: each sample through the density table (when given), then the
// matrix with ClampTo14 per channel (when given), then the integer mean of the three into all three (when asked).
void ConvertPlanes(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n, const uint16_t* densityLut,
                   const ColorMatrix* matrix, bool mean);
// The same for n pixels of an interleaved little-endian row (`channels` samples a pixel, R, G, B first), written
// to three planes.
void ConvertInterleaved(const uint8_t* row, int32_t channels, int64_t n, uint16_t* r, uint16_t* g, uint16_t* b,
                        const uint16_t* densityLut, const ColorMatrix* matrix, bool mean);

}  // namespace ColorCorrection
