// The fallback when the joint optimiser places no frame but has found gaps: further inter-frame gaps from
// brightness alone (runs much brighter than the strip's typical column that stand out against both sides), and
// frames cut between all the gaps. Frames found this way carry no pitch and no mask width.
#pragma once

#include <span>
#include <vector>

#include "frame_detection/frame.h"
#include "frame_detection/gap_region.h"
#include "frame_detection/log_callback.h"

namespace FrameDetect::FrameDetection {

// New gaps in column order, none within 50 columns of a known gap; empty when nothing is found. brightness holds
// at least n values.
std::vector<GapRegion> AdaptiveGapSearch(std::span<const double> brightness, int n,
                                         std::span<const GapRegion> knownGaps, const LogCallback& log);

// The frames between the known and the new gaps (sorted together by centre, known first on equal centres) over a
// strip of n columns: every stretch of at least 500 columns between two gaps, before the first and after the last.
std::vector<Frame> FramesBetweenGaps(std::span<const GapRegion> knownGaps, std::span<const GapRegion> newGaps, int n,
                                     const LogCallback& log);

}  // namespace FrameDetect::FrameDetection
