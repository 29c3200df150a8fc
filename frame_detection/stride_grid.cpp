#include "frame_detection/stride_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "frame_detection/detect_numeric_internal.h"
#include "frame_detection/number_text.h"

namespace FrameDetect {
namespace {

using DetectNumeric::RoundHalfEven;

constexpr double kSnapFraction = 0.3;  // of the model pitch: how far a slot moves onto an anchored frame
constexpr double kHoleFactor = 1.5;    // holes wider than this many pitches get interpolated frames
constexpr double kDefaultHydratedConfidence = 0.5;

struct Confident {
  int64_t column;
  double confidence;
};

struct Entry {
  int64_t column;
  bool hydrated;
  bool moved = false;  // moved into the strip
};

// Of two overlapping slots the anchored one stays, and of two alike the one that lies in the strip as placed.
int Precedence(const Entry& entry) { return (entry.hydrated ? 2 : 0) + (entry.moved ? 0 : 1); }

}  // namespace

std::vector<Frame> JointOptimizer::StrideGrid(std::span<const Frame> frames, int n, const PitchModel& model,
                                              const MaskWidthResult& mask, const LogCallback& log,
                                              std::span<const double> gapScores, double leaderThreshold) {
  const int mw = mask.MaskWidth;
  if (mw <= 0 || frames.empty()) return std::vector<Frame>(frames.begin(), frames.end());
  const int64_t halfMask = mw / 2;

  std::vector<Confident> confident;
  for (const Frame& frame : frames) {
    if (frame.LeftConfidence + frame.RightConfidence > 0) {
      confident.push_back({frame.Left, std::max(frame.LeftConfidence, frame.RightConfidence)});
    }
  }
  std::stable_sort(confident.begin(), confident.end(),
                   [](const Confident& a, const Confident& b) { return a.column < b.column; });

  const int mid = n / 2;
  const double expected = model.Evaluate(mid);
  const double snapRadius = kSnapFraction * expected;

  // The reference: confident and near the middle, where the model pitch is measured.
  size_t reference = 0;
  double bestScore = -std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& frame = frames[i];
    const double offCentre = std::fabs(static_cast<double>(frame.Left + halfMask - mid)) / std::max(1, n);
    const double score = frame.LeftConfidence + frame.RightConfidence - offCentre;
    if (score > bestScore) {
      bestScore = score;
      reference = i;
    }
  }
  const int64_t referenceLeft = frames[reference].Left;
  LogLine(log, "StrideGrid: reference frame [" + std::to_string(reference) + "] at " + std::to_string(referenceLeft) +
                   ", " + std::to_string(confident.size()) +
                   " confident anchors, snapRadius=" + FixedText(snapRadius, 0));

  // One stride, laid from the reference outwards. Each slot is one stride from the slot placed before it, and a
  // slot close to an anchored frame is put on it (hydrated), so the grid starts afresh at every anchored frame: a
  // transport whose pitch drifts by a per cent or two would otherwise carry a single stride, laid once through the
  // reference, hundreds of columns past the frames of the strip's far ends, out of reach of their anchors.
  const int gridPitch = model.Degree == 0 ? RoundHalfEven(model.Intercept) : mask.Pitch;
  if (gridPitch <= 0) {
    throw std::invalid_argument("StrideGrid: grid pitch " + std::to_string(gridPitch) + " is not positive");
  }
  std::vector<bool> used(confident.size(), false);
  // Of the anchored frames within the snap radius of a raw slot, the first in column order takes it.
  const auto snap = [&](int64_t rawSlot, bool& isHydrated) {
    for (size_t c = 0; c < confident.size(); ++c) {
      if (!used[c] && std::llabs(confident[c].column - rawSlot) <= snapRadius) {
        used[c] = true;
        isHydrated = true;
        return confident[c].column;
      }
    }
    isHydrated = false;
    return rawSlot;
  };
  struct Slot {
    int64_t column;
    int64_t raw;
    bool hydrated;
  };
  std::vector<Slot> placed;
  {
    bool isHydrated = false;
    const int64_t column = snap(referenceLeft, isHydrated);
    placed.push_back({column, referenceLeft, isHydrated});
  }
  std::vector<Slot> before;
  for (int64_t raw = placed.front().column - gridPitch; raw + halfMask > 0;) {
    bool isHydrated = false;
    const int64_t column = snap(raw, isHydrated);
    before.push_back({column, raw, isHydrated});
    raw = column - gridPitch;
  }
  for (int64_t raw = placed.front().column + gridPitch; raw + halfMask <= n;) {
    bool isHydrated = false;
    const int64_t column = snap(raw, isHydrated);
    placed.push_back({column, raw, isHydrated});
    raw = column + gridPitch;
  }
  placed.insert(placed.begin(), before.rbegin(), before.rend());
  std::vector<int64_t> slots, raw;
  std::vector<bool> hydrated;
  for (const Slot& slot : placed) {
    slots.push_back(slot.column);
    raw.push_back(slot.raw);
    hydrated.push_back(slot.hydrated);
  }
  LogLine(log, "StrideGrid: raw grid has " + std::to_string(raw.size()) + " slots [" + std::to_string(raw.front()) +
                   ".." + std::to_string(raw.back()) + "] (gridPitch=" + std::to_string(gridPitch) + ")");

  // A snap may not create an overlap with another anchored frame that the grid itself did not have. An overlap
  // with a slot that nothing anchors is no reason to move an anchored frame off its gap: the placement of
  // unanchored slots is only the grid's guess, and the valid list below gives way to the anchored one.
  const auto revert = [&](size_t j, size_t partner) {
    LogLine(log, "  Reverting hydration at slot " + std::to_string(j) + ": " + std::to_string(slots[j]) +
                     LogText::kArrow + std::to_string(raw[j]) + " (caused overlap with " +
                     std::to_string(slots[partner]) + ")");
    slots[j] = raw[j];
    hydrated[j] = false;
  };
  for (size_t j = 0; j + 1 < slots.size(); ++j) {
    if (slots[j + 1] < slots[j] + mw && hydrated[j] && hydrated[j + 1] && raw[j + 1] >= raw[j] + mw) {
      revert(j, j + 1);
    }
    if (j > 0 && slots[j] < slots[j - 1] + mw && hydrated[j] && hydrated[j - 1] && raw[j] >= raw[j - 1] + mw) {
      revert(j, j - 1);
    }
  }
  const size_t hydratedSlots = static_cast<size_t>(std::count(hydrated.begin(), hydrated.end(), true));
  LogLine(log, "StrideGrid: hydrated " + std::to_string(hydratedSlots) + "/" + std::to_string(slots.size()) +
                   " slots (snapRadius=" + FixedText(snapRadius, 0) + ")");

  // A slot whose centre lies inside the strip stands for a frame that is at least half on the film; its frame is
  // moved wholly inside, because a frame edge outside the strip is no column of the film and would be reported and
  // cut as one. A slot that had to be moved gives way to any slot that did not.
  std::vector<Entry> valid;
  const int64_t lastLeft = static_cast<int64_t>(n) - mw;
  for (size_t j = 0; j < slots.size(); ++j) {
    int64_t slot = slots[j];
    if (!(slot + halfMask > 0 && slot < n) || lastLeft < 0) continue;
    const bool moved = slot < 0 || slot > lastLeft;
    slot = std::clamp<int64_t>(slot, 0, lastLeft);
    const Entry entry{slot, hydrated[j], moved};
    if (!valid.empty() && slot < valid.back().column + mw) {
      if (Precedence(entry) > Precedence(valid.back())) valid.back() = entry;
      continue;
    }
    valid.push_back(entry);
  }

  // The grid spans the whole strip, but the film's frames end where the film base of the leader and the trailer
  // begins, however long they are: the same test that ends the anchor solve's extension, a frame window that
  // scores as gap on average. Only the outermost slots go, up to the first anchored or exposed one, so that a
  // blank frame between exposed ones keeps its slot.
  if (!gapScores.empty()) {
    if (gapScores.size() < static_cast<size_t>(n)) {
      throw std::invalid_argument("StrideGrid: " + std::to_string(gapScores.size()) + " gap scores for " +
                                  std::to_string(n) + " columns");
    }
    const auto filmBase = [&](const Entry& entry) {
      if (entry.hydrated) return false;
      double sum = 0;
      for (int64_t x = entry.column; x < entry.column + mw; ++x) sum += gapScores[static_cast<size_t>(x)];
      return sum / mw > leaderThreshold;
    };
    size_t first = 0, last = valid.size();
    while (first < last && filmBase(valid[first])) ++first;
    while (last > first && filmBase(valid[last - 1])) --last;
    const size_t dropped = valid.size() - (last - first);
    if (dropped > 0) {
      LogLine(log, "StrideGrid: dropped " + std::to_string(dropped) + " slots on the film base of leader or trailer");
      valid = std::vector<Entry>(valid.begin() + static_cast<std::ptrdiff_t>(first),
                                 valid.begin() + static_cast<std::ptrdiff_t>(last));
    }
  }

  std::vector<Entry> filled;
  for (size_t i = 0; i < valid.size(); ++i) {
    filled.push_back(valid[i]);
    if (i + 1 == valid.size() || !(expected > 0)) continue;
    const int64_t a = valid[i].column;
    const int64_t b = valid[i + 1].column;
    if (!(static_cast<double>(b - a) > kHoleFactor * expected)) continue;
    const double ratio = static_cast<double>(b - a) / expected;
    // A hole needing more frames than an int counts has steps far below a frame's width: nothing to fill.
    if (!(ratio < std::numeric_limits<int>::max())) continue;
    const int count = std::max(1, RoundHalfEven(ratio));
    const double step = static_cast<double>(b - a) / count;
    if (step < mw) continue;
    for (int k = 1; k < count; ++k) {
      const int64_t column = a + RoundHalfEven(k * step);
      filled.push_back({column, false, false});
      LogLine(log, "  Gap-fill: inserted interpolated frame at " + std::to_string(column) + " (gap " +
                       std::to_string(a) + LogText::kArrow + std::to_string(b) + ", N=" + std::to_string(count) + ")");
    }
  }

  std::vector<Frame> result;
  size_t hydratedFrames = 0;
  for (const Entry& entry : filled) {
    double confidence = 0;
    if (entry.hydrated) {
      ++hydratedFrames;
      confidence = kDefaultHydratedConfidence;
      const auto match = std::find_if(confident.begin(), confident.end(),
                                      [&](const Confident& c) { return c.column == entry.column; });
      if (match != confident.end() && match->confidence > 0) confidence = match->confidence;
    }
    const int left = static_cast<int>(entry.column);
    result.push_back(Frame{static_cast<int>(result.size()), left, left + mw, confidence, confidence});
  }
  if (log) {
    log("StrideGrid: " + std::to_string(result.size()) + " frames (" + std::to_string(hydratedFrames) + " hydrated, " +
        std::to_string(result.size() - hydratedFrames) + " interpolated)");
    for (const Frame& frame : result) {
      log("    " + frame.ToString() + " [" + (frame.LeftConfidence > 0 ? "hydrated" : "interpolated") + "]");
    }
  }
  return result;
}

}  // namespace FrameDetect
