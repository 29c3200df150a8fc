// Measures the camera's frame mask on a strip from the gap regions of the joint optimiser: the rigid frame width,
// the gap width and the pitch, and a model of the pitch along the strip. Pure functions; they log through the
// optional callback.
#pragma once

#include <span>

#include "frame_detection/frame_pipeline_config.h"
#include "frame_detection/gap_region.h"
#include "frame_detection/log_callback.h"
#include "frame_detection/mask_width_result.h"
#include "frame_detection/pitch_model.h"

namespace FrameDetect::MaskWidthEstimator {

// The frame width measured directly between neighbouring strong, narrow gaps (at most largestGapWidth columns
// wide): the median of the content widths after dropping outliers. 0 when there are fewer than
// config.MinWidthSamples widths.
int GapBoundaryWidth(std::span<const GapRegion> gaps, int largestGapWidth, const FramePipelineConfig& config,
                     const LogCallback& log);

// The fallback: the pitch from the spacing of neighbouring strong gap centres (reduced to a fundamental between
// 1200 and 5000 columns), the gap from the gap widths, the width as their difference. All zero when there are
// fewer than two gaps or no spacing above 200 columns.
MaskWidthResult EstimateFromSpacing(std::span<const GapRegion> gaps, const LogCallback& log);

// A constant, linear or quadratic pitch model from the spacings of neighbouring strong, narrow gaps; always
// usable (constant 3000 when there is nothing to fit).
PitchModel FitPitchModel(std::span<const GapRegion> gaps, const MaskWidthResult& mask, const LogCallback& log);

// The left edge x within radius of position (and within [lowest, highest]) that best places a window of width
// between a start edge at x and an end edge at x + width: the first x with the highest
// sqrt(max(0, startScores[x]) * max(0, endScores[x + width])). Both arrays hold one score per strip column; pass
// an empty span for an absent one, which makes the result position clamped to [lowest, highest]. Throws
// std::invalid_argument when lowest > highest.
int BestEdgePair(int position, std::span<const double> startScores, std::span<const double> endScores, int width,
                 int radius, int lowest, int highest);

}  // namespace FrameDetect::MaskWidthEstimator
