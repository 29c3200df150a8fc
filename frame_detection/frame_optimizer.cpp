/*
 * Moves frame edges onto nearby brightness steps and splits frames wider than two pitches,
 * building new lists instead of editing the input. RefineEdges computes one gradient of mean
 * brightness and asks NearestStrongEdge about each edge, keeping the next frame's left edge 5
 * columns past the previous right edge. SplitWideFrames walks the frames in order and tracks the
 * right edge of the last frame it emitted. Rigid pieces get that edge plus the rigid spacing as
 * their lowest left, and re-centred frames are pushed past it.
 */
#include "frame_detection/frame_optimizer.h"

#include <algorithm>
#include <string>

#include "frame_detection/detect_numeric_internal.h"
#include "frame_detection/dsp.h"
#include "frame_detection/rigid_split.h"

namespace FrameDetect::FrameOptimizer {
namespace {

constexpr int kGradientScale = 5;
// A step must beat the one at the edge by half again, or be strong on its own, to move the edge.
constexpr double kStrongerFactor = 1.5;
constexpr double kStrongStep = 50;
// A refined frame must be wider than 50 columns, or the input edges are kept.
constexpr int kMinRefinedWidth = 50;
constexpr int kMinSpacing = 5;
constexpr double kOverlapConfidence = 0.3;
constexpr int kMinPitch = 100;
// Confidence of the inner edges of an even, non-rigid split.
constexpr double kInnerConfidence = 0.0;
constexpr double kRigidInnerConfidence = 0.5;

std::string Range(int left, int right) { return "[" + std::to_string(left) + ".." + std::to_string(right) + ")"; }

// Every output frame is numbered by its position.
void Renumber(std::vector<Frame>& frames) {
  for (size_t i = 0; i < frames.size(); ++i) frames[i].Index = static_cast<int>(i);
}

}  // namespace

// The window is clipped to [1, length - 2], and when it is empty the position stays. Strict
// comparison keeps the leftmost of equal maxima.
int NearestStrongEdge(std::span<const double> gradient, int position, int radius) {
  const int length = static_cast<int>(gradient.size());
  const int from = std::max(1, position - radius);
  const int to = std::min(length - 2, position + radius);
  if (to < from) return position;
  int best = from;
  for (int x = from + 1; x <= to; ++x) {
    if (gradient[static_cast<size_t>(x)] > gradient[static_cast<size_t>(best)]) best = x;
  }
  // A position outside the gradient counts as a step of 0, so it always moves to the window's best
  // column.
  const double here = (position >= 0 && position < length) ? gradient[static_cast<size_t>(position)] : 0.0;
  const double there = gradient[static_cast<size_t>(best)];
  // It stays only when the best step is both under 1.5 times the step at the edge and under 50.
  // With a step of 40 at the edge, 45 stays (under 60 and 50) and 55 moves (not under 50).
  if (there < kStrongerFactor * here && there < kStrongStep) return position;
  return best;
}

std::vector<Frame> RefineEdges(std::span<const Frame> frames, const ProfileData& profile, int searchRadius) {
  if (frames.empty()) return {};
  const std::vector<double> gradient = Dsp::GradientMagnitude(profile.meanBrightness, kGradientScale);
  std::vector<Frame> out;
  out.reserve(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& in = frames[i];
    int left = NearestStrongEdge(gradient, in.Left, searchRadius);
    int right = NearestStrongEdge(gradient, in.Right, searchRadius);
    // For example, refined edges 100 and 140 leave a width of 40, so both input edges come back.
    if (right <= left + kMinRefinedWidth) {
      left = in.Left;
      right = in.Right;
    }
    // The push is applied after the width check, so it can shorten the frame.
    if (i > 0 && left < out.back().Right + kMinSpacing) left = out.back().Right + kMinSpacing;
    out.push_back(Frame{static_cast<int>(i), left, right, in.LeftConfidence, in.RightConfidence});
  }
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    Frame& a = out[i];
    Frame& b = out[i + 1];
    if (a.Right > b.Left - kMinSpacing) {
      const int meet = (a.Right + b.Left) / 2;
      a.Right = meet;
      a.RightConfidence = std::min(kOverlapConfidence, a.RightConfidence);
      b.Left = meet;
      b.LeftConfidence = std::min(kOverlapConfidence, b.LeftConfidence);
    }
  }
  return out;
}

std::vector<Frame> SplitWideFrames(std::span<const Frame> frames, const ProfileData& profile, int pitch, int maskWidth,
                                   const LogCallback& log) {
  // No frames or a pitch below 100 returns a copy unchanged and not renumbered.
  if (frames.empty() || pitch < kMinPitch) return std::vector<Frame>(frames.begin(), frames.end());
  const int n = static_cast<int>(profile.meanBrightness.size());
  const bool rigid = maskWidth > 0;
  std::vector<Frame> out;
  for (const Frame& frame : frames) {
    const int w = frame.Width();
    const int lastRight = out.empty() ? -1 : out.back().Right;
    // Strictly more than two pitches: with pitch 1000, width 2000 stays and 2600 becomes
    // round(2.6) = 3 frames.
    if (w > 2 * pitch) {
      const int k = std::max(2, DetectNumeric::RoundHalfEven(static_cast<double>(w) / pitch));
      const std::string what = "Split " + Range(frame.Left, frame.Right) + " w=" + std::to_string(w);
      if (!rigid) {
        // Even pieces of w / k with the last taking the remainder: w 2600, k 3 gives 866, 866 and
        // 868 columns.
        const int s = w / k;
        LogLine(log, what + " into " + std::to_string(k) + " frames of ~" + std::to_string(s) + "px");
        for (int j = 0; j < k; ++j) {
          const int left = frame.Left + j * s;
          const int right = j + 1 == k ? frame.Right : frame.Left + (j + 1) * s;
          out.push_back(Frame{0, left, right, j == 0 ? frame.LeftConfidence : kInnerConfidence,
                              j + 1 == k ? frame.RightConfidence : kInnerConfidence});
        }
        continue;
      }
      LogLine(log, what + " into " + std::to_string(k) + " rigid frames of " + std::to_string(maskWidth) + "px");
      // The first rigid piece may start at 0; later ones leave the rigid spacing after the
      // previous frame. highest keeps each piece inside the frame and the strip.
      const int lowest = out.empty() ? 0 : lastRight + RigidSplit::kRigidSpacing;
      const int highest = std::min(frame.Right - maskWidth, n - maskWidth);
      const std::vector<int> lefts =
          RigidSplit::FittingPieceLefts(frame.Left, w, k, maskWidth, lowest, highest, what, log);
      const int pieces = static_cast<int>(lefts.size());
      for (int j = 0; j < pieces; ++j) {
        out.push_back(Frame{0, lefts[static_cast<size_t>(j)], lefts[static_cast<size_t>(j)] + maskWidth,
                            j == 0 ? frame.LeftConfidence : kRigidInnerConfidence,
                            j + 1 == pieces ? frame.RightConfidence : kRigidInnerConfidence});
      }
      if (pieces > 0) continue;
      // Not even one piece fits beside the previous frame: re-centre it like a frame that is not wide.
    } else if (!rigid || w == maskWidth) {
      out.push_back(frame);
      continue;
    }
    // Centred on the frame: [1000..2100) with a 1000px mask has centre 1550, giving [1050..2050).
    // It is clamped into the strip before the push past the previous frame.
    int left = (frame.Left + frame.Right) / 2 - maskWidth / 2;
    left = std::clamp(left, 0, std::max(0, n - maskWidth));
    if (!out.empty() && left < lastRight + RigidSplit::kRigidSpacing) left = lastRight + RigidSplit::kRigidSpacing;
    out.push_back(Frame{0, left, left + maskWidth, frame.LeftConfidence, frame.RightConfidence});
  }
  // The split loop gives every frame index 0, so indices come only from here.
  Renumber(out);
  return out;
}

}  // namespace FrameDetect::FrameOptimizer
