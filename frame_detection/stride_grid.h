// Imposes one rigid stride on the whole strip: a grid of the model pitch laid from a reference frame near the
// middle, each slot one stride from the slot before it and snapped onto an anchored frame where one is close, with
// snaps undone where they would make two anchored frames overlap, slots moved into the strip or dropped, and large
// holes filled with interpolated frames.
#pragma once

#include <span>
#include <vector>

#include "frame_detection/frame.h"
#include "frame_detection/log_callback.h"
#include "frame_detection/mask_width_result.h"
#include "frame_detection/pitch_model.h"

namespace FrameDetect::JointOptimizer {

// Frames of mask.MaskWidth columns inside a strip of n columns: grid slots snapped to an anchored frame
// ("hydrated") keep its confidence (0.5 when it has none), the others have confidence 0. The input frames come back unchanged
// when there are none or the mask width is not positive. Throws std::invalid_argument when the grid pitch (the
// constant model's value, else mask.Pitch) is not positive.
// With gap scores (one per strip column), unanchored slots at either end whose frame window scores as film base on
// average (above leaderThreshold) are dropped: leader and trailer.
std::vector<Frame> StrideGrid(std::span<const Frame> frames, int n, const PitchModel& model,
                              const MaskWidthResult& mask, const LogCallback& log,
                              std::span<const double> gapScores = {}, double leaderThreshold = 0.7);

}  // namespace FrameDetect::JointOptimizer
