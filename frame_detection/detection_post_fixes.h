// Local corrections after the frames are placed: two on the frames of the rigid path before splitting (edges
// pulled onto nearby gap edges, an over-wide first or last frame shortened), and the sub-frame rules after
// trimming (sub-snap to gaps, overlap resolution, width-outlier passes, clamps of the first and last sub-frame
// against the film base at the strip's ends). Log lines go to the callback; nothing is logged without one.
#pragma once

#include <span>
#include <vector>

#include "frame_detection/dmin_calibration.h"
#include "frame_detection/frame.h"
#include "frame_detection/gap_region.h"
#include "frame_detection/log_callback.h"

namespace FrameDetect::FrameDetection {

// Moves an edge onto the end (left edge) or start (right edge) of the nearest gap when that is 1 to tolerance
// columns away. A frame lying wholly in a gap region that has room for no second frame is centred in it instead.
// The callback receives lines without the detector's prefix.
void GapSnap(std::vector<Frame>& frames, std::span<const GapRegion> gaps, int tolerance, const LogCallback& log);
// Shortens the first and last frame to the median width of the others when wider; needs at least 3 frames.
void EdgeClamp(std::vector<Frame>& frames, const LogCallback& log);

// What the sub-frame rules read besides the sub-frames. Their log lines carry the detector's prefix themselves.
struct SubFrameFixInput {
  std::span<const GapRegion> gaps;
  std::span<const double> brightness;  // the profile's mean brightness, one value per strip column
  DminCalibration dmin;
  int maskGap = 0;  // width of the inter-frame gap in columns
  LogCallback log;
  std::span<const double> texture;    // the profile's local variance, one value per strip column
  std::span<const double> gapScores;  // the analyser's gap scores, one per strip column
  double gapThreshold = 0.5;          // the gap score a gap's columns keep (the analyser's stay threshold)
};

// The sub-frame rules in their order; they run only with at least 2 sub-frames and at least one gap.
void FixSubFrames(std::vector<SubFrame>& subs, const SubFrameFixInput& input);

// The single rules, in the order FixSubFrames applies them.
void SubSnap(std::vector<SubFrame>& subs, const SubFrameFixInput& input);
void ResolveOverlaps(std::vector<SubFrame>& subs, const SubFrameFixInput& input);
void WidthOutlierPasses(std::vector<SubFrame>& subs, const SubFrameFixInput& input);
void ClampEnds(std::vector<SubFrame>& subs, const SubFrameFixInput& input);

// The width the end clamps aim at, from the interior median: 3001..3063 -> 3000, 1501..1520 -> 1500, any other
// odd width one less.
int PostTrimTarget(int interiorMedian);

}  // namespace FrameDetect::FrameDetection
