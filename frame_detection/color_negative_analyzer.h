// The negative-film analysers: colour negative, and the two black-and-white films that share its behaviour
// (bright film base, bright inter-frame gaps).
#pragma once

#include "frame_detection/frame_analyzer.h"
#include "frame_detection/pitch_result.h"

namespace FrameDetect {

class ColorNegativeAnalyzer : public IFrameAnalyzer {
 public:
  DminCalibration CalibrateDmin(const ProfileData& profile) const override;
  void ComputeVarianceFloor(const ProfileData& profile, DminCalibration& dmin) const override;
  int FindTrailerStart(const ProfileData& profile, const DminCalibration& dmin) const override;
  std::vector<double> ComputeGapScores(const ProfileData& profile, const DminCalibration& dmin, int start,
                                       int end) const override;
  FramePipelineConfig Config() const override { return FramePipelineConfig(); }
  const char* Name() const override { return "ColorNegativeAnalyzer"; }

  // Frame pitch from the autocorrelation of the brightness over [start, end) and the camera type it implies.
  // Reads nothing but its arguments, so every film type uses it.
  static PitchResult EstimatePitch(const ProfileData& profile, int start, int end);
};

class ClassicBWAnalyzer final : public ColorNegativeAnalyzer {
 public:
  const char* Name() const override { return "ClassicBWAnalyzer"; }
};

class ChromogenicBWAnalyzer final : public ColorNegativeAnalyzer {
 public:
  const char* Name() const override { return "ChromogenicBWAnalyzer"; }
};

}  // namespace FrameDetect
