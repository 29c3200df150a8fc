#include "frame_detection/detection_post_fixes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame_detection/detect_numeric_internal.h"
#include "frame_detection/number_text.h"

namespace FrameDetect::FrameDetection {
namespace {

constexpr const char* kPrefix = "[DETECT]   ";
constexpr int kEndSnapTolerance = 500;
constexpr int kInnerSnapTolerance = 200;
constexpr int kSnapInset = 5;
constexpr double kYieldMargin = 0.1;
constexpr int kOutlierPasses = 2;
constexpr double kOutlierHigh = 1.20;
constexpr double kNeighbourLow = 0.9;
constexpr int kMinHalfGap = 10;
constexpr double kCutConfidence = 0.7;
constexpr double kSplitWindow = 0.15;
constexpr double kRebalanceWindow = 0.2;
constexpr int kCutMargin = 100;
constexpr int kSmoothHalfWidth = 10;
constexpr int kSideNear = 20;
constexpr int kSideFar = 200;
constexpr double kPeakOverSides = 1.2;
constexpr double kCutReach = 0.3;
// Air, or a clear or fogged leader, is brighter than any film base by half again and as flat as the base; the
// picture, however thin or bright, has texture, and on negative film nothing is brighter than the base.
constexpr double kAirOverBase = 1.5;
constexpr double kFlatOverFloor = 4;
constexpr double kMinFlatLimit = 10;
constexpr int kEndScan = 500;
constexpr int kRunSlack = 5;
constexpr int kAirInset = 10;
constexpr int kMinClampedWidth = 100;
constexpr int kTransitionScan = 30;
constexpr int kTransitionSlack = 3;
constexpr int kMinTransitionShift = 5;


void Log(const SubFrameFixInput& input, const std::string& line) { LogLine(input.log, kPrefix + line); }

template <class T>
int InteriorMedianWidth(const std::vector<T>& items) {
  std::vector<int> widths;
  for (size_t i = 1; i + 1 < items.size(); ++i) widths.push_back(items[i].Width());
  return DetectNumeric::Median(widths);
}

// Whether an edge sits where sub-snap puts it on a gap: just past a gap's end (left edges) or just before a gap's
// start (right edges). Such an edge follows the picture's own border, seen in the profile.
bool OnGapEnd(std::span<const GapRegion> gaps, int left) {
  return std::any_of(gaps.begin(), gaps.end(), [&](const GapRegion& gap) { return gap.End + kSnapInset == left; });
}
bool OnGapStart(std::span<const GapRegion> gaps, int right) {
  return std::any_of(gaps.begin(), gaps.end(), [&](const GapRegion& gap) { return gap.Start - kSnapInset == right; });
}

// The gap whose End (ends = true) or Start lies nearest to column, the first on ties; gaps must not be empty.
const GapRegion& NearestGap(std::span<const GapRegion> gaps, int column, bool ends) {
  const GapRegion* best = &gaps[0];
  int64_t bestDistance = std::numeric_limits<int64_t>::max();
  for (const GapRegion& gap : gaps) {
    const int64_t distance = std::llabs(static_cast<int64_t>(ends ? gap.End : gap.Start) - column);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = &gap;
    }
  }
  return *best;
}

double Mean(std::span<const double> values, int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, static_cast<int>(values.size()));
  if (to <= from) return 0;
  double sum = 0;
  for (int x = from; x < to; ++x) sum += values[static_cast<size_t>(x)];
  return sum / (to - from);
}

bool HasColumns(std::span<const double> values, int from, int to) {
  return std::min(to, static_cast<int>(values.size())) > std::max(from, 0);
}

// The cut between two sub-frames within [a, b) (a < b), expected at e, inside the span [spanLeft, spanRight): the
// brightest smoothed column when it stands out from both sides and lies near e (a bright gap), else e itself.
int CutSearch(std::span<const double> brightness, int a, int b, int e, int spanLeft, int spanRight, int median) {
  int p = a;
  double peak = -std::numeric_limits<double>::infinity();
  for (int c = a; c < b; ++c) {
    const double smoothed = Mean(brightness, c - kSmoothHalfWidth, c + kSmoothHalfWidth + 1);
    if (smoothed > peak) {
      peak = smoothed;
      p = c;
    }
  }
  const int leftFrom = std::max(spanLeft, p - kSideFar), leftTo = p - kSideNear;
  const int rightFrom = p + kSideNear, rightTo = std::min(spanRight, p + kSideFar);
  if (!HasColumns(brightness, leftFrom, leftTo) || !HasColumns(brightness, rightFrom, rightTo)) return e;
  const double sides = std::max(Mean(brightness, leftFrom, leftTo), Mean(brightness, rightFrom, rightTo));
  if (peak > kPeakOverSides * sides && std::abs(p - e) <= kCutReach * median) return p;
  return e;
}

// One width-outlier pass; true when it split or rebalanced anything.
bool WidthOutlierPass(std::vector<SubFrame>& list, const SubFrameFixInput& input) {
  const int m = InteriorMedianWidth(list);
  const int g = std::max(kMinHalfGap, input.maskGap / 2);
  const int hi = static_cast<int>(m * kOutlierHigh);
  const int lo = static_cast<int>(m * kNeighbourLow);
  const int minPiece = static_cast<int>(m * 0.5);
  bool changed = false;
  size_t j = 0;
  while (j < list.size()) {
    const SubFrame outlier = list[j];
    const int w = outlier.Width();
    if (w <= hi) {
      ++j;
      continue;
    }
    const bool nextSmall = j + 1 < list.size() && list[j + 1].Width() < lo;
    const bool previousSmall = j > 0 && list[j - 1].Width() < lo;
    if (!nextSmall && !previousSmall) {
      const int e = outlier.Left + m + g;
      const int r = static_cast<int>(m * kSplitWindow);
      const int a = std::max(e - r, outlier.Left + kCutMargin);
      const int b = std::min(e + r, outlier.Right - kCutMargin);
      if (a >= b) {
        ++j;
        continue;
      }
      const int s = CutSearch(input.brightness, a, b, e, outlier.Left, outlier.Right, m);
      if (s - g - outlier.Left < minPiece || outlier.Right - (s + g) < minPiece) {
        ++j;
        continue;
      }
      const SubFrame first{outlier.Index, outlier.Left, s - g, outlier.LeftConfidence, kCutConfidence};
      const SubFrame second{outlier.Index, s + g, outlier.Right, kCutConfidence, outlier.RightConfidence};
      Log(input, "Width outlier [" + std::to_string(j) + "]: w=" + std::to_string(w) + " > " + std::to_string(m) +
                     "*1.20=" + std::to_string(hi) + " -> split at " + std::to_string(s) + " -> " +
                     RangeText(first.Left, first.Right) + " + " + RangeText(second.Left, second.Right));
      list[j] = first;
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(j) + 1, second);
      changed = true;
      j += 2;
      continue;
    }
    const size_t k = nextSmall ? j + 1 : j - 1;
    const size_t lower = std::min(j, k), higher = std::max(j, k);
    const int spanLeft = std::min(list[j].Left, list[k].Left);
    const int spanRight = std::max(list[j].Right, list[k].Right);
    const int e = (spanLeft + spanRight) / 2;
    const int r = static_cast<int>(m * kRebalanceWindow);
    const int a = std::max(e - r, spanLeft + kCutMargin);
    const int b = std::min(e + r, spanRight - kCutMargin);
    if (a >= b) {
      ++j;
      continue;
    }
    const int s = CutSearch(input.brightness, a, b, e, spanLeft, spanRight, m);
    const int neighbourWidth = list[k].Width();
    list[lower].Right = s - g;
    list[lower].RightConfidence = kCutConfidence;
    list[higher].Left = s + g;
    list[higher].LeftConfidence = kCutConfidence;
    Log(input, "Width outlier [" + std::to_string(j) + "]: w=" + std::to_string(w) + " + neighbor [" +
                   std::to_string(k) + "]: w=" + std::to_string(neighbourWidth) + " -> rebalance at " +
                   std::to_string(s) + " -> " + RangeText(list[lower].Left, list[lower].Right) +
                   " w=" + std::to_string(list[lower].Width()) + " + " + RangeText(list[higher].Left, list[higher].Right) +
                   " w=" + std::to_string(list[higher].Width()));
    changed = true;
    ++j;
  }
  return changed;
}

// Columns of air or bright leader at the strip's ends.
class AirTest {
 public:
  explicit AirTest(const SubFrameFixInput& input)
      : input_(input),
        threshold_(input.dmin.MeanLevel() * kAirOverBase),
        flat_(std::max(kMinFlatLimit, kFlatOverFloor * input.dmin.VarFloor)) {
    if (input.texture.size() != input.brightness.size()) {
      throw std::invalid_argument("ClampEnds: " + std::to_string(input.texture.size()) + " texture values for " +
                                  std::to_string(input.brightness.size()) + " columns");
    }
  }
  bool operator()(int x) const {
    const size_t i = static_cast<size_t>(x);
    return input_.brightness[i] > threshold_ && input_.texture[i] <= flat_;
  }
  double Threshold() const { return threshold_; }

 private:
  const SubFrameFixInput& input_;
  double threshold_;
  double flat_;
};

// Blank frames and dark slides are film base like the gaps around them: gaps and frames make one region, and
// nothing inside tells where a frame lies. The region's ends are its neighbours' edges, so the frames within it
// (at most `tolerance` of a frame outside) are spread evenly over it when there is no room for one more; left
// where the placement put them, one of their gaps could come out several times as wide as the roll's gaps.
// Returns which frames were placed so.
std::vector<bool> SpreadOverBaseRegions(std::vector<Frame>& frames, std::span<const GapRegion> gaps, int tolerance,
                                        int& adjusted) {
  std::vector<bool> spread(frames.size(), false);
  for (const GapRegion& gap : gaps) {
    std::vector<size_t> inside;
    int64_t widths = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
      const int overlap = std::min(frames[f].Right, gap.End) - std::max(frames[f].Left, gap.Start);
      if (overlap < frames[f].Width() - tolerance) continue;
      inside.push_back(f);
      widths += frames[f].Width();
    }
    if (inside.empty() || widths > gap.Width()) continue;
    const int64_t count = static_cast<int64_t>(inside.size());
    if (gap.Width() >= widths + widths / count) continue;  // room for one more frame: not this rule's case
    const int64_t free = gap.Width() - widths;
    int64_t left = gap.Start;
    for (int64_t k = 0; k < count; ++k) {
      Frame& frame = frames[inside[static_cast<size_t>(k)]];
      left += free * (k + 1) / (count + 1) - free * k / (count + 1);
      const int shift = static_cast<int>(left) - frame.Left;
      adjusted += shift != 0;
      frame.Left += shift;
      frame.Right += shift;
      left += frame.Width();
      spread[inside[static_cast<size_t>(k)]] = true;
    }
  }
  return spread;
}

// The gap an edge lies on: the gap at whose end (left edges) or start (right edges) it lies, or inset from it by
// the snap; none when it lies on no gap.
const GapRegion* GapBefore(std::span<const GapRegion> gaps, int left) {
  const auto at = std::find_if(gaps.begin(), gaps.end(),
                               [&](const GapRegion& gap) { return left >= gap.End && left <= gap.End + kSnapInset; });
  return at == gaps.end() ? nullptr : &*at;
}
const GapRegion* GapAfter(std::span<const GapRegion> gaps, int right) {
  const auto at = std::find_if(gaps.begin(), gaps.end(), [&](const GapRegion& gap) {
    return right <= gap.Start && right >= gap.Start - kSnapInset;
  });
  return at == gaps.end() ? nullptr : &*at;
}

int HalfGap(const SubFrameFixInput& input) { return std::max(kMinHalfGap, input.maskGap / 2); }

// A sub-frame between two gaps of film base at one frame's width is all picture: air or a bright leader or trailer
// lies beyond such a gap, never between the picture and it. (A slide's flat, bright picture passes the air test.)
bool WholeFrameBetweenGaps(const SubFrame& sub, int width, const SubFrameFixInput& input, const AirTest& air) {
  const auto filmGap = [&](const GapRegion* gap) {
    return gap != nullptr && gap->Center >= 0 && static_cast<size_t>(gap->Center) < input.brightness.size() &&
           !air(gap->Center);
  };
  return filmGap(GapBefore(input.gaps, sub.Left)) && filmGap(GapAfter(input.gaps, sub.Right)) &&
         std::abs(sub.Width() - width) <= HalfGap(input);
}

// Two sub-frames touch when neither of the edges between them lies on a gap, no gap lies between them and they
// are less than half a gap apart: there is no room for a gap the analyser could have missed.
bool Touching(const SubFrame& a, const SubFrame& b, const SubFrameFixInput& input) {
  const int halfGap = HalfGap(input);
  if (std::abs(b.Left - a.Right) > halfGap) return false;
  if (GapAfter(input.gaps, a.Right) || GapBefore(input.gaps, b.Left)) return false;
  const int from = std::min(a.Right, b.Left) - halfGap, to = std::max(a.Right, b.Left) + halfGap;
  return std::none_of(input.gaps.begin(), input.gaps.end(),
                      [&](const GapRegion& gap) { return gap.End > from && gap.Start < to; });
}

// Frames that touch have no gap to snap to: the pitch placed the edges between them, and a pitch holds a gap that
// is not there. A run of touching sub-frames whose outer edges lie on gaps and whose span holds its frames at the
// roll's one frame width is cut into that many equal frames.
void DivideTouchingRuns(std::vector<SubFrame>& subs, const SubFrameFixInput& input) {
  if (subs.size() < 3) return;
  const int width = InteriorMedianWidth(subs);
  const int halfGap = HalfGap(input);
  for (size_t i = 0; i + 1 < subs.size();) {
    size_t j = i;
    while (j + 1 < subs.size() && Touching(subs[j], subs[j + 1], input)) ++j;
    if (j == i) {
      ++i;
      continue;
    }
    const int64_t left = subs[i].Left, right = subs[j].Right;
    const int64_t count = static_cast<int64_t>(j - i + 1);
    if (GapBefore(input.gaps, subs[i].Left) && GapAfter(input.gaps, subs[j].Right) &&
        std::llabs(right - left - count * width) <= halfGap) {
      for (size_t k = i; k < j; ++k) {
        const int cut = static_cast<int>(left + DetectNumeric::RoundHalfEven(
                                                    static_cast<double>(right - left) * (k - i + 1) / count));
        subs[k].Right = cut;
        subs[k + 1].Left = cut;
      }
      std::string pieces;
      for (size_t k = i; k <= j; ++k) pieces += (k > i ? " + " : "") + RangeText(subs[k].Left, subs[k].Right);
      Log(input, "Touching [" + std::to_string(i) + ".." + std::to_string(j) + "]: " + RangeText(left, right) +
                     " -> " + pieces);
    }
    i = j + 1;
  }
}

}  // namespace

void GapSnap(std::vector<Frame>& frames, std::span<const GapRegion> gaps, int tolerance, const LogCallback& log) {
  if (gaps.empty()) return;
  int adjusted = 0;
  const std::vector<bool> spread = SpreadOverBaseRegions(frames, gaps, tolerance, adjusted);
  for (size_t f = 0; f < frames.size(); ++f) {
    if (spread[f]) continue;
    Frame& frame = frames[f];
    const GapRegion& before = NearestGap(gaps, frame.Left, true);
    const GapRegion& after = NearestGap(gaps, frame.Right, false);
    const int leftDistance = std::abs(before.End - frame.Left);
    const int rightDistance = std::abs(after.Start - frame.Right);
    bool moved = false;
    if (leftDistance > 0 && leftDistance <= tolerance) {
      frame.Left = before.End;
      moved = true;
    }
    if (rightDistance > 0 && rightDistance <= tolerance) {
      frame.Right = after.Start;
      moved = true;
    }
    adjusted += moved;
  }
  if (adjusted > 0) {
    LogLine(log, "Gap-snap: adjusted " + std::to_string(adjusted) + "/" + std::to_string(frames.size()) +
                     " frames to gap boundaries (tolerance=" + std::to_string(tolerance) + ")");
  }
}

void EdgeClamp(std::vector<Frame>& frames, const LogCallback& log) {
  if (frames.size() < 3) return;
  const int m = InteriorMedianWidth(frames);
  Frame& first = frames.front();
  if (first.Width() > m) {
    const int oldLeft = first.Left, oldWidth = first.Width();
    first.Left = first.Right - m;
    LogLine(log, "Edge-clamp: frame[0] left " + std::to_string(oldLeft) + " -> " + std::to_string(first.Left) +
                     " (width " + std::to_string(oldWidth) + " -> " + std::to_string(first.Width()) + ")");
  }
  Frame& last = frames.back();
  if (last.Width() > m) {
    const int oldRight = last.Right, oldWidth = last.Width();
    last.Right = last.Left + m;
    LogLine(log, "Edge-clamp: frame[" + std::to_string(frames.size() - 1) + "] right " + std::to_string(oldRight) +
                     " -> " + std::to_string(last.Right) + " (width " + std::to_string(oldWidth) + " -> " +
                     std::to_string(last.Width()) + ")");
  }
}

void SubSnap(std::vector<SubFrame>& subs, const SubFrameFixInput& input) {
  if (input.gaps.empty()) return;
  // The first picture's left edge has only the leader before it. A thin picture's shadows within a few hundredths
  // of density of the base score as film base, and the leader's region runs on into the picture: snapped to that
  // region's end, the first frame lost up to a fifth of its picture. Where its right edge lies on the gap after it,
  // it keeps the roll's frame width from there instead, never starting before the region itself. (A right edge the
  // pitch placed, between touching frames, tells nothing of where the picture starts.)
  const int width = subs.size() >= 3 ? InteriorMedianWidth(subs) : 0;
  for (size_t i = 0; i < subs.size(); ++i) {
    SubFrame& sub = subs[i];
    const GapRegion& before = NearestGap(input.gaps, sub.Left, true);
    const GapRegion& after = NearestGap(input.gaps, sub.Right, false);
    const int tolerance = (i == 0 || i + 1 == subs.size()) ? kEndSnapTolerance : kInnerSnapTolerance;
    const int leftDistance = std::abs(before.End - sub.Left);
    const int rightDistance = std::abs(after.Start - sub.Right);
    bool moved = false;
    if (rightDistance > 0 && rightDistance <= tolerance) {
      sub.Right = after.Start - kSnapInset;
      moved = true;
    }
    if (leftDistance > 0 && leftDistance <= tolerance) {
      const int snapped = before.End + kSnapInset;
      // Less than half a frame past the region is a picture the film's start cut, not a thin one.
      const bool rightOnGap = rightDistance <= tolerance;
      const int kept = sub.Right - snapped;
      const bool intoPicture = i == 0 && width > 0 && rightOnGap && kept < width - HalfGap(input) && 2 * kept >= width;
      sub.Left = intoPicture ? std::max(before.Start, sub.Right - width) : snapped;
      moved = true;
    }
    if (moved) {
      Log(input, "Sub-snap [" + std::to_string(i) + "]: " + RangeText(sub.Left, sub.Right) + " w=" +
                     std::to_string(sub.Width()));
    }
  }
  DivideTouchingRuns(subs, input);
}

void ResolveOverlaps(std::vector<SubFrame>& subs, const SubFrameFixInput& input) {
  for (size_t i = 0; i + 1 < subs.size(); ++i) {
    SubFrame& a = subs[i];
    SubFrame& b = subs[i + 1];
    if (a.Right <= b.Left) continue;
    const int oL = b.Left, oR = a.Right;
    Log(input, "Overlap [" + std::to_string(i) + "]-[" + std::to_string(i + 1) + "]: " + RangeText(oL, oR) + " = " +
                   std::to_string(oR - oL) + "px");
    const GapRegion* split = nullptr;
    for (const GapRegion& gap : input.gaps) {
      if (gap.Center < oL || gap.Center > oR || !(gap.Peak > 0)) continue;
      if (split == nullptr || gap.Peak > split->Peak) split = &gap;
    }
    int s = 0;
    const std::string arrow = std::string("  ") + LogText::kArrow + " ";
    if (split != nullptr) {
      s = split->Center;
      Log(input, arrow + "gap split at " + std::to_string(s));
    } else {
      const double confR = a.RightConfidence, confL = b.LeftConfidence;
      if (confR > confL + kYieldMargin) {
        s = a.Right;
        Log(input, arrow + "right yields (confR=" + FixedText(confR, 2) + " > confL=" + FixedText(confL, 2) + ")");
      } else if (confL > confR + kYieldMargin) {
        s = b.Left;
        Log(input, arrow + "left yields (confL=" + FixedText(confL, 2) + " > confR=" + FixedText(confR, 2) + ")");
      } else {
        s = (oL + oR) / 2;
        Log(input, arrow + "midpoint split at " + std::to_string(s));
      }
    }
    a.Right = std::min(a.Right, s);
    b.Left = std::max(b.Left, s);
  }
}

void WidthOutlierPasses(std::vector<SubFrame>& subs, const SubFrameFixInput& input) {
  for (int pass = 1; pass <= kOutlierPasses; ++pass) {
    if (subs.size() < 3) return;
    if (!WidthOutlierPass(subs, input)) return;
    Log(input, "Width outlier pass " + std::to_string(pass) + ": " + std::to_string(subs.size()) +
                   " sub-frames after fixes");
  }
}

int PostTrimTarget(int interiorMedian) {
  if (interiorMedian >= 3001 && interiorMedian <= 3063) return 3000;
  if (interiorMedian >= 1501 && interiorMedian <= 1520) return 1500;
  return interiorMedian % 2 != 0 ? interiorMedian - 1 : interiorMedian;
}

void ClampEnds(std::vector<SubFrame>& subs, const SubFrameFixInput& input) {
  if (subs.size() < 2) return;
  const std::span<const double> brightness = input.brightness;
  const int n = static_cast<int>(brightness.size());
  const int median = subs.size() == 2 ? subs[0].Width() : InteriorMedianWidth(subs);
  const int target = PostTrimTarget(median);
  Log(input, "Edge-clamp target: interior=" + std::to_string(median) + ", post-trim=" + std::to_string(target));
  const AirTest air(input);
  const double threshold = air.Threshold();

  // First sub-frame: past the air (or bright leader) that runs into it.
  SubFrame& first = subs.front();
  {
    const int oL = first.Left, oR = first.Right;
    const bool whole = WholeFrameBetweenGaps(first, target, input, air);
    // The leader's end is advisory: where a thin picture's shadows are as bright as the base it falls inside the
    // picture, and a frame that would keep less than its width less half a gap past it does not start there.
    const bool leaderInPicture = static_cast<int64_t>(oR) - input.dmin.LeaderEnd < target - HalfGap(input);
    int airEnd = whole || leaderInPicture ? oL : std::max(oL, input.dmin.LeaderEnd);
    const int scanEnd = whole ? oL : std::min({oR, oL + kEndScan, n});
    for (int x = std::max(oL, 0); x < scanEnd; ++x) {
      if (air(x)) {
        airEnd = x + 1;
      } else if (x > airEnd + kRunSlack) {
        break;
      }
    }
    // The inset keeps the air's transition out of the picture. Where nothing bright ran into the frame and its
    // edge sits on the gap before it, there is no transition to keep out and the inset would cut picture.
    const bool seenEdge = whole || (airEnd == oL && OnGapEnd(input.gaps, oL));
    first.Left = seenEdge ? oL : std::min(airEnd + kAirInset, oR - kMinClampedWidth);
    Log(input, "Edge-clamp sub[0]: " + RangeText(oL, oR) + " -> " + RangeText(first.Left, first.Right) + " w=" +
                   std::to_string(first.Width()) + " (airEnd=" + std::to_string(airEnd) +
                   ", threshold=" + FixedText(threshold, 0) + ")");
  }

  // Last sub-frame: no wider than the target and short of the air (or bright trailer) after it.
  SubFrame& last = subs.back();
  const size_t lastIndex = subs.size() - 1;
  const int oL = last.Left, oR = last.Right;
  // The target keeps a last frame that runs on into the trailer to one frame's width; one whose right edge sits on
  // the gap after it has its own width, which on a stretching transport exceeds the median of the frames before.
  const bool seenRight = OnGapStart(input.gaps, oR);
  const int64_t reach = static_cast<int64_t>(oL) + target;
  const int limit = static_cast<int>(std::min<int64_t>(n, seenRight ? std::max<int64_t>(reach, oR) : reach));
  last.Right = std::min(oR, limit);
  const bool whole = WholeFrameBetweenGaps(last, target, input, air);
  int airStart = limit;
  const int scanLow = whole ? limit : std::max(oL, limit - kEndScan);
  for (int x = std::min(limit, n) - 1; x >= std::max(scanLow, 0); --x) {
    if (air(x)) {
      airStart = x;
    } else if (x < airStart - kRunSlack) {
      break;
    }
  }
  const bool noAir = airStart == limit;
  last.Right = seenRight && noAir ? limit
               : whole                ? oR
                                      : std::max(airStart - kAirInset, oL + kMinClampedWidth);

  // The ramp of the gap before it that a rigid placement lets into its left edge: the columns the analyser still
  // scores as gap. (A brightness test would take a negative's thin picture, and all of a slide's, for the ramp.)
  if (input.gapScores.size() != brightness.size()) {
    throw std::invalid_argument("ClampEnds: " + std::to_string(input.gapScores.size()) + " gap scores for " +
                                std::to_string(n) + " columns");
  }
  int ramp = 0;
  const int scanEnd = std::min({oL + kTransitionScan, last.Right, n});
  for (int x = std::max(oL, 0); x < scanEnd; ++x) {
    if (input.gapScores[static_cast<size_t>(x)] >= input.gapThreshold) {
      ramp = x - oL + 1;
    } else if (x > oL + ramp + kTransitionSlack) {
      break;
    }
  }
  // An edge snapped past the gap's end already clears the gap's ramp.
  const int shift = OnGapEnd(input.gaps, oL) ? 0 : std::min(ramp + kMinTransitionShift, kTransitionScan);
  last.Left = std::min(oL + shift, last.Right - kMinClampedWidth);
  Log(input, "Gap-transition trim sub[" + std::to_string(lastIndex) + "]: left +" + std::to_string(shift) + " cols");
  Log(input, "Edge-clamp sub[" + std::to_string(lastIndex) + "]: " + RangeText(oL, oR) + " -> " +
                 RangeText(last.Left, last.Right) + " w=" + std::to_string(last.Width()) + " (airStart=" +
                 std::to_string(airStart) + ", threshold=" + FixedText(threshold, 0) + ")");
}

void FixSubFrames(std::vector<SubFrame>& subs, const SubFrameFixInput& input) {
  if (subs.size() < 2 || input.gaps.empty()) return;
  SubSnap(subs, input);
  ResolveOverlaps(subs, input);
  WidthOutlierPasses(subs, input);
  ClampEnds(subs, input);
}

}  // namespace FrameDetect::FrameDetection
