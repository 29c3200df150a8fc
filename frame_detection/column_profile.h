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
// Columns per tile read: a 3000-column tile of a 2000-pixel roll is 36 MB, which falls out of the processor's
// caches (and, for rolls stored along the film, its address translation) between the read and the reduction.
inline constexpr int kReadColumns = 1000;
static_assert(kChunkColumns % kReadColumns == 0, "a tile read never crosses a progress chunk");

}  // namespace FrameDetect::ColumnProfile
