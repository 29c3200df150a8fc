#include "frame_detection/gap_regions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "frame_detection/detect_numeric_internal.h"
#include "frame_detection/dsp.h"
#include "frame_detection/number_text.h"
#include "frame_detection/profile_data.h"

namespace FrameDetect::JointOptimizer {
namespace {

// Spacings shorter than this are no frame pitch (not even a half frame's).
constexpr int kMinPitchSpacing = 500;
constexpr int kMaxClusterTolerance = 500;
constexpr int kMaxHalfTolerance = 300;
// A sprocket hole is about 2 mm long, some 160 columns at the scanner's resolution. Where the rows reach into the
// perforation, the holes' light over film base reads as bright and textured, and the score drops to nothing across
// every hole that falls into a gap, a dark slide or the leader. No frame is this narrow, so a break this short
// between two runs is never a picture between two gaps.
constexpr int kMaxHoleBreak = 200;

// Toward zero, as the tolerances are defined.
int Fraction(int value, double fraction) { return static_cast<int>(value * fraction); }

// The entries of the ascending list within tolerance of value: [first, last).
std::pair<size_t, size_t> Within(const std::vector<int>& sorted, int64_t value, int64_t tolerance) {
  const auto first = std::lower_bound(sorted.begin(), sorted.end(), value - tolerance);
  const auto last = std::upper_bound(sorted.begin(), sorted.end(), value + tolerance);
  return {static_cast<size_t>(first - sorted.begin()), static_cast<size_t>(last - sorted.begin())};
}

// A run opens at the enter threshold and closes below the stay threshold, two different levels of the score's
// ramps: on a smoothed score (slide film) that puts both edges of every gap several columns late, on a blurred
// one the start late. The gap's edges are where its ramps cross half its peak, the middle of a blurred or
// smoothed step: the start moves back down its rising ramp, the end back down its falling ramp (or on, where the
// stay threshold lies above that level), never into a neighbouring run nor below the minimum width. A ramp is
// followed only while it keeps falling away from the run, so picture texture next to a gap is never taken in.
Dsp::Run HalfPeakEdges(std::span<const double> scores, const Dsp::Run& run, int lowest, int highest, int minWidth) {
  const double level = run.Peak / 2;
  const auto at = [&](int x) { return scores[static_cast<size_t>(x)]; };
  Dsp::Run edges = run;
  while (edges.Start > lowest && at(edges.Start - 1) >= level && at(edges.Start - 1) < at(edges.Start)) {
    --edges.Start;
    edges.Sum += at(edges.Start);
  }
  while (edges.End - edges.Start > minWidth && at(edges.End - 1) < level) {
    --edges.End;
    edges.Sum -= at(edges.End);
  }
  while (edges.End < highest && at(edges.End) >= level && at(edges.End) < at(edges.End - 1)) {
    edges.Sum += at(edges.End);
    ++edges.End;
  }
  return edges;
}

// The columns where holes cross film base look alike all over a roll: the same base, the same share of rows in the
// hole. Short breaks between regions show them (in the gaps, on dark slides and leader) and their median is the
// holes' look; a break that does not look so (dust, a picture's dark edge) is left alone.
constexpr double kHoleScore = 0.1;             // a break's core: well below any run's stay threshold
constexpr int kMinHoleSamples = 100;           // core columns needed to know the holes: most of one hole
constexpr double kHoleBrightnessMatch = 0.08;  // relative tolerances of a column that shows a hole over base
constexpr double kHoleTextureMatch = 0.15;
constexpr int kHoleRamp = 25;      // columns of the hole's soft edge between a region's edge and the hole
constexpr int kMinHolePiece = 20;  // a shorter stretch of matching columns is not a hole
constexpr int kHoleEdgeMisses = 4;  // noise on the soft edge, where a column lies near the tolerance

struct HoleLook {
  double Brightness = 0;
  double Texture = 0;
  bool Matches(const ProfileData& profile, int x) const {
    const size_t i = static_cast<size_t>(x);
    return std::abs(profile.meanBrightness[i] - Brightness) <= kHoleBrightnessMatch * Brightness &&
           std::abs(profile.localVariance[i] - Texture) <= kHoleTextureMatch * Texture;
  }
};

// The columns matching the holes that start within the ramp from `from` on, walking by `step`, up to `limit`
// (exclusive); a few columns of the hole's soft edge may miss the match among them. Returns the column after the
// last match, or `from` when no hole piece is there.
int AcrossHole(const ProfileData& profile, const HoleLook& hole, int from, int step, int limit) {
  int x = from;
  while (x != limit && std::abs(x - from) < kHoleRamp && !hole.Matches(profile, x)) x += step;
  int matched = 0;
  int last = x;
  for (int misses = 0; x != limit && misses <= kHoleEdgeMisses; x += step) {
    if (hole.Matches(profile, x)) {
      ++matched;
      last = x;
      misses = 0;
    } else {
      ++misses;
    }
  }
  return matched >= kMinHolePiece ? last + step : from;
}

}  // namespace

std::vector<GapRegion> JoinAcrossHoles(const std::vector<GapRegion>& gaps, std::span<const double> scores,
                                       const ProfileData& profile) {
  const auto core = [&](int from, int to, const auto& visit) {
    for (int x = from; x < to; ++x) {
      if (scores[static_cast<size_t>(x)] < kHoleScore) visit(x);
    }
  };
  std::vector<double> brightness;
  std::vector<double> texture;
  for (size_t i = 0; i + 1 < gaps.size(); ++i) {
    if (gaps[i + 1].Start - gaps[i].End > kMaxHoleBreak) continue;
    core(gaps[i].End, gaps[i + 1].Start, [&](int x) {
      brightness.push_back(profile.meanBrightness[static_cast<size_t>(x)]);
      texture.push_back(profile.localVariance[static_cast<size_t>(x)]);
    });
  }
  if (brightness.size() < static_cast<size_t>(kMinHoleSamples)) return gaps;
  const HoleLook hole{DetectNumeric::Median(brightness), DetectNumeric::Median(texture)};

  std::vector<GapRegion> joined;
  std::vector<bool> changed;
  for (const GapRegion& gap : gaps) {
    if (!joined.empty() && gap.Start - joined.back().End <= kMaxHoleBreak) {
      int columns = 0, holeLike = 0;
      core(joined.back().End, gap.Start, [&](int x) {
        ++columns;
        holeLike += hole.Matches(profile, x);
      });
      if (columns > 0 && 2 * holeLike >= columns) {
        joined.back().End = gap.End;
        joined.back().Peak = std::max(joined.back().Peak, gap.Peak);
        changed.back() = true;
        continue;
      }
    }
    joined.push_back(gap);
    changed.push_back(false);
  }

  const int n = static_cast<int>(profile.ColumnCount());
  for (size_t i = 0; i < joined.size(); ++i) {
    GapRegion& gap = joined[i];
    const int lowest = i > 0 ? joined[i - 1].End : 0;
    const int highest = i + 1 < joined.size() ? joined[i + 1].Start : n;
    const int start = gap.Start > lowest ? AcrossHole(profile, hole, gap.Start - 1, -1, lowest - 1) + 1 : gap.Start;
    const int end = gap.End < highest ? AcrossHole(profile, hole, gap.End, 1, highest) : gap.End;
    if (!changed[i] && start == gap.Start && end == gap.End) continue;
    double sum = 0;
    for (int x = start; x < end; ++x) sum += scores[static_cast<size_t>(x)];
    gap = GapRegion::FromRun(start, end, gap.Peak, sum);
  }
  return joined;
}

std::vector<GapRegion> FindGapRegions(std::span<const double> scores, int from, int to,
                                      const FramePipelineConfig& config) {
  const std::vector<Dsp::Run> runs =
      Dsp::FindRuns(scores, from, to, config.GapEnterThreshold, config.GapStayThreshold, config.MinGapWidth);
  std::vector<GapRegion> gaps;
  int previousEnd = std::max(from, 0);
  for (size_t r = 0; r < runs.size(); ++r) {
    const int nextStart = r + 1 < runs.size() ? runs[r + 1].Start : std::min<int>(to, static_cast<int>(scores.size()));
    const Dsp::Run edges = HalfPeakEdges(scores, runs[r], previousEnd, nextStart, config.MinGapWidth);
    gaps.push_back(GapRegion::FromRun(edges.Start, edges.End, edges.Peak, edges.Sum));
    previousEnd = edges.End;
  }
  return gaps;
}

int CoreWidth(std::span<const double> scores, int start, int end, double threshold) {
  if (start < 0 || end < start || static_cast<size_t>(end) > scores.size()) {
    throw std::out_of_range("CoreWidth: range [" + std::to_string(start) + ".." + std::to_string(end) +
                            ") outside [0.." + std::to_string(scores.size()) + ")");
  }
  std::vector<int> runs;
  int length = 0;
  for (int x = start; x < end; ++x) {
    if (scores[static_cast<size_t>(x)] >= threshold) {
      ++length;
    } else if (length > 0) {
      runs.push_back(length);
      length = 0;
    }
  }
  if (length > 0) runs.push_back(length);
  return runs.empty() ? 0 : DetectNumeric::Median(runs);
}

std::vector<GapRegion> FilterGapsByPitchConsistency(std::span<const GapRegion> gaps, const LogCallback& log,
                                                    const FramePipelineConfig& config, int& filterPitch) {
  filterPitch = 0;
  const std::vector<GapRegion> unchanged(gaps.begin(), gaps.end());
  const double threshold = config.StrongGapThreshold;
  std::vector<GapRegion> strong;
  for (const GapRegion& gap : gaps) {
    if (gap.Peak >= threshold) strong.push_back(gap);
  }
  std::stable_sort(strong.begin(), strong.end(),
                   [](const GapRegion& a, const GapRegion& b) { return a.Center < b.Center; });
  if (strong.size() < 3) return unchanged;

  // Every pair, not only neighbours: a missed or spurious gap leaves the true pitch among the longer spacings.
  std::vector<int> spacings;
  spacings.reserve(strong.size() * (strong.size() - 1) / 2);
  for (size_t i = 0; i < strong.size(); ++i) {
    for (size_t j = i + 1; j < strong.size(); ++j) spacings.push_back(strong[j].Center - strong[i].Center);
  }
  std::sort(spacings.begin(), spacings.end());
  // The cluster centre: the spacing with the most spacings within its tolerance; ascending order with a strict
  // comparison keeps the smaller spacing on equal counts.
  int best = 0;
  size_t bestCount = 0;
  for (size_t i = 0; i < spacings.size(); ++i) {
    const int s = spacings[i];
    if (s < kMinPitchSpacing || (i > 0 && s == spacings[i - 1])) continue;
    const auto [first, last] = Within(spacings, s, std::min(kMaxClusterTolerance, Fraction(s, 0.2)));
    if (last - first > bestCount) {
      best = s;
      bestCount = last - first;
    }
  }
  if (bestCount < 2) return unchanged;
  const auto [first, last] = Within(spacings, best, std::min(kMaxClusterTolerance, Fraction(best, 0.2)));
  int pitch = spacings[first + (last - first) / 2];

  // Extra gaps in every frame halve the spacings: then most neighbouring gaps sit half a pitch apart.
  const int half = pitch / 2;
  if (half >= kMinPitchSpacing) {
    std::vector<int> consecutive;
    for (size_t i = 0; i + 1 < strong.size(); ++i) consecutive.push_back(strong[i + 1].Center - strong[i].Center);
    const int halfTolerance = std::min(kMaxHalfTolerance, Fraction(half, 0.15));
    std::vector<int> nearHalf;
    int nearFull = 0;
    for (int d : consecutive) {
      if (std::abs(static_cast<int64_t>(d) - half) <= halfTolerance) nearHalf.push_back(d);
      if (std::abs(static_cast<int64_t>(d) - pitch) <= 2 * static_cast<int64_t>(halfTolerance)) ++nearFull;
    }
    const int nHalf = static_cast<int>(nearHalf.size());
    if (nHalf > 2 * nearFull) {
      pitch = DetectNumeric::Median(nearHalf);
      LogLine(log, std::string("Gap pitch filter: sub-harmonic detected ") + LogText::kDash + " " +
                       std::to_string(nHalf) + " consecutive at ~" + std::to_string(half) + " vs " +
                       std::to_string(nearFull) + " at ~" + std::to_string(2 * static_cast<int64_t>(pitch)));
    }
  }
  filterPitch = pitch;
  LogLine(log, "Gap pitch filter: pitch=" + std::to_string(pitch) + " cluster=" + std::to_string(bestCount) + "/" +
                   std::to_string(spacings.size()));

  // Removing a gap must leave about one pitch between its neighbours, and both its spacings must be short.
  std::vector<GapRegion> kept = strong;
  std::vector<int> removed;
  while (kept.size() >= 3) {
    size_t chosen = 0;
    int64_t chosenSpacing = 0;
    for (size_t i = 1; i + 1 < kept.size(); ++i) {
      const int64_t previous = static_cast<int64_t>(kept[i].Center) - kept[i - 1].Center;
      const int64_t next = static_cast<int64_t>(kept[i + 1].Center) - kept[i].Center;
      const double ratio = static_cast<double>(kept[i + 1].Center - static_cast<int64_t>(kept[i - 1].Center)) / pitch;
      if (!(std::max(previous, next) < 0.75 * pitch && ratio >= 0.75 && ratio <= 1.3)) continue;
      const int64_t shorter = std::min(previous, next);
      if (chosen == 0 || shorter < chosenSpacing) {
        chosen = i;
        chosenSpacing = shorter;
      }
    }
    if (chosen == 0) break;
    const GapRegion& gap = kept[chosen];
    LogLine(log, "  Filtered spurious gap [" + std::to_string(gap.Start) + ".." + std::to_string(gap.End) +
                     ") center=" + std::to_string(gap.Center) + " peak=" + FixedText(gap.Peak, 3));
    removed.push_back(gap.Center);
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(chosen));
  }
  if (removed.empty()) return unchanged;

  std::vector<GapRegion> result;
  for (const GapRegion& gap : gaps) {
    const bool isStrong = gap.Peak >= threshold;
    if (isStrong && std::find(removed.begin(), removed.end(), gap.Center) != removed.end()) continue;
    result.push_back(gap);
  }
  LogLine(log, "  Kept " + std::to_string(result.size()) + "/" + std::to_string(gaps.size()) + " gaps (" +
                   std::to_string(removed.size()) + " spurious removed)");
  return result;
}

}  // namespace FrameDetect::JointOptimizer
