/*
 * Creates the column profiler for a film type and gives the profilers their second film-base
 * calibration. Both recalibrations start from a copy of the old calibration and measure the base
 * again on the highest-scoring gap columns, through the shared film-base ordering and measurement.
 * They differ only in what they accept: the colour-negative profiler, which both black-and-white
 * profilers inherit, takes only a darker base. The reversal profiler takes a change of at least 2
 * % of the old mean level in either direction.
 */
#include "frame_detection/column_profiler.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

#include "frame_detection/film_base_internal.h"
#include "imaging/film_color.h"

namespace FrameDetect {
namespace {

// The base measured on the best-scoring columns: one per cent of the strip, at least 20 columns.
std::optional<DminCalibration> MeasureOnGapColumns(const ProfileData& profile, const DminCalibration& dmin,
                                                   const std::vector<double>& gapScores) {
  const size_t n = profile.ColumnCount();
  if (gapScores.size() != n) {
    throw std::invalid_argument("RecalibrateDmin: " + std::to_string(gapScores.size()) + " gap scores for " +
                                std::to_string(n) + " columns");
  }
  // One per cent of the columns, at least 20, never more than there are: 5000 columns take 50, 800
  // take 20 and 12 take all 12. Only an empty profile takes none.
  const size_t take = std::min(std::max<size_t>(20, n / 100), n);
  if (take == 0) return std::nullopt;
  std::vector<size_t> columns(n);
  std::iota(columns.begin(), columns.end(), size_t{0});
  const std::vector<size_t> order = FilmBase::OrderByValue(gapScores, columns, true);
  DminCalibration measured = dmin;  // keeps LeaderEnd and VarFloor
  FilmBase::MeasureBase(profile, std::span<const size_t>(order.data(), take), measured);
  return measured;
}

}  // namespace

std::unique_ptr<IColumnProfiler> IColumnProfiler::Create(int filmType) {
  switch (static_cast<FilmColor>(filmType)) {
    case FilmColor::ColorReversal: return std::make_unique<ReversalProfiler>();
    case FilmColor::BW: return std::make_unique<ClassicBWProfiler>();
    case FilmColor::BWC41: return std::make_unique<ChromogenicBWProfiler>();
    default: return std::make_unique<ColorNegativeProfiler>();
  }
}

std::optional<DminCalibration> ColorNegativeProfiler::RecalibrateDmin(const ProfileData& profile,
                                                                      const DminCalibration& dmin,
                                                                      const std::vector<double>& gapScores) const {
  std::optional<DminCalibration> measured = MeasureOnGapColumns(profile, dmin, gapScores);
  if (measured && measured->MeanLevel() < dmin.MeanLevel()) return measured;
  return std::nullopt;
}

std::optional<DminCalibration> ReversalProfiler::RecalibrateDmin(const ProfileData& profile,
                                                                 const DminCalibration& dmin,
                                                                 const std::vector<double>& gapScores) const {
  std::optional<DminCalibration> measured = MeasureOnGapColumns(profile, dmin, gapScores);
  if (!measured) return std::nullopt;
  const double oldMean = dmin.MeanLevel();
  // The change is relative to the old mean, with the divisor floored at 1 so a near-zero base
  // cannot inflate the ratio: an old mean of 200 and a new one of 195 differ by 2.5 % and are
  // accepted.
  if (std::fabs(measured->MeanLevel() - oldMean) / std::max(1.0, oldMean) >= 0.02) return measured;
  return std::nullopt;
}

}  // namespace FrameDetect
