// Stage 3 of frame detection: from the column profile, its film-base calibration, the per-column gap scores and
// the trailer start, in one pass, the gap regions, the pitch (gap-based, cross-checked by the autocorrelation),
// the mask fingerprint, the pitch model, the edge templates, a first placement of every frame and the camera type.
// Runs on the caller's thread and keeps no state.
#pragma once

#include <span>

#include "frame_detection/dmin_calibration.h"
#include "frame_detection/frame_pipeline_config.h"
#include "frame_detection/log_callback.h"
#include "frame_detection/optimization_result.h"
#include "frame_detection/profile_data.h"
#include "imaging/strip_source.h"

namespace FrameDetect::JointOptimizer {

// gapScores holds one score per profile column (std::invalid_argument otherwise). Pass FramePipelineConfig() for
// the default tuning values and an empty callback for no log. Reads pixels only for the edge templates; errors of
// the source pass to the caller. Nothing else raises on ordinary input: without gaps the result has no gaps, no
// frames, pitch 3000 and camera type Standard.
OptimizationResult JointOptimize(const ProfileData& profile, const DminCalibration& dmin,
                                 std::span<const double> gapScores, int trailerStart, const IStripSource& source,
                                 const FramePipelineConfig& config, const LogCallback& log);

}  // namespace FrameDetect::JointOptimizer
