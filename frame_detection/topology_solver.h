// Stage 4 of the rigid path: keeps the number, order and width of the frames the joint optimiser placed and moves
// every frame's left edge to the column that makes the whole sequence most plausible (film-base-like gaps that do
// not overlap, spacing close to the pitch, edges that match the strip's edge templates), in one Viterbi pass over
// candidate columns near each frame. Stateless; runs on the caller's thread, which waits while helper threads
// correlate the edge templates.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "frame_detection/dmin_calibration.h"
#include "frame_detection/frame.h"
#include "frame_detection/gap_region.h"
#include "frame_detection/log_callback.h"
#include "frame_detection/profile_data.h"
#include "frame_detection/template_2d.h"
#include "imaging/strip_source.h"

namespace FrameDetect::TopologySolver {

// Everything a transition between two neighbouring frames is judged on.
struct TransitionContext {
  std::span<const double> brightnessPrefix;  // Dsp::PrefixSum of meanBrightness
  std::span<const double> variancePrefix;    // Dsp::PrefixSum of localVariance
  int maskWidth = 0;
  int pitch = 0;
  double base = 0;      // film-base brightness
  double varFloor = 0;  // film-base local variance
  int stripLength = 0;
};

struct ViterbiResult {
  double Cost = 0;
  std::vector<int> Columns;  // the chosen left edge of every frame
};

// New frames of width maskWidth with the input's indices and confidences; the input frames when maskWidth <= 0, an
// empty array for no frames. The gap regions are not used. The two templates are used only when both are present.
// Errors of the source pass to the caller.
std::vector<Frame> Solve(std::span<const Frame> frames, std::span<const GapRegion> gaps, int maskWidth,
                         const ProfileData& profile, const DminCalibration& dmin, const IStripSource& source,
                         const std::optional<Template2D>& endTemplate, const std::optional<Template2D>& startTemplate,
                         const LogCallback& log);

// The median spacing of neighbouring left edges; twice the width of a single frame; 3000 without frames.
int MedianLeftSpacing(std::span<const Frame> frames);
// Cost of a frame at column current following a frame at column previous: 1e9 when they overlap.
double TransitionCost(int previous, int current, const TransitionContext& context);
// -100 times the candidate's template score; 0 without scores.
double EmissionCost(size_t candidate, std::span<const double> scores);
// candidates[i] lists frame i's columns; scores, when not empty, holds one score list per frame, parallel to the
// candidates. Every frame must have at least one candidate. Of candidates with equal cost the one at preferred[i]
// (the frame's own column, when preferred is not empty) wins, else the first.
ViterbiResult Viterbi(const std::vector<std::vector<int>>& candidates, const std::vector<std::vector<double>>& scores,
                      const TransitionContext& context, const std::vector<int>& preferred = {});

}  // namespace FrameDetect::TopologySolver
