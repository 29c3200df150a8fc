// The first placement of frames from the strong gaps: an anchor where each strong, narrow gap ends (where the next
// frame begins), evenly spaced frames between neighbouring anchors, and extension beyond the outermost anchors
// until the gap scores say that the film has ended. Every frame has the rigid mask width.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "frame_detection/frame.h"
#include "frame_detection/frame_pipeline_config.h"
#include "frame_detection/gap_region.h"
#include "frame_detection/log_callback.h"
#include "frame_detection/mask_width_result.h"

namespace FrameDetect {

struct Anchor {
  int32_t Position = 0;  // strip column where a frame is expected to begin
  double Score = 0;      // Peak of the gap it came from

  // -1, 0 or 1 as Position is below, equal to or above other's: anchors are ordered by Position.
  int CompareTo(const Anchor& other) const;
};

namespace JointOptimizer {

// Frames of mask.MaskWidth columns at the anchors, between them and beyond them, each inside [0, n); confidence
// 0.5 at an anchor, 0 elsewhere. Empty when there is no anchor or no positive mask width. gapScores holds (at
// least) n scores; throws std::invalid_argument when it holds fewer.
std::vector<Frame> AnchorSolve(std::span<const GapRegion> gaps, const MaskWidthResult& mask,
                               std::span<const double> gapScores, const FramePipelineConfig& config, int n,
                               const LogCallback& log);

// Anchors at the ends of the strong gaps at most max(500, 3 * gapWidth) wide whose centres lie at least
// maskWidth / 4 inside the strip, sorted by Position; of anchors closer than maskWidth the higher-scored stays
// (the earlier on equal scores).
std::vector<Anchor> FindAnchors(std::span<const GapRegion> gaps, int maskWidth, int gapWidth, int n,
                                const FramePipelineConfig& config, const LogCallback& log);

// The columns strictly between anchors a and b (a before b) that divide their span into the nearest whole number
// of pitches (maskWidth + gapWidth, which must be positive).
std::vector<int> SolveSegment(int maskWidth, int gapWidth, const Anchor& a, const Anchor& b);

// Steps of one pitch (maskWidth + gapWidth) from the anchor in direction (-1 leftwards, +1 rightwards) while the
// frame stays inside [0, n) and its mean gap score stays at or below config.ExtendGapThreshold; the columns in
// ascending order. Throws std::invalid_argument when maskWidth or the pitch is not positive.
std::vector<int> ExtendFromAnchor(int direction, int maskWidth, const Anchor& anchor, int gapWidth,
                                  std::span<const double> gapScores, const FramePipelineConfig& config, int n,
                                  const LogCallback& log);

}  // namespace JointOptimizer
}  // namespace FrameDetect
