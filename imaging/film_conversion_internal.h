// The conversion steps in the order the streaming full-roll correction also combines them; private to imaging/.
#pragma once

#include <cstdint>

#include "base/byte_order.h"
#include "imaging/film_conversion.h"

namespace ColorCorrection {

// Converts n pixels of three planes in place: each sample through the density table (when given), then the
// matrix with ClampTo14 per channel (when given), then the integer mean of the three into all three (when asked).
void ConvertPlanes(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n, const uint16_t* densityLut,
                   const ColorMatrix* matrix, bool mean);
// The same for n pixels of an interleaved little-endian row (`channels` samples a pixel, R, G, B first), written
// to three planes.
void ConvertInterleaved(const uint8_t* row, int32_t channels, int64_t n, uint16_t* r, uint16_t* g, uint16_t* b,
                        const uint16_t* densityLut, const ColorMatrix* matrix, bool mean);

}  // namespace ColorCorrection
