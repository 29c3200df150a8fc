// Reads a strip once, in chunks, and reduces every column to its mean colour, brightness and texture.
#pragma once

#include "frame_detection/dmin_calibration.h"
#include "frame_detection/profile_data.h"
#include "imaging/strip_source.h"

namespace FrameDetect::ColumnProfile {

// Reads the strip once, kReadColumns at a time, the tiles shared among helper threads (one tile buffer each); the
// caller waits. The top and bottom tenth of the rows (the film edges and their sprocket holes) are left out. With
// verbose, first writes "  Profiling columns a..b" to standard output for every 3000-column chunk that starts at a
// multiple of 10000 (every 30000 columns). Errors of the source pass to the caller.
ProfileData Extract(const IStripSource& source, bool verbose);

// Fills maskDistance: each column's RGB distance from the calibrated film-base colour.
void ComputeMaskDistance(ProfileData& profile, const DminCalibration& dmin);

// Columns per progress chunk.
inline constexpr int kChunkColumns = 3000;
// Columns per tile read: 100 columns of a 2000-pixel roll are 1.2 MB, which stay in a processor's second-level
// cache between the read and the reduction; a 1000-column tile (12 MB) has to come back from memory.
inline constexpr int kReadColumns = 100;
static_assert(kChunkColumns % kReadColumns == 0, "a tile read never crosses a progress chunk");

}  // namespace FrameDetect::ColumnProfile
