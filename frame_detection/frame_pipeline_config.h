// Tuning values of the joint optimiser, supplied by the film-type analyser.
#pragma once

namespace FrameDetect {

struct FramePipelineConfig {
  double GapEnterThreshold = 0.8;     // gap score at which a gap run starts
  double GapStayThreshold = 0.5;      // gap score a run must keep to continue
  double ExtendGapThreshold = 0.7;    // mean gap score that stops extending a frame sequence
  double StrongGapThreshold = 0.5;    // minimum gap peak for the pitch filter, optimiser and mask width
  double TemplateGapThreshold = 0.9;  // confidence a gap needs to feed the edge templates
  int MinGapWidth = 8;                // minimum length in columns of a gap run
  int MinTemplateGaps = 3;            // confident gaps needed to build edge templates
  int MinWidthSamples = 3;            // content-width samples needed for the gap-boundary mask width

  // Reversal film: dark gaps score lower, so runs start and continue at lower scores.
  static FramePipelineConfig Reversal();
};

}  // namespace FrameDetect
