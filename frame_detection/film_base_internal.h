// The two variants of the film-type analysers (negative film: bright base and gaps; reversal film: dark base and
// gaps) and the film-base measurement they share with the column profilers. Private to frame_detection.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "frame_detection/dmin_calibration.h"
#include "frame_detection/profile_data.h"

namespace FrameDetect::FilmBase {

enum class Variant { Negative, Reversal };

DminCalibration Calibrate(const ProfileData& profile, Variant variant);
void ComputeVarianceFloor(const ProfileData& profile, DminCalibration& dmin, Variant variant);
int FindTrailerStart(const ProfileData& profile, const DminCalibration& dmin, Variant variant);
std::vector<double> ComputeGapScores(const ProfileData& profile, const DminCalibration& dmin, int start, int end,
                                     Variant variant);

// Sets R, G, B to the mean colour of the given columns and the spreads to each channel's population deviation over
// them (one pass; a negative variance counts as 0; at least 1.0). columns must not be empty.
void MeasureBase(const ProfileData& profile, std::span<const size_t> columns, DminCalibration& base);

// Column indices ordered by value, highest first (descending) or lowest first; equal values keep column order
// and NaN goes last.
std::vector<size_t> OrderByValue(std::span<const double> values, std::span<const size_t> columns, bool descending);

}  // namespace FrameDetect::FilmBase
