// The frame detector proper: column profiles, film-base calibration, gap scores, joint optimisation, then the
// topology solver (rigid mask width known) or edge refinement, splitting and trimming, and the post-fixes, with an
// adaptive gap search when the optimiser places nothing. Runs on the caller's thread and keeps no state.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "frame_detection/detection_result.h"
#include "frame_detection/dmin_calibration.h"
#include "frame_detection/frame_pipeline_config.h"
#include "frame_detection/log_callback.h"
#include "frame_detection/optimization_result.h"
#include "frame_detection/profile_data.h"
#include "imaging/strip_source.h"

namespace FrameDetect::FrameDetection {

// The frames of the strip for a FilmColor value (1, 2, 4, 8; others count as colour negative). Lines go to log
// (none when empty); the profile dump goes to dumpPath unless it is empty, and a failing dump is only logged. Every
// other error (reading the strip, a failing stage) passes to the caller. A strip without a usable pitch gives
// empty Frames, absent SubFrames and Pitch 0.
DetectionResult Detect(const IStripSource& source, int filmType, const LogCallback& log, const std::string& dumpPath);

// Stage 3 as Detect calls it; tests replace it to reach the later stages with a chosen optimiser result.
using JointOptimizeFunction =
    std::function<OptimizationResult(const ProfileData& profile, const DminCalibration& dmin,
                                      std::span<const double> gapScores, int trailerStart, const IStripSource& source,
                                      const FramePipelineConfig& config, const LogCallback& log)>;
DetectionResult DetectWith(const IStripSource& source, int filmType, const LogCallback& log,
                           const std::string& dumpPath, const JointOptimizeFunction& optimize);

}  // namespace FrameDetect::FrameDetection
