// The band reduction shared by the edge templates and the template scorer. Private to frame_detection.
#pragma once

#include <cstdint>

namespace FrameDetect::BandMeansInternal {

// For tile columns firstColumn .. firstColumn + columnCount - 1 of a tile in the strip source's layout and for
// bands b = 0 .. bands - 1: the channel means over the rows [top + b * bandHeight, min(top + (b + 1) * bandHeight,
// rowLimit)), summed in row order; 0 for a band without rows. out receives columnCount * bands * 3 values in the
// layout of Template2D::Values. The caller has checked that the tile holds those columns.
void Compute(const uint16_t* tile, int height, int top, int bandHeight, int bands, int rowLimit, int columnCount,
             int firstColumn, double* out);

}  // namespace FrameDetect::BandMeansInternal
