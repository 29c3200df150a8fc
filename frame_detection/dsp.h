// Numeric operations over one-dimensional sequences of doubles: the per-column profiles of a strip, its gap
// scores and edge-score arrays. Every operation is a pure function of its arguments (ZNormalize alone works in
// place), so any thread may call any of them. Index ranges are half-open [from, to); sums run in index order in
// double precision; where a best value is picked, the first (lowest index) of equal values wins. An index range
// outside the input is a programming error and throws std::out_of_range.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace FrameDetect::Dsp {

// One run of a signal above a threshold.
struct Run {
  int32_t Start = 0;
  int32_t End = 0;  // one past the last sample
  double Sum = 0;   // of the samples in [Start, End)
  double Peak = 0;  // largest sample in [Start, End)
};

// s[0] = 0, s[i + 1] = s[i] + x[i]; n + 1 entries.
std::vector<double> PrefixSum(std::span<const double> x);
// Mean of the samples [lo, hi) from their prefix sums; 0 when hi <= lo.
double RangeMean(std::span<const double> prefix, int32_t lo, int32_t hi);
// Centred box mean over [i - w, i + w + 1), the window shrinking at both ends (no padding).
std::vector<double> MovingAverage(std::span<const double> x, int32_t halfWidth);
// Mean over the scales d = 1 .. largestScale that fit of |x[i + d] - x[i - d]| / (2d); 0 at both ends.
std::vector<double> GradientMagnitude(std::span<const double> x, int32_t largestScale);
// Autocorrelation at each lag smallest .. largest, each lag normalised by its own overlap n - lag and by the mean
// square of x (1.0 when that is below 1e-10). Lags at or past n give 0.
std::vector<double> Autocorrelation(std::span<const double> x, int32_t smallestLag, int32_t largestLag);
// (sum of x[i] * x[i + lag] for i < n - lag) / (n - lag) over the first n samples; 0 when lag >= n.
double AutocorrelationAt(std::span<const double> x, int32_t lag, int32_t n);
// 1 / (1 + exp(-(value - centre) / max(0.01, width))).
double Sigmoid(double value, double centre, double width);
// (mean, population standard deviation); (0, 0) for an empty input.
std::pair<double, double> MeanStd(std::span<const double> x);
// Centres x in place and scales it to unit deviation when its variance is positive; returns the mean and
// deviation it had before. (0, 0) for an empty input.
std::pair<double, double> ZNormalize(std::span<double> x);
// Strict local maxima above minimumHeight, as (parabolic vertex position, sample height), in index order.
// A flat top yields nothing.
std::vector<std::pair<double, double>> FindPeaksInterpolated(std::span<const double> x, double minimumHeight);
// Hysteresis runs over [from, to): a run opens at a sample >= enter, continues while samples are >= stay, and is
// kept when at least minimumLength long. NaN never opens a run and closes an open one.
std::vector<Run> FindRuns(std::span<const double> x, int32_t from, int32_t to, double enter, double stay,
                          int32_t minimumLength);
// Folds x[start, end) into period bins over whole cycles; (score, phase) of the strongest bin, score = bin sum /
// sqrt(cycles). (0, 0) when period <= 0, end <= start or fewer than two cycles fit.
std::pair<double, int32_t> CombScore(std::span<const double> x, int32_t start, int32_t end, int32_t period);

}  // namespace FrameDetect::Dsp
