// Stage 5: turns the detected frames into the sub-frames the save pipeline cuts out, each of the target width (the
// rigid mask width when known, else the pitch): narrow neighbours are merged first, over-wide frames split, the
// rest cropped or re-centred.
#pragma once

#include <span>
#include <vector>

#include "frame_detection/frame.h"
#include "frame_detection/log_callback.h"

namespace FrameDetect::FrameTrimmer {

// Sub-frames of width maskWidth (rigid, maskWidth > 0) or pitch; each carries the index of its frame in the merged
// list. pitch must be positive.
std::vector<SubFrame> TrimToMaskWidth(std::span<const Frame> frames, int pitch, int maskWidth, const LogCallback& log);

// Runs of narrow frames (below 0.98 of the target width), and in the non-rigid case of frames joined by edges of
// confidence below 0.01, become one frame each.
std::vector<Frame> MergeFrames(std::span<const Frame> frames, int targetWidth, bool rigid, const LogCallback& log);

// The round(width / pitch) (at least 2) pieces of one over-wide frame, in order; in the rigid case fewer when that
// many do not fit.
std::vector<SubFrame> SplitRigid(const Frame& frame, int index, int targetWidth, int pitch, bool rigid,
                                 const LogCallback& log);

}  // namespace FrameDetect::FrameTrimmer
