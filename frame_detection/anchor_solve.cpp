/*
 * Places frames of a known mask width from strong gaps. FindAnchors turns narrow, strong gaps away
 * from the strip ends into anchors at each gap's end, and merges anchors closer than a mask width.
 * AnchorSolve fills each neighbouring pair of anchors with evenly spaced positions through
 * SolveSegment. It then steps one pitch at a time past the outer anchors through ExtendFromAnchor
 * until a window scores as gap. Overlapping positions and positions off the strip are dropped. The
 * pitch is the mask width plus a gap width, taken from the measured pitch or a 200-column default.
 */
#include "frame_detection/anchor_solve.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

#include "frame_detection/detect_numeric_internal.h"
#include "frame_detection/number_text.h"

namespace FrameDetect {
namespace {

// Used when the measured pitch is not larger than the mask width.
constexpr int kDefaultGapWidth = 200;
constexpr int kMinAnchorGapWidth = 500;
// Only frames starting exactly at an anchor get this confidence; filled and extended frames get 0.
constexpr double kAnchorConfidence = 0.5;

void CheckStep(int maskWidth, int gapWidth, const char* operation) {
  // The sum is widened so two large ints cannot overflow. A zero pitch would divide by zero in
  // SolveSegment and stop ExtendFromAnchor's loop from advancing.
  if (static_cast<int64_t>(maskWidth) + gapWidth <= 0) {
    throw std::invalid_argument(std::string(operation) + ": mask width " + std::to_string(maskWidth) +
                                " and gap width " + std::to_string(gapWidth) + " give no positive pitch");
  }
}

}  // namespace

// Orders by Position alone. Equal positions compare as 0, so the stable sort keeps them in gap
// order.
int Anchor::CompareTo(const Anchor& other) const {
  return Position < other.Position ? -1 : (Position > other.Position ? 1 : 0);
}

std::vector<Anchor> JointOptimizer::FindAnchors(std::span<const GapRegion> gaps, int maskWidth, int gapWidth, int n,
                                                const FramePipelineConfig& config, const LogCallback& log) {
  // A gap width of 200 allows anchor gaps up to 600 columns; a gap width of 100 allows the 500
  // floor.
  const int64_t maxWidth = std::max<int64_t>(kMinAnchorGapWidth, 3 * static_cast<int64_t>(gapWidth));
  // With a mask width of 2000, q is 500, so gaps centred within 500 columns of either end are
  // skipped.
  const int q = maskWidth / 4;
  std::vector<Anchor> anchors;
  for (const GapRegion& gap : gaps) {
    // The negated comparison also rejects a NaN peak.
    if (gap.Width() > maxWidth || !(gap.Peak >= config.StrongGapThreshold)) continue;
    // A gap this close to the strip's ends may be the end of the film, not the start of a frame.
    if (gap.Center < q || gap.Center > static_cast<int64_t>(n) - q) continue;
    // The anchor sits at the gap's end, where the following frame would begin.
    anchors.push_back({gap.End, gap.Peak});
  }
  LogLine(log, "  Gap-derived anchors: " + std::to_string(anchors.size()) + " (from " + std::to_string(gaps.size()) +
                   " gaps, maxWidth=" + std::to_string(maxWidth) + ")");
  std::stable_sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) { return a.CompareTo(b) < 0; });
  // Two anchors less than a frame apart cannot both start frames.
  std::vector<Anchor> merged;
  for (const Anchor& anchor : anchors) {
    // This compares against the last kept anchor, which may already have been replaced. With a
    // mask width of 2000, anchors at 3000 and 4500 collapse into one.
    if (!merged.empty() && static_cast<int64_t>(anchor.Position) - merged.back().Position < maskWidth) {
      // On equal scores the earlier anchor stays.
      if (anchor.Score > merged.back().Score) merged.back() = anchor;
      continue;
    }
    merged.push_back(anchor);
  }
  return merged;
}

std::vector<int> JointOptimizer::SolveSegment(int maskWidth, int gapWidth, const Anchor& a, const Anchor& b) {
  CheckStep(maskWidth, gapWidth, "SolveSegment");
  const int64_t span = static_cast<int64_t>(b.Position) - a.Position;
  const double pitches = static_cast<double>(span) / (static_cast<int64_t>(maskWidth) + gapWidth);
  // For a span of 6600 and a pitch of 2200 there are 3 pitches, so the loop adds 2200 and 4400
  // past the first anchor. A half-way value such as 2.5 rounds to even under the default mode.
  const int64_t count = std::max<int64_t>(1, static_cast<int64_t>(std::nearbyint(pitches)));
  std::vector<int> columns;
  // Anchors about one pitch apart, or not in increasing order, need no fill.
  if (count <= 1) return columns;
  // Dividing the real span spreads any drift from the nominal pitch evenly: a span of 6750 with
  // count 3 steps by 2250.
  const double step = static_cast<double>(span) / static_cast<double>(count);
  for (int64_t k = 1; k < count; ++k) {
    columns.push_back(static_cast<int>(a.Position + static_cast<int64_t>(static_cast<double>(k) * step)));
  }
  return columns;
}

std::vector<int> JointOptimizer::ExtendFromAnchor(int direction, int maskWidth, const Anchor& anchor, int gapWidth,
                                                  std::span<const double> gapScores, const FramePipelineConfig& config,
                                                  int n, const LogCallback& log) {
  CheckStep(maskWidth, gapWidth, "ExtendFromAnchor");
  // The mean below divides by maskWidth, so it must be positive even when the pitch is.
  if (maskWidth <= 0 || (direction != -1 && direction != 1)) {
    throw std::invalid_argument("ExtendFromAnchor: direction " + std::to_string(direction) + ", mask width " +
                                std::to_string(maskWidth));
  }
  const int64_t pitch = static_cast<int64_t>(maskWidth) + gapWidth;
  const double threshold = config.ExtendGapThreshold;
  std::vector<int> columns;
  for (int64_t column = static_cast<int64_t>(anchor.Position) + direction * pitch;
       column >= 0 && column + maskWidth <= n; column += direction * pitch) {
    // gapScores is checked per window, so it must cover every window the loop reaches.
    if (static_cast<size_t>(column + maskWidth) > gapScores.size()) {
      throw std::invalid_argument("ExtendFromAnchor: " + std::to_string(gapScores.size()) + " gap scores for " +
                                  std::to_string(n) + " columns");
    }
    double sum = 0;
    for (int64_t x = column; x < column + maskWidth; ++x) sum += gapScores[static_cast<size_t>(x)];
    const double mean = sum / maskWidth;
    // A frame-sized window that looks like gap is film base or leader: the exposed film has ended.
    if (mean > threshold) {
      LogLine(log, "  Extend: stopping at " + std::to_string(column) + " " + LogText::kDash + " gap score avg " +
                       FixedText(mean, 3) + " > " + FixedText(threshold, 3));
      // The first gap-like window ends the extension; windows beyond it are never examined.
      break;
    }
    columns.push_back(static_cast<int>(column));
  }
  // Leftward steps are collected outward, so reversing returns them in ascending order.
  if (direction < 0) std::reverse(columns.begin(), columns.end());
  return columns;
}

std::vector<Frame> JointOptimizer::AnchorSolve(std::span<const GapRegion> gaps, const MaskWidthResult& mask,
                                               std::span<const double> gapScores, const FramePipelineConfig& config,
                                               int n, const LogCallback& log) {
  if (n < 0 || gapScores.size() < static_cast<size_t>(n)) {
    throw std::invalid_argument("AnchorSolve: " + std::to_string(gapScores.size()) + " gap scores for " +
                                std::to_string(n) + " columns");
  }
  const int mw = mask.MaskWidth;
  // A Pitch of 2300 with a mask width of 2100 gives 200; a Pitch of 2000 falls back to the
  // default.
  const int gapWidth = mask.Pitch > mw ? mask.Pitch - mw : kDefaultGapWidth;
  LogLine(log, "AnchorSolve: maskWidth=" + std::to_string(mw) + " gapWidth=" + std::to_string(gapWidth) +
                   " pitch=" + std::to_string(static_cast<int64_t>(mw) + gapWidth));
  const std::vector<Anchor> anchors = FindAnchors(gaps, mw, gapWidth, n, config, log);
  if (anchors.empty()) {
    LogLine(log, std::string("  No anchors found ") + LogText::kDash + " cannot solve");
    return {};
  }
  // Without a frame width every frame would be empty and the extension would step over the whole strip, 200
  // columns at a time: no frames, so that the detector can fall back on its brightness search.
  if (mw <= 0) {
    LogLine(log, std::string("  No mask width ") + LogText::kDash + " cannot solve");
    return {};
  }
  // The anchor list is only formatted when a log callback exists.
  if (log) {
    std::string line = "  Anchors (" + std::to_string(anchors.size()) + "): ";
    for (size_t i = 0; i < anchors.size(); ++i) {
      if (i > 0) line += ", ";
      line += std::to_string(anchors[i].Position) + "(" + FixedText(anchors[i].Score, 2) + ")";
    }
    log(line);
  }

  // The sets drop positions found twice and yield them in ascending order for the overlap filter.
  std::set<int> positions;
  std::set<int> anchorPositions;
  for (const Anchor& anchor : anchors) {
    positions.insert(anchor.Position);
    anchorPositions.insert(anchor.Position);
  }
  // Only neighbouring anchors are filled, which is why they are sorted and merged first.
  for (size_t i = 0; i + 1 < anchors.size(); ++i) {
    for (int column : SolveSegment(mw, gapWidth, anchors[i], anchors[i + 1])) positions.insert(column);
  }
  for (int column : ExtendFromAnchor(-1, mw, anchors.front(), gapWidth, gapScores, config, n, log)) {
    positions.insert(column);
  }
  for (int column : ExtendFromAnchor(1, mw, anchors.back(), gapWidth, gapScores, config, n, log)) {
    positions.insert(column);
  }

  std::vector<int> kept;
  for (int column : positions) {
    // This greedily keeps a position only if it starts at least a mask width after the last kept
    // one. With a mask width of 2000, positions 0, 1500 and 2100 keep 0 and 2100, and an anchor
    // can be dropped this way.
    if (kept.empty() || static_cast<int64_t>(column) - kept.back() >= mw) kept.push_back(column);
  }
  LogLine(log, "  Positions: " + std::to_string(kept.size()) + " after overlap filter (from " +
                   std::to_string(positions.size()) + ")");

  std::vector<Frame> frames;
  for (int x : kept) {
    // Frames that would start before column 0 or run past the strip's end are left out.
    if (x < 0 || static_cast<int64_t>(x) + mw > n) continue;
    const double confidence = anchorPositions.count(x) ? kAnchorConfidence : 0.0;
    // Each frame's index is its place among the emitted frames, not among the kept positions.
    frames.push_back(Frame{static_cast<int>(frames.size()), x, x + mw, confidence, confidence});
  }
  if (log) {
    log("  Result: " + std::to_string(frames.size()) + " frames");
    for (const Frame& frame : frames) {
      log("    " + frame.ToString() + " conf=[" + FixedText(frame.LeftConfidence, 2) + "," +
          FixedText(frame.RightConfidence, 2) + "]");
    }
  }
  return frames;
}

}  // namespace FrameDetect
