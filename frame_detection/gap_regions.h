// The gap regions of the joint optimiser: runs of high gap score between frames, the width of a gap's saturated
// core, and the filter that drops isolated extra gaps that do not fit the strip's pitch.
#pragma once

#include <span>
#include <vector>

#include "frame_detection/frame_pipeline_config.h"
#include "frame_detection/gap_region.h"
#include "frame_detection/log_callback.h"

namespace FrameDetect {
class ProfileData;
}

namespace FrameDetect::JointOptimizer {

// Hysteresis runs of the scores over [from, to) (config's enter and stay thresholds and minimum width), in
// strip order, each with its edges moved to where its ramps cross half its peak.
std::vector<GapRegion> FindGapRegions(std::span<const double> scores, int from, int to,
                                      const FramePipelineConfig& config);

// The regions made whole across the sprocket holes where the profiled rows reach into the perforation: two
// regions no more than a hole apart become one when the break between them looks like the roll's holes over film
// base, and an edge moves across such a hole lying over it. The holes' look is the median of the short breaks'
// low-score columns; with too few of them (rows clear of the perforation) the regions come back unchanged.
std::vector<GapRegion> JoinAcrossHoles(const std::vector<GapRegion>& gaps, std::span<const double> scores,
                                       const ProfileData& profile);

// The median length of the runs of scores at or above threshold within [start, end); 0 when there is none.
int CoreWidth(std::span<const double> scores, int start, int end, double threshold);

// Drops strong gaps that sit between two others much closer than the pitch of the strong gaps' spacings, when
// removing them leaves about one pitch. Weak gaps are never dropped. filterPitch receives that pitch, 0 when
// fewer than three strong gaps or no spacing cluster give one. Returns the gaps in input order.
std::vector<GapRegion> FilterGapsByPitchConsistency(std::span<const GapRegion> gaps, const LogCallback& log,
                                                    const FramePipelineConfig& config, int& filterPitch);

}  // namespace FrameDetect::JointOptimizer
