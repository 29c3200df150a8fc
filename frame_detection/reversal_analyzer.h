// The reversal (slide) film analyser: dark film base and dark inter-frame gaps.
#pragma once

#include "frame_detection/frame_analyzer.h"

namespace FrameDetect {

class ReversalAnalyzer final : public IFrameAnalyzer {
 public:
  DminCalibration CalibrateDmin(const ProfileData& profile) const override;
  void ComputeVarianceFloor(const ProfileData& profile, DminCalibration& dmin) const override;
  int FindTrailerStart(const ProfileData& profile, const DminCalibration& dmin) const override;
  // Smoothed by a moving average of half-width 20 over the whole strip.
  std::vector<double> ComputeGapScores(const ProfileData& profile, const DminCalibration& dmin, int start,
                                       int end) const override;
  FramePipelineConfig Config() const override { return FramePipelineConfig::Reversal(); }
  const char* Name() const override { return "ReversalAnalyzer"; }
};

}  // namespace FrameDetect
