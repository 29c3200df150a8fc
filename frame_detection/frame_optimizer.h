// Two steps after the first placement of frames: moving each edge onto the nearest strong brightness step (the
// path without a rigid mask width), and cutting frames that span more than two pitches into single frames (both
// paths; in the rigid case every frame also becomes exactly one mask width wide). Both build new frames and number
// them by position.
#pragma once

#include <span>
#include <vector>

#include "frame_detection/frame.h"
#include "frame_detection/log_callback.h"
#include "frame_detection/profile_data.h"

namespace FrameDetect::FrameOptimizer {

// Each edge moves to the strongest brightness step within searchRadius when that step is clearly stronger than
// the one at the edge; neighbours are kept at least 5 columns apart.
std::vector<Frame> RefineEdges(std::span<const Frame> frames, const ProfileData& profile, int searchRadius);

// Frames wider than two pitches become round(width / pitch) frames; with maskWidth > 0 every frame becomes
// maskWidth wide. The input comes back unchanged for no frames or a pitch below 100.
std::vector<Frame> SplitWideFrames(std::span<const Frame> frames, const ProfileData& profile, int pitch, int maskWidth,
                                   const LogCallback& log);

// The edge search of RefineEdges near position on the gradient.
int NearestStrongEdge(std::span<const double> gradient, int position, int radius);

}  // namespace FrameDetect::FrameOptimizer
