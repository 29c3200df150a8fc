/*
 * Gives the colour-negative analyser, and the two black-and-white analysers deriving from it,
 * their film-base steps: calibration, variance floor, trailer search and gap scores. Each method
 * forwards to the shared film-base routine of the same name with the Negative variant, so the film
 * type's behaviour lives there.
 */
#include "frame_detection/color_negative_analyzer.h"

#include "frame_detection/film_base_internal.h"

namespace FrameDetect {

DminCalibration ColorNegativeAnalyzer::CalibrateDmin(const ProfileData& profile) const {
  return FilmBase::Calibrate(profile, FilmBase::Variant::Negative);
}

void ColorNegativeAnalyzer::ComputeVarianceFloor(const ProfileData& profile, DminCalibration& dmin) const {
  FilmBase::ComputeVarianceFloor(profile, dmin, FilmBase::Variant::Negative);
}

int ColorNegativeAnalyzer::FindTrailerStart(const ProfileData& profile, const DminCalibration& dmin) const {
  return FilmBase::FindTrailerStart(profile, dmin, FilmBase::Variant::Negative);
}

std::vector<double> ColorNegativeAnalyzer::ComputeGapScores(const ProfileData& profile, const DminCalibration& dmin,
                                                            int start, int end) const {
  return FilmBase::ComputeGapScores(profile, dmin, start, end, FilmBase::Variant::Negative);
}

}  // namespace FrameDetect
