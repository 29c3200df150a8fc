/*
 * Finds more inter-frame gaps from brightness alone and cuts frames between all gaps.
 * AdaptiveGapSearch masks columns near known gaps and smooths brightness with a 101-column box
 * mean. It sets a threshold of twice the median of every tenth uncovered smoothed value. It keeps
 * bright runs of 30 to 2000 columns whose centre stands 1.3 times above the brighter of its two
 * uncovered 500-column sides. FramesBetweenGaps merges the known and new gaps by centre and emits
 * a frame for each stretch of at least 500 columns between, before or after them. Neither function
 * keeps state between calls.
 */
#include "frame_detection/adaptive_gap_search.h"

#include <algorithm>
#include <string>

#include "frame_detection/number_text.h"

namespace FrameDetect::FrameDetection {
namespace {

// Columns within this margin of a known gap are masked, so the search never finds a known gap
// again. The half-width of 50 gives a 101-column smoothing window.
constexpr int kCoverMargin = 50;
constexpr int kSmoothHalfWidth = 50;
constexpr int kSampleStep = 10;
constexpr double kThresholdFactor = 2.0;
constexpr int kMinRun = 30;
constexpr int kMaxRun = 2000;
constexpr int kSideWidth = 500;
constexpr double kPeakOverSides = 1.3;
constexpr int kMinFrameWidth = 500;
constexpr double kInnerConfidence = 0.5;

// Mean smoothed value of the uncovered columns in [from, to); count receives how many there were.
double UncoveredMean(const std::vector<double>& smoothed, const std::vector<bool>& covered, int from, int to,
                     int& count) {
  // Returns 0 when every column in the range is covered; callers test count before trusting the
  // mean.
  double sum = 0;
  count = 0;
  for (int x = from; x < to; ++x) {
    if (covered[static_cast<size_t>(x)]) continue;
    sum += smoothed[static_cast<size_t>(x)];
    ++count;
  }
  return count > 0 ? sum / count : 0.0;
}

}  // namespace

std::vector<GapRegion> AdaptiveGapSearch(std::span<const double> brightness, int n,
                                         std::span<const GapRegion> knownGaps, const LogCallback& log) {
  // Clamping keeps reads inside the span; a negative n becomes 0, which leaves no samples and so
  // returns nothing.
  n = std::clamp(n, 0, static_cast<int>(brightness.size()));
  std::vector<bool> covered(static_cast<size_t>(n), false);
  for (const GapRegion& gap : knownGaps) {
    // A known gap spanning 1000..1200 masks columns 950 through 1249.
    const int from = std::max(0, gap.Start - kCoverMargin);
    const int to = std::min(n, gap.End + kCoverMargin);
    for (int x = from; x < to; ++x) covered[static_cast<size_t>(x)] = true;
  }
  // Box mean over [x - 50, x + 50] through a running sum; the window shrinks at the ends.
  std::vector<double> prefix(static_cast<size_t>(n) + 1, 0.0);
  // prefix[x] holds the sum of the first x values, so each window sum costs one subtraction.
  for (int x = 0; x < n; ++x) prefix[static_cast<size_t>(x) + 1] = prefix[static_cast<size_t>(x)] + brightness[static_cast<size_t>(x)];
  std::vector<double> smoothed(static_cast<size_t>(n), 0.0);
  for (int x = 0; x < n; ++x) {
    const int from = std::max(0, x - kSmoothHalfWidth);
    const int to = std::min(n, x + kSmoothHalfWidth + 1);
    // At x = 10 the window is [0, 61), so the mean is taken over 61 values, not 101.
    smoothed[static_cast<size_t>(x)] = (prefix[static_cast<size_t>(to)] - prefix[static_cast<size_t>(from)]) / (to - from);
  }
  std::vector<double> samples;
  for (int x = 0; x < n; x += kSampleStep) {
    if (!covered[static_cast<size_t>(x)]) samples.push_back(smoothed[static_cast<size_t>(x)]);
  }
  // With every sampled column covered there is no median, so no gap can be judged.
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  // For an even count this takes the upper middle: with 4 samples it takes index 2.
  const double median = samples[samples.size() / 2];
  const double threshold = kThresholdFactor * median;
  LogLine(log, "Adaptive gap search: median brightness=" + FixedText(median, 0) +
                   ", threshold=" + FixedText(threshold, 0));

  std::vector<GapRegion> found;
  int runStart = -1;
  double peakRatio = 0;
  for (int x = 0; x < n; ++x) {
    const double value = smoothed[static_cast<size_t>(x)];
    // A covered column ends a run just as a dark column does.
    if (!covered[static_cast<size_t>(x)] && value > threshold) {
      if (runStart < 0) runStart = x;
      peakRatio = std::max(peakRatio, value / threshold);
      continue;
    }
    // The run ends at the first failing column, so x is its exclusive end.
    if (runStart < 0) continue;
    const int w = x - runStart;
    // Runs outside 30..2000 columns are dropped without a log line.
    if (w >= kMinRun && w <= kMaxRun) {
      int leftCount = 0, rightCount = 0;
      const double leftMean = UncoveredMean(smoothed, covered, std::max(0, runStart - kSideWidth), runStart, leftCount);
      const double rightMean = UncoveredMean(smoothed, covered, x, std::min(n, x + kSideWidth), rightCount);
      const int centre = (runStart + x) / 2;
      const double gapPeak = smoothed[static_cast<size_t>(centre)];
      const std::string range = RangeText(runStart, x) + " w=" + std::to_string(w);
      const std::string sides = "sides=[" + FixedText(leftMean, 0) + "," + FixedText(rightMean, 0) + "]";
      // Both sides need an uncovered column. With side means of 400 and 500, gapPeak must exceed
      // 650.
      if (leftCount > 0 && rightCount > 0 && gapPeak > kPeakOverSides * std::max(leftMean, rightMean)) {
        GapRegion gap;
        gap.Start = runStart;
        gap.End = x;
        gap.Center = centre;
        // Scores derive from the run's highest value over the threshold: a ratio of 1.6 gives Peak
        // 0.8 and MeanScore 0.53, and 2.4 gives Peak 1.0.
        gap.Peak = std::min(1.0, peakRatio * 0.5);
        gap.MeanScore = peakRatio / 3.0;
        found.push_back(gap);
        LogLine(log, "  Adaptive gap: " + range + " peak=" + FixedText(peakRatio, 2) + " " + sides);
      } else {
        LogLine(log, "  Rejected adaptive gap: " + range + " - not a local peak (" + sides +
                         " gapPeak=" + FixedText(gapPeak, 0) + ")");
      }
    }
    // The run state resets after every closed run, whether it was kept or not.
    runStart = -1;
    peakRatio = 0;
  }
  return found;
}

std::vector<Frame> FramesBetweenGaps(std::span<const GapRegion> knownGaps, std::span<const GapRegion> newGaps, int n,
                                     const LogCallback& log) {
  std::vector<GapRegion> gaps(knownGaps.begin(), knownGaps.end());
  gaps.insert(gaps.end(), newGaps.begin(), newGaps.end());
  // A stable sort keeps known gaps ahead of new ones with the same centre.
  std::stable_sort(gaps.begin(), gaps.end(),
                   [](const GapRegion& a, const GapRegion& b) { return a.Center < b.Center; });
  LogLine(log, "[DETECT]   Total gaps after adaptive search: " + std::to_string(gaps.size()));
  std::vector<Frame> frames;
  int previousEnd = 0;
  for (size_t i = 0; i < gaps.size(); ++i) {
    // Gaps ending at 1200 and starting at 1800 leave 600 columns, which gives frame [1200, 1800).
    // The stretch from column 0 gets 0 as its first confidence.
    if (gaps[i].Start - previousEnd >= kMinFrameWidth) {
      frames.push_back(Frame{static_cast<int>(frames.size()), previousEnd, gaps[i].Start,
                             i == 0 ? 0.0 : kInnerConfidence, kInnerConfidence});
    }
    // This moves even past a stretch too short for a frame, so short stretches are skipped, never
    // joined to the next.
    previousEnd = gaps[i].End;
  }
  // With no gaps at all, no frame is returned, not even one covering the whole strip.
  if (!gaps.empty() && n - previousEnd >= kMinFrameWidth) {
    frames.push_back(Frame{static_cast<int>(frames.size()), previousEnd, n, kInnerConfidence, 0.0});
  }
  return frames;
}

}  // namespace FrameDetect::FrameDetection
