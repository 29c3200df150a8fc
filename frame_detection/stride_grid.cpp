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
};

}  // namespace

std::vector<Frame> JointOptimizer::StrideGrid(std::span<const Frame> frames, int n, const PitchModel& model,
                                              const MaskWidthResult& mask, const LogCallback& log) {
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

  // A drifting pitch is followed by the snaps; the grid itself keeps one stride.
  const int gridPitch = model.Degree == 0 ? RoundHalfEven(model.Intercept) : mask.Pitch;
  if (gridPitch <= 0) {
    throw std::invalid_argument("StrideGrid: grid pitch " + std::to_string(gridPitch) + " is not positive");
  }
  std::vector<int64_t> before;
  for (int64_t slot = referenceLeft - gridPitch; slot + halfMask > 0; slot -= gridPitch) before.push_back(slot);
  std::vector<int64_t> slots(before.rbegin(), before.rend());
  slots.push_back(referenceLeft);
  for (int64_t slot = referenceLeft + gridPitch; slot + halfMask <= n; slot += gridPitch) slots.push_back(slot);
  LogLine(log, "StrideGrid: raw grid has " + std::to_string(slots.size()) + " slots [" + std::to_string(slots.front()) +
                   ".." + std::to_string(slots.back()) + "] (gridPitch=" + std::to_string(gridPitch) + ")");
  const std::vector<int64_t> raw = slots;

  std::vector<bool> hydrated(slots.size(), false);
  for (const Confident& pair : confident) {
    size_t nearest = 0;
    int64_t nearestDistance = std::numeric_limits<int64_t>::max();
    for (size_t j = 0; j < slots.size(); ++j) {
      const int64_t distance = std::llabs(slots[j] - pair.column);
      if (distance < nearestDistance) {
        nearestDistance = distance;
        nearest = j;
      }
    }
    if (nearestDistance <= snapRadius && !hydrated[nearest]) {
      slots[nearest] = pair.column;
      hydrated[nearest] = true;
    }
  }

  // A snap may not create an overlap that the grid itself did not have.
  const auto revert = [&](size_t j, size_t partner) {
    LogLine(log, "  Reverting hydration at slot " + std::to_string(j) + ": " + std::to_string(slots[j]) +
                     LogText::kArrow + std::to_string(raw[j]) + " (caused overlap with " +
                     std::to_string(slots[partner]) + ")");
    slots[j] = raw[j];
    hydrated[j] = false;
  };
  for (size_t j = 0; j + 1 < slots.size(); ++j) {
    if (slots[j + 1] < slots[j] + mw && hydrated[j] && raw[j + 1] >= raw[j] + mw) revert(j, j + 1);
    if (j > 0 && slots[j] < slots[j - 1] + mw && hydrated[j] && raw[j] >= raw[j - 1] + mw) revert(j, j - 1);
  }
  const size_t hydratedSlots = static_cast<size_t>(std::count(hydrated.begin(), hydrated.end(), true));
  LogLine(log, "StrideGrid: hydrated " + std::to_string(hydratedSlots) + "/" + std::to_string(slots.size()) +
                   " slots (snapRadius=" + FixedText(snapRadius, 0) + ")");

  std::vector<Entry> valid;
  for (size_t j = 0; j < slots.size(); ++j) {
    const int64_t slot = slots[j];
    if (!(slot + halfMask > 0 && slot < n)) continue;
    if (!valid.empty() && slot < valid.back().column + mw) {
      if (hydrated[j] && !valid.back().hydrated) valid.back() = {slot, true};
      continue;
    }
    valid.push_back({slot, hydrated[j]});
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
      filled.push_back({column, false});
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
