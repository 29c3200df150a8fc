/*
 * Each of the four analyser steps forwards to the shared FilmBase routine with the Reversal
 * variant. ComputeVarianceFloor is the one step that takes the calibration by non-const reference,
 * so its routine can update it.
 */
#include "frame_detection/reversal_analyzer.h"

#include "frame_detection/film_base_internal.h"

namespace FrameDetect {

DminCalibration ReversalAnalyzer::CalibrateDmin(const ProfileData& profile) const {
  return FilmBase::Calibrate(profile, FilmBase::Variant::Reversal);
}

void ReversalAnalyzer::ComputeVarianceFloor(const ProfileData& profile, DminCalibration& dmin) const {
  FilmBase::ComputeVarianceFloor(profile, dmin, FilmBase::Variant::Reversal);
}

int ReversalAnalyzer::FindTrailerStart(const ProfileData& profile, const DminCalibration& dmin) const {
  return FilmBase::FindTrailerStart(profile, dmin, FilmBase::Variant::Reversal);
}

std::vector<double> ReversalAnalyzer::ComputeGapScores(const ProfileData& profile, const DminCalibration& dmin,
                                                       int start, int end) const {
  return FilmBase::ComputeGapScores(profile, dmin, start, end, FilmBase::Variant::Reversal);
}

}  // namespace FrameDetect
