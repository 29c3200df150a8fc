#include "frame_detection/mask_width_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame_detection/detect_numeric_internal.h"
#include "frame_detection/number_text.h"

namespace FrameDetect::MaskWidthEstimator {
namespace {

using DetectNumeric::Median;
using DetectNumeric::RoundHalfEven;

// Content between two gaps narrower than this is a sliver between a gap and its echo, wider a missing gap.
constexpr int64_t kMinContentWidth = 501;
constexpr int64_t kMaxContentWidth = 9999;
// The spacing and pitch-model estimators read gaps of this peak score, whatever the film's tuning values.
constexpr double kStrongPeak = 0.5;
constexpr int64_t kMinSpacing = 200;
// A plausible fundamental pitch, from the shortest half frame to the longest panoramic frame.
constexpr int kMinFundamental = 1200;
constexpr int kMaxFundamental = 5000;
constexpr int kModelGapWidth = 500;
constexpr int64_t kMinModelSpacing = 1200;
constexpr double kDefaultPitch = 3000;
// A model must explain this much more of the spread than the simpler one to be chosen.
constexpr double kBetterFit = 0.7;
constexpr double kPivotFloor = 1e-15;

struct Sample {
  double x;  // midpoint of the two gap centres
  double p;  // their spacing
};

// Solves the 3 x 3 system (augmented by its right-hand side) by Gaussian elimination with partial pivoting; false
// when a pivot is below kPivotFloor in magnitude.
bool SolveThree(double a[3][4], double solution[3]) {
  for (int column = 0; column < 3; ++column) {
    int pivot = column;
    for (int row = column + 1; row < 3; ++row) {
      if (std::fabs(a[row][column]) > std::fabs(a[pivot][column])) pivot = row;
    }
    if (std::fabs(a[pivot][column]) < kPivotFloor) return false;
    if (pivot != column) {
      for (int k = 0; k < 4; ++k) std::swap(a[pivot][k], a[column][k]);
    }
    for (int row = column + 1; row < 3; ++row) {
      const double factor = a[row][column] / a[column][column];
      for (int k = column; k < 4; ++k) a[row][k] -= factor * a[column][k];
    }
  }
  for (int i = 2; i >= 0; --i) {
    double sum = a[i][3];
    for (int k = i + 1; k < 3; ++k) sum -= a[i][k] * solution[k];
    solution[i] = sum / a[i][i];
  }
  return true;
}

}  // namespace

int GapBoundaryWidth(std::span<const GapRegion> gaps, int largestGapWidth, const FramePipelineConfig& config,
                     const LogCallback& log) {
  if (gaps.size() < 2) return 0;
  const double threshold = config.StrongGapThreshold;
  std::vector<int> widths;
  for (size_t i = 0; i + 1 < gaps.size(); ++i) {
    const GapRegion& a = gaps[i];
    const GapRegion& b = gaps[i + 1];
    if (!(a.Peak >= threshold && b.Peak >= threshold)) continue;
    if (a.Width() > largestGapWidth || b.Width() > largestGapWidth) continue;
    const int64_t content = static_cast<int64_t>(b.Start) - a.End;
    if (content >= kMinContentWidth && content <= kMaxContentWidth) widths.push_back(static_cast<int>(content));
  }
  const int count = static_cast<int>(widths.size());
  // An empty list has no median whatever the tuning asks for.
  if (count < config.MinWidthSamples || count == 0) {
    LogLine(log, "GapBoundary maskWidth: only " + std::to_string(count) + " samples " + LogText::kDash +
                     " need >=" + std::to_string(config.MinWidthSamples));
    return 0;
  }
  std::sort(widths.begin(), widths.end());
  const int median = widths[widths.size() / 2];
  if (count < 3) {
    LogLine(log, "GapBoundary maskWidth: " + std::to_string(median) + "px (median of " + std::to_string(count) +
                     " content widths, no MAD)");
    return median;
  }
  std::vector<int> deviations;
  for (int w : widths) deviations.push_back(std::abs(w - median));
  const int mad = std::max(1, Median(deviations));
  std::vector<int> inliers;
  for (int w : widths) {
    if (std::abs(w - median) <= 2 * mad) inliers.push_back(w);
  }
  const int result = Median(inliers);  // never empty: the median itself is an inlier
  LogLine(log, "GapBoundary maskWidth: " + std::to_string(result) + "px (median of " + std::to_string(inliers.size()) +
                   "/" + std::to_string(count) + " content widths, MAD=" + std::to_string(mad) + ")");
  return result;
}

MaskWidthResult EstimateFromSpacing(std::span<const GapRegion> gaps, const LogCallback& log) {
  if (gaps.size() < 2) {
    LogLine(log, std::string("MaskWidthEstimator: <2 gap regions ") + LogText::kDash + " no estimate");
    return {};
  }
  // This estimator has no correlation samples of its own; the line keeps the log's form.
  LogLine(log, "MaskWidthEstimator: only 0 NCC samples, falling back to gap spacing");
  std::vector<int> spacings;
  for (size_t i = 0; i + 1 < gaps.size(); ++i) {
    if (!(gaps[i].Peak >= kStrongPeak && gaps[i + 1].Peak >= kStrongPeak)) continue;
    // A region from the strip's first column is the leader as far as the scan reached: its centre lies where the
    // scan began, so its spacing to the next gap is no multiple of the pitch (halved, it gave frames of half the
    // roll's width).
    if (gaps[i].Start <= 0) continue;
    const int64_t d = static_cast<int64_t>(gaps[i + 1].Center) - gaps[i].Center;
    if (d > kMinSpacing) spacings.push_back(static_cast<int>(d));
  }
  if (spacings.empty()) {
    LogLine(log, "MaskWidthEstimator: no consistent gap spacings");
    return {};
  }
  std::sort(spacings.begin(), spacings.end());
  // The smallest spacing may already span several frames (missed gaps): take the first whole fraction of it
  // that is a plausible pitch.
  const int smallest = spacings.front();
  int fundamental = smallest;
  for (int divisor = 2; divisor <= 4; ++divisor) {
    const int candidate = smallest / divisor;
    if (candidate >= kMinFundamental && candidate <= kMaxFundamental) {
      fundamental = candidate;
      break;
    }
  }
  std::vector<int> normalised;
  for (int s : spacings) {
    const int k = std::max(1, RoundHalfEven(static_cast<double>(s) / fundamental));
    normalised.push_back(s / k);
  }
  const int pitch = Median(normalised);
  // The gap is one the roll can show between two frames: narrower than half the pitch, since the frames on either
  // side are wider than it, and not the leader from the strip's first column. The leader and the film base around
  // a blank frame (wider than a pitch) counted as well: where they outnumbered the narrow gaps (a short roll with
  // a blank frame and two frames touching), their median became the gap and the mask came out a third short of
  // the pictures.
  std::vector<int> gapWidths;
  for (const GapRegion& gap : gaps) {
    if (gap.Peak > kStrongPeak && gap.Start > 0 && 2 * gap.Width() < pitch) gapWidths.push_back(gap.Width());
  }
  const int gap = gapWidths.empty() ? pitch / 10 : Median(gapWidths);
  const int width = pitch - gap;
  const int samples = static_cast<int>(spacings.size());
  const double confidence = std::min(0.7, samples / 6.0);
  LogLine(log, "MaskWidthEstimator (gap-spacing): width=" + std::to_string(width) + " gap=" + std::to_string(gap) +
                   " pitch=" + std::to_string(pitch) + " samples=" + std::to_string(samples) +
                   " conf=" + FixedText(confidence, 2));
  return MaskWidthResult{width, gap, width + gap, confidence, samples};
}

PitchModel FitPitchModel(std::span<const GapRegion> gaps, const MaskWidthResult& mask, const LogCallback& log) {
  // Spacings of neighbouring narrow strong gaps; a wide region or a short spacing is no clean pitch sample.
  std::vector<Sample> samples;
  const GapRegion* previous = nullptr;
  for (const GapRegion& gap : gaps) {
    if (!(gap.Peak >= kStrongPeak)) continue;
    if (previous && previous->Width() <= kModelGapWidth && gap.Width() <= kModelGapWidth) {
      const int64_t d = static_cast<int64_t>(gap.Center) - previous->Center;
      if (d >= kMinModelSpacing) {
        samples.push_back({(static_cast<double>(previous->Center) + gap.Center) * 0.5, static_cast<double>(d)});
      }
    }
    previous = &gap;
  }
  if (samples.size() < 2) {
    // One spacing may span several frames like any other: against a measured pitch it counts as k pitches.
    double value = kDefaultPitch;
    if (samples.size() == 1) {
      value = samples.front().p;
      if (mask.Pitch > 0) value /= std::max(1, RoundHalfEven(value / mask.Pitch));
    }
    LogLine(log, std::string("PitchModel: <2 spacings ") + LogText::kDash + " constant pitch=" + FixedText(value, 0));
    return PitchModel::Constant(value);
  }

  // The smallest spacing may span several frames (missed gaps): above the longest plausible fundamental it is
  // reduced like the spacing estimator's. The mask's pitch is measured and stays, a panoramic camera's included:
  // halving it would lay the stride grid at half the pitch and misplace every frame without an anchor.
  double nominal = mask.Pitch;
  if (nominal <= 0) {
    nominal = samples.front().p;
    for (const Sample& s : samples) nominal = std::min(nominal, s.p);
    if (nominal > kMaxFundamental) {
      for (int divisor = 2; divisor <= 4; ++divisor) {
        const double candidate = nominal / divisor;
        if (candidate >= kMinFundamental && candidate <= kMaxFundamental) {
          nominal = candidate;
          break;
        }
      }
    }
  }
  // A spacing over a missed gap counts as k pitches.
  std::vector<double> y;
  for (const Sample& s : samples) y.push_back(s.p / std::max(1, RoundHalfEven(s.p / nominal)));
  const double median = Median(y);

  const size_t count = samples.size();
  const double n = static_cast<double>(count);
  double sx = 0, sy = 0, sxx = 0, sxy = 0, sx3 = 0, sx4 = 0, sxxy = 0;
  for (size_t i = 0; i < count; ++i) {
    const double x = samples[i].x;
    sx += x;
    sy += y[i];
    sxx += x * x;
    sxy += x * y[i];
    sx3 += x * x * x;
    sx4 += x * x * x * x;
    sxxy += x * x * y[i];
  }
  const double det = n * sxx - sx * sx;
  const double slope = std::fabs(det) > 1e-10 ? (n * sxy - sx * sy) / det : 0.0;
  const double intercept = (sy - slope * sx) / n;
  double rssConst = 0, rssLinear = 0;
  for (size_t i = 0; i < count; ++i) {
    const double x = samples[i].x;
    rssConst += (y[i] - median) * (y[i] - median);
    const double r = y[i] - (intercept + slope * x);
    rssLinear += r * r;
  }

  // Quadratic only with enough samples to tell curvature from noise; otherwise it stands in as the linear fit.
  double quadratic[3] = {intercept, slope, 0.0};
  double rssQuadratic = rssLinear;
  if (count >= 6) {
    double system[3][4] = {{n, sx, sxx, sy}, {sx, sxx, sx3, sxy}, {sxx, sx3, sx4, sxxy}};
    double solution[3];
    if (SolveThree(system, solution)) {
      std::copy(solution, solution + 3, quadratic);
      rssQuadratic = 0;
      for (size_t i = 0; i < count; ++i) {
        const double x = samples[i].x;
        const double r = y[i] - (quadratic[0] + quadratic[1] * x + quadratic[2] * (x * x));
        rssQuadratic += r * r;
      }
    }
  }

  const std::string samplesText = std::to_string(count) + " samples";
  if (rssQuadratic < kBetterFit * rssLinear && std::fabs(quadratic[2]) > 1e-8) {
    LogLine(log, "PitchModel: quadratic pitch(x) = " + FixedText(quadratic[0], 1) + " + " + FixedText(quadratic[1], 4) +
                     "*x + " + ScientificText(quadratic[2], 2) + "*x" + LogText::kSquared +
                     " (RSS quad=" + FixedText(rssQuadratic, 0) + " vs linear=" + FixedText(rssLinear, 0) +
                     " vs const=" + FixedText(rssConst, 0) + ", " + samplesText + ")");
    return PitchModel{quadratic[0], quadratic[1], quadratic[2], 2};
  }
  if (count >= 4 && rssLinear < kBetterFit * rssConst && std::fabs(slope) > 0.001) {
    LogLine(log, "PitchModel: linear pitch(x) = " + FixedText(intercept, 1) + " + " + FixedText(slope, 4) +
                     "*x (RSS linear=" + FixedText(rssLinear, 0) + " vs constant=" + FixedText(rssConst, 0) + ", " +
                     samplesText + ")");
    return PitchModel{intercept, slope, 0.0, 1};
  }
  LogLine(log, "PitchModel: constant pitch=" + FixedText(median, 0) + " (" + samplesText +
                   ", RSS=" + FixedText(rssConst, 0) + ")");
  return PitchModel::Constant(median);
}

int BestEdgePair(int position, std::span<const double> startScores, std::span<const double> endScores, int width,
                 int radius, int lowest, int highest) {
  // std::clamp with lowest > highest would be undefined; callers lower their piece count before this can happen.
  if (lowest > highest) {
    throw std::invalid_argument("BestEdgePair: lowest left edge " + std::to_string(lowest) + " above highest " +
                                std::to_string(highest));
  }
  const auto clamped = [&](int64_t x) { return static_cast<int>(std::clamp<int64_t>(x, lowest, highest)); };
  if (startScores.empty() || endScores.empty() || width <= 0) return clamped(position);
  const int64_t size = static_cast<int64_t>(std::min(startScores.size(), endScores.size()));
  const int64_t from = std::max<int64_t>({lowest, static_cast<int64_t>(position) - radius, 0});
  const int64_t to = std::min<int64_t>({highest, static_cast<int64_t>(position) + radius, size - 1 - width});
  int64_t best = position;
  double bestScore = -1;
  for (int64_t x = from; x <= to; ++x) {
    const double score = std::sqrt(std::max(0.0, startScores[static_cast<size_t>(x)]) *
                                   std::max(0.0, endScores[static_cast<size_t>(x + width)]));
    if (score > bestScore) {
      bestScore = score;
      best = x;
    }
  }
  return clamped(best);
}

}  // namespace FrameDetect::MaskWidthEstimator
