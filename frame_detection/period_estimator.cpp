/*
 * Finds the frame pitch of a column range from the autocorrelation of its smoothed, mean-removed
 * brightness, over lags from 1200 up to half the span or 8000. Each autocorrelation peak is a
 * candidate lag, scored by its height and by peaks near its multiples. A peak near no multiple of
 * the winner becomes a secondary pitch and can mark the roll Mixed.
 */
#include "frame_detection/period_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame_detection/color_negative_analyzer.h"
#include "frame_detection/dsp.h"

namespace FrameDetect {
namespace {

// Pitches are searched from 1200 columns (below the shortest half-frame pitch) up to 8000 (past the longest
// panoramic one).
constexpr int kMinLag = 1200;
constexpr int kMaxLag = 8000;
constexpr int kMinSpan = 1000;
constexpr int kSmoothHalfWidth = 30;
constexpr double kMinPeakHeight = 0.03;
constexpr double kMinSecondaryHeight = 0.08;
constexpr double kMixedSecondaryHeight = 0.15;
constexpr int kPanoramicPitch = 4500;

struct Candidate {
  int lag;
  double height;
};

// r lies within 0.12 of a whole number of at least 1 (halves round to even).
bool NearWholeMultiple(double r) {
  const double q = std::nearbyint(r);
  return std::fabs(r - q) < 0.12 && q >= 1;
}

}  // namespace

double PeriodEstimator::WindowMax(std::span<const double> values, int offset, int center, int halfWidth) {
  // Positions become indices by subtracting offset and are clipped to the array; the 64-bit sums
  // cannot overflow.
  const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(center) - halfWidth - offset);
  const int64_t hi =
      std::min<int64_t>(static_cast<int64_t>(values.size()) - 1, static_cast<int64_t>(center) + halfWidth - offset);
  double best = -999;
  for (int64_t i = lo; i <= hi; ++i) best = std::max(best, values[static_cast<size_t>(i)]);
  return best;
}

PitchResult ColorNegativeAnalyzer::EstimatePitch(const ProfileData& profile, int start, int end) {
  const PitchResult none;  // pitch 3000, confidence 0, Unknown
  const int64_t n = static_cast<int64_t>(end) - start;
  if (n < kMinSpan) return none;
  // E.g. a span of 2000 gives maxLag 1000, which is not above 1200, so there is no estimate.
  const int64_t maxLag64 = std::min<int64_t>(n / 2, kMaxLag);
  if (maxLag64 <= kMinLag) return none;
  const int maxLag = static_cast<int>(maxLag64);

  const std::span<const double> brightness(profile.meanBrightness);
  if (start < 0 || static_cast<uint64_t>(end) > brightness.size()) {
    throw std::out_of_range("EstimatePitch: columns [" + std::to_string(start) + ".." + std::to_string(end) +
                            ") outside the profile of " + std::to_string(brightness.size()));
  }
  std::vector<double> signal = Dsp::MovingAverage(
      brightness.subspan(static_cast<size_t>(start), static_cast<size_t>(n)), kSmoothHalfWidth);
  const double mean = Dsp::MeanStd(signal).first;
  for (double& v : signal) v -= mean;

  const std::vector<double> ac = Dsp::Autocorrelation(signal, kMinLag, maxLag);
  std::vector<Candidate> candidates;
  for (const auto& [position, height] : Dsp::FindPeaksInterpolated(ac, kMinPeakHeight)) {
    // Adding kMinLag turns an index of ac into a lag.
    candidates.push_back({kMinLag + static_cast<int>(std::floor(position + 0.5)), height});  // halves up
  }
  if (candidates.empty()) return none;
  // Shortest lags come first, because the rule that a longer lag must clearly beat a shorter
  // winner relies on this order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.lag < b.lag; });

  int best = 0;
  double bestScore = -1;
  for (const Candidate& candidate : candidates) {
    if (candidate.height < kMinPeakHeight) continue;
    const int lag = candidate.lag;
    // Harmonics at two, three and four times the lag confirm a true period.
    int harmonics = 0;
    double harmonicSum = 0;
    for (int m = 2; m <= 4 && static_cast<int64_t>(m) * lag <= maxLag; ++m) {
      // Lag 3000 checks 6000 within 300; 9000 exceeds any maxLag, so the loop stops there.
      const double v = PeriodEstimator::WindowMax(ac, kMinLag, m * lag, lag / 10);
      if (v > kMinPeakHeight) {
        ++harmonics;
        harmonicSum += v;
      }
    }
    // E.g. height 0.3 with harmonics of 0.2 and 0.1 scores 0.3 + 0.4 + 0.09 = 0.79.
    double score = candidate.height + 0.2 * harmonics + 0.3 * harmonicSum;
    // A much stronger peak at twice the lag means this lag is half the true period.
    if (2 * lag <= maxLag && PeriodEstimator::WindowMax(ac, kMinLag, 2 * lag, lag / 10) > 1.5 * candidate.height) {
      score *= 0.4;
    }
    // A longer lag must clearly beat the best shorter one.
    if (best > 0 && lag > 1.5 * best && score <= 1.3 * bestScore) continue;
    if (score > bestScore) {
      best = lag;
      bestScore = score;
    }
  }

  double confidence = bestScore;
  // best stays 0 only when every candidate is below kMinPeakHeight; then the shortest lag and its
  // raw height are used.
  if (best == 0) {
    best = candidates.front().lag;
    confidence = candidates.front().height;
  }

  const Candidate* secondary = nullptr;
  for (const Candidate& candidate : candidates) {
    if (candidate.lag == best) continue;
    const double r = static_cast<double>(candidate.lag) / best;
    // Near multiples or fractions of the winner are skipped; the first other peak in lag order
    // above 0.08 becomes the secondary.
    if (NearWholeMultiple(r) || NearWholeMultiple(1 / r)) continue;
    if (candidate.height > kMinSecondaryHeight) {
      secondary = &candidate;
      break;
    }
  }

  PitchResult result;
  result.Pitch = best;
  result.Confidence = confidence;
  // Mixed takes precedence over Panoramic, which takes precedence over the confidence test.
  if (secondary && secondary->height > kMixedSecondaryHeight) {
    result.CameraType = CameraType::Mixed;
  } else if (best > kPanoramicPitch) {
    result.CameraType = CameraType::Panoramic;
  } else {
    result.CameraType = confidence >= 0.05 ? CameraType::Standard : CameraType::Unknown;
  }
  // A secondary between 0.08 and 0.15 is still reported, although the type is not Mixed.
  if (secondary) {
    result.SecondaryPitch = secondary->lag;
    result.SecondaryConfidence = secondary->height;
  }
  return result;
}

}  // namespace FrameDetect
