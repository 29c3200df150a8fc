// The window search of the autocorrelation pitch estimator (ColorNegativeAnalyzer::EstimatePitch).
#pragma once

#include <span>

namespace FrameDetect::PeriodEstimator {

// Index i of values stands for position i + offset. The largest value at the positions center - halfWidth ..
// center + halfWidth that the array holds, and at least -999 (-999 when none does).
double WindowMax(std::span<const double> values, int offset, int center, int halfWidth);

}  // namespace FrameDetect::PeriodEstimator
