/*
 * Scores detected column spans against a roll's truth frames. ScoreDetections pairs truth and
 * detections one-to-one, then counts per truth frame (found, missed, split) and per detection
 * (merged, spurious). PictureCutPercent, MedianWidth and Summarise reduce saved spans and edge
 * errors to single figures.
 */
#include "bench/detect_accuracy_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

namespace DetectAccuracy {
namespace {

constexpr double kMatchIou = 0.5;
constexpr double kMostOf = 0.5;

// Spans are half-open and a gap gives 0. {0,10} and {5,20} overlap by 5.
int Overlap(const Span& a, const Span& b) { return std::max(0, std::min(a.right, b.right) - std::max(a.left, b.left)); }
int Width(const Span& s) { return std::max(0, s.right - s.left); }

double Iou(const Span& a, const Span& b) {
  const int inter = Overlap(a, b);
  const int uni = Width(a) + Width(b) - inter;
  // For {0,10} and {5,20}: intersection 5, union 10+15-5 = 20, IoU 0.25, below the match
  // threshold. Two empty spans give 0 rather than dividing by zero.
  return uni > 0 ? static_cast<double>(inter) / uni : 0.0;
}

// Most of part lies inside whole.
bool MostlyInside(const Span& part, const Span& whole) {
  // An empty part never counts as inside.
  return Width(part) > 0 && Overlap(part, whole) >= kMostOf * Width(part);
}

}  // namespace

Score ScoreDetections(const std::vector<TruthFrame>& truth, const std::vector<Span>& detected) {
  Score score;
  // Greedy one-to-one matching, best IoU first.
  std::vector<std::tuple<double, size_t, size_t>> pairs;
  for (size_t t = 0; t < truth.size(); ++t) {
    for (size_t d = 0; d < detected.size(); ++d) {
      const double iou = Iou(truth[t].span, detected[d]);
      if (iou >= kMatchIou) pairs.emplace_back(iou, t, d);
    }
  }
  // Sorted by IoU, highest first. Equal IoUs keep no fixed order, since std::sort is not stable.
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
  std::vector<int> truthMatch(truth.size(), -1), detectedMatch(detected.size(), -1);
  for (const auto& [iou, t, d] : pairs) {
    // Once either side is taken, every lower-IoU pair involving it is skipped, which keeps the
    // matching one-to-one.
    if (truthMatch[t] >= 0 || detectedMatch[d] >= 0) continue;
    truthMatch[t] = static_cast<int>(d);
    detectedMatch[d] = static_cast<int>(t);
  }
  for (size_t t = 0; t < truth.size(); ++t) {
    const TruthFrame& frame = truth[t];
    // Partial frames are still matched above, so a detection claimed by one is never counted as
    // spurious, yet the frame adds to no count here.
    if (frame.partial) continue;
    ++score.whole;
    const bool found = truthMatch[t] >= 0;
    ClassCount& kind = score.classes[frame.kind];
    ++kind.total;
    kind.found += found;
    if (frame.touching) {
      ClassCount& touching = score.classes["touching"];
      ++touching.total;
      touching.found += found;
    }
    if (!found) {
      ++score.missed;
    } else {
      const Span& d = detected[static_cast<size_t>(truthMatch[t])];
      ++score.found;
      score.leftErrors.push_back(d.left - frame.span.left);
      score.rightErrors.push_back(d.right - frame.span.right);
    }
    int pieces = 0;
    // Split is counted apart from the matching: a found frame whose area is mostly covered by two
    // or more detections is also split.
    for (const Span& d : detected) pieces += MostlyInside(d, frame.span);
    score.split += pieces >= 2;
  }
  for (size_t d = 0; d < detected.size(); ++d) {
    int covered = 0;
    bool inside = false;
    for (const TruthFrame& frame : truth) {
      covered += MostlyInside(frame.span, detected[d]);
      inside |= MostlyInside(detected[d], frame.span);
    }
    // Merged takes precedence over spurious. An unmatched detection lying mostly inside a true
    // frame, such as one piece of a split, is neither merged nor spurious.
    if (covered >= 2) {
      ++score.merged;
    } else if (detectedMatch[d] < 0 && !inside) {
      ++score.spurious;
    }
  }
  return score;
}

double PictureCutPercent(const Span& truth, const std::vector<Span>& saved) {
  // Columns of the picture that some saved span covers, counted once where spans overlap each other.
  std::vector<Span> pieces;
  for (const Span& s : saved) {
    // Each overlapping span is clipped to the picture's columns.
    if (Overlap(s, truth) > 0) pieces.push_back({std::max(s.left, truth.left), std::min(s.right, truth.right)});
  }
  if (pieces.empty() || Width(truth) == 0) return -1;
  std::sort(pieces.begin(), pieces.end(), [](const Span& a, const Span& b) { return a.left < b.left; });
  // reach is the rightmost column already counted. For a picture {0,100} with pieces {0,40} and
  // {30,70}, covered becomes 40 + 30 = 70, so 30% is cut.
  int covered = 0, reach = truth.left;
  for (const Span& p : pieces) {
    covered += std::max(0, p.right - std::max(p.left, reach));
    reach = std::max(reach, p.right);
  }
  return 100.0 * (Width(truth) - covered) / Width(truth);
}

int MedianWidth(const std::vector<Span>& saved) {
  if (saved.empty()) return 0;
  std::vector<int> widths;
  for (const Span& s : saved) widths.push_back(Width(s));
  std::sort(widths.begin(), widths.end());
  // With an even count this takes the upper middle width.
  return widths[widths.size() / 2];
}

ErrorStats Summarise(const std::vector<int>& errors) {
  ErrorStats stats;
  stats.count = static_cast<int>(errors.size());
  if (errors.empty()) return stats;
  std::vector<int> sorted = errors;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> magnitudes;
  double sum = 0;
  for (int e : errors) {
    sum += e;
    magnitudes.push_back(std::abs(e));
  }
  std::sort(magnitudes.begin(), magnitudes.end());
  stats.mean = sum / static_cast<double>(errors.size());
  // The median stays signed, while p95 and max use the magnitudes.
  stats.median = sorted[sorted.size() / 2];
  // Nearest-rank percentile.
  const size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(magnitudes.size())));
  // With 10 magnitudes the rank is ceil(9.5) = 10, which selects the largest; with one magnitude
  // it selects that one.
  stats.p95 = magnitudes[std::max<size_t>(rank, 1) - 1];
  stats.max = magnitudes.back();
  return stats;
}

}  // namespace DetectAccuracy
