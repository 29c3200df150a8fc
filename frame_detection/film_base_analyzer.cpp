/*
 * Implements the IFrameAnalyzer film-base operations by forwarding each one to its FilmBase
 * function with a variant. That variant is Reversal when reversal_ is set and Negative otherwise.
 * reversal_ is fixed at construction and is the only field, so each result depends only on the
 * arguments and that flag.
 */
#include "frame_detection/film_base_analyzer.h"

#include "frame_detection/film_base_internal.h"

namespace FrameDetect {
namespace {

FilmBase::Variant VariantOf(bool reversal) {
  return reversal ? FilmBase::Variant::Reversal : FilmBase::Variant::Negative;
}

}  // namespace

DminCalibration FilmBaseAnalyzer::CalibrateDmin(const ProfileData& profile) const {
  return FilmBase::Calibrate(profile, VariantOf(reversal_));
}

void FilmBaseAnalyzer::ComputeVarianceFloor(const ProfileData& profile, DminCalibration& dmin) const {
  FilmBase::ComputeVarianceFloor(profile, dmin, VariantOf(reversal_));
}

int FilmBaseAnalyzer::FindTrailerStart(const ProfileData& profile, const DminCalibration& dmin) const {
  return FilmBase::FindTrailerStart(profile, dmin, VariantOf(reversal_));
}

std::vector<double> FilmBaseAnalyzer::ComputeGapScores(const ProfileData& profile, const DminCalibration& dmin,
                                                       int start, int end) const {
  return FilmBase::ComputeGapScores(profile, dmin, start, end, VariantOf(reversal_));
}

}  // namespace FrameDetect
