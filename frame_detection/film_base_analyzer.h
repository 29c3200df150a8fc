// The shared body of the film-type analysers: negative film (bright base and gaps) or reversal film (dark base and
// gaps). The concrete analysers choose the variant, the tuning values and their name.
#pragma once

#include "frame_detection/frame_analyzer.h"

namespace FrameDetect {

class FilmBaseAnalyzer : public IFrameAnalyzer {
 public:
  DminCalibration CalibrateDmin(const ProfileData& profile) const override;
  void ComputeVarianceFloor(const ProfileData& profile, DminCalibration& dmin) const override;
  int FindTrailerStart(const ProfileData& profile, const DminCalibration& dmin) const override;
  // Reversal scores are smoothed by a moving average of half-width 20 over the whole strip.
  std::vector<double> ComputeGapScores(const ProfileData& profile, const DminCalibration& dmin, int start,
                                       int end) const override;

 protected:
  explicit FilmBaseAnalyzer(bool reversal) : reversal_(reversal) {}

 private:
  bool reversal_;
};

}  // namespace FrameDetect
