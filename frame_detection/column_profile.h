// Reads a strip once, in chunks, and reduces every column to its mean colour, brightness and texture.
#pragma once

#include "frame_detection/dmin_calibration.h"
#include "frame_detection/profile_data.h"
#include "frame_detection/strip_source.h"

namespace FrameDetect::ColumnProfile {

// Columns are read 3000 at a time through one reused tile buffer. The top and bottom tenth of the rows (the film
// edges and their sprocket holes) are left out. With verbose, writes "  Profiling columns a..b" to standard
// output every 30000 columns. Errors of the source pass to the caller.
ProfileData Extract(const IStripSource& source, bool verbose);

// Fills maskDistance: each column's RGB distance from the calibrated film-base colour.
void ComputeMaskDistance(ProfileData& profile, const DminCalibration& dmin);

// Columns read per tile.
inline constexpr int kChunkColumns = 3000;

}  // namespace FrameDetect::ColumnProfile
