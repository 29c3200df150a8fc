/*
 * Turns frames into sub-frames of one target width. MergeFrames first joins runs of narrow frames,
 * and in the non-rigid case frames linked by near-zero edge confidence. TrimToMaskWidth then
 * splits frames wider than 1.5 targets through SplitRigid, keeps frames that already fit, and
 * crops or re-centres the rest. Each sub-frame carries its frame's position in the merged list, so
 * all pieces of one split frame share an index. In the rigid case re-centred frames start at least
 * one column after the previous sub-frame.
 */
#include "frame_detection/frame_trimmer.h"

#include <algorithm>
#include <string>

#include "frame_detection/detect_numeric_internal.h"
#include "frame_detection/number_text.h"
#include "frame_detection/rigid_split.h"

namespace FrameDetect::FrameTrimmer {
namespace {

// With target 1000, a frame narrower than 980 columns counts as narrow.
constexpr double kNarrowFraction = 0.98;
constexpr double kJoinedConfidence = 0.01;
// A merged frame's outer edge confidences are raised to at least 0.9.
constexpr double kMergedConfidence = 0.9;
// Split only above 1.5 targets, strictly: with target 1000, 1500 is cropped and 1501 split.
constexpr double kWideFactor = 1.5;
constexpr double kInnerConfidence = 0.8;


SubFrame Sub(int index, int left, int right, double leftConfidence, double rightConfidence) {
  return SubFrame{index, left, right, leftConfidence, rightConfidence};
}

}  // namespace

std::vector<Frame> MergeFrames(std::span<const Frame> frames, int targetWidth, bool rigid, const LogCallback& log) {
  // Zero or one frame comes back as a copy.
  if (frames.size() <= 1) return std::vector<Frame>(frames.begin(), frames.end());
  const auto narrow = [&](size_t i) { return frames[i].Width() < kNarrowFraction * targetWidth; };
  const auto joined = [&](size_t a, size_t b) {
    return frames[a].RightConfidence < kJoinedConfidence && frames[b].LeftConfidence < kJoinedConfidence;
  };
  std::vector<Frame> out;
  size_t i = 0;
  while (i < frames.size()) {
    // Joined edges can start a run only in the non-rigid case, but they extend a run in both
    // cases.
    const bool starts = narrow(i) || (!rigid && i + 1 < frames.size() && joined(i, i + 1));
    if (!starts) {
      out.push_back(frames[i]);
      ++i;
      continue;
    }
    size_t j = i;
    while (j + 1 < frames.size() && (narrow(j + 1) || joined(j, j + 1))) ++j;
    if (j == i) {
      out.push_back(frames[i]);
    } else {
      // The merged frame's Index is the input position of its first frame; TrimToMaskWidth indexes
      // by merged position instead.
      const Frame merged{static_cast<int>(i), frames[i].Left, frames[j].Right,
                         std::max(kMergedConfidence, frames[i].LeftConfidence),
                         std::max(kMergedConfidence, frames[j].RightConfidence)};
      LogLine(log, "Merge: frames " + std::to_string(i) + ".." + std::to_string(j) + " " +
                       RangeText(merged.Left, merged.Right) + " w=" + std::to_string(merged.Width()) + " (were " +
                       std::to_string(j - i + 1) + " frames)");
      out.push_back(merged);
    }
    i = j + 1;
  }
  return out;
}

std::vector<SubFrame> SplitRigid(const Frame& frame, int index, int targetWidth, int pitch, bool rigid,
                                 const LogCallback& log) {
  const int w = frame.Width();
  // Ties round to even: w 2500 with pitch 1000 gives 2.5, hence 2; 1600 gives 2 and 2600 gives 3.
  const int k = std::max(2, DetectNumeric::RoundHalfEven(static_cast<double>(w) / pitch));
  std::vector<SubFrame> pieces;
  if (!rigid) {
    // Whole target widths from the right; the first piece takes the remainder.
    std::vector<int> cuts;
    // Cuts at whole target widths back from the right edge: [0..2600) with target 1000 and k 3
    // cuts at 600 and 1600, giving pieces of 600, 1000 and 1000.
    for (int m = k - 1; m >= 1; --m) cuts.push_back(frame.Right - m * targetWidth);
    int left = frame.Left;
    for (size_t c = 0; c <= cuts.size(); ++c) {
      const int right = c < cuts.size() ? cuts[c] : frame.Right;
      pieces.push_back(Sub(index, left, right, c == 0 ? frame.LeftConfidence : kInnerConfidence,
                           c == cuts.size() ? frame.RightConfidence : kInnerConfidence));
      left = right;
    }
    return pieces;
  }
  const std::string what = "Frame " + std::to_string(index) + ": split " + RangeText(frame.Left, frame.Right) +
                           " w=" + std::to_string(w);
  LogLine(log, what + " into " + std::to_string(k) + " rigid subs of " + std::to_string(targetWidth) + "px");
  // Lowest and highest lefts are frame.Left and frame.Right - target, so every piece starts within
  // the frame and ends by its right edge.
  const std::vector<int> lefts = RigidSplit::FittingPieceLefts(frame.Left, w, k, targetWidth, frame.Left,
                                                               frame.Right - targetWidth, what, log);
  for (size_t j = 0; j < lefts.size(); ++j) {
    const int left = lefts[j];
    pieces.push_back(Sub(index, left, left + targetWidth, j == 0 ? frame.LeftConfidence : kInnerConfidence,
                         j + 1 == lefts.size() ? frame.RightConfidence : kInnerConfidence));
    LogLine(log, "  Sub " + std::to_string(j) + ": " + RangeText(left, left + targetWidth) +
                     " w=" + std::to_string(targetWidth));
  }
  return pieces;
}

std::vector<SubFrame> TrimToMaskWidth(std::span<const Frame> frames, int pitch, int maskWidth, const LogCallback& log) {
  if (frames.empty()) return {};
  const bool rigid = maskWidth > 0;
  // Without a rigid mask width the pitch serves as the target.
  const int target = rigid ? maskWidth : pitch;
  if (rigid) {
    LogLine(log, "MaskWidth: using pre-computed " + std::to_string(maskWidth) + "px (rigid)");
  } else {
    LogLine(log, std::string("MaskWidth: no pre-computed value ") + LogText::kDash + " using pitch " +
                     std::to_string(pitch) + " (non-rigid)");
  }
  const std::vector<Frame> merged = MergeFrames(frames, target, rigid, log);
  std::vector<SubFrame> out;
  for (size_t i = 0; i < merged.size(); ++i) {
    const Frame& frame = merged[i];
    const int index = static_cast<int>(i);
    const int w = frame.Width();
    if (w > kWideFactor * target) {
      const std::vector<SubFrame> pieces = SplitRigid(frame, index, target, pitch, rigid, log);
      out.insert(out.end(), pieces.begin(), pieces.end());
      continue;
    }
    // Non-rigid keeps any frame up to the target; rigid keeps only an exact fit.
    if ((!rigid && w <= target) || (rigid && w == target)) {
      out.push_back(Sub(index, frame.Left, frame.Right, frame.LeftConfidence, frame.RightConfidence));
      continue;
    }
    int left = 0;
    if (!rigid) {
      // Centred crop: w 1200 with target 1000 starts 100 columns in.
      left = frame.Left + (w - target) / 2;
      LogLine(log, "Frame " + std::to_string(i) + ": crop " + RangeText(frame.Left, frame.Right) + " w=" +
                       std::to_string(w) + " -> " + RangeText(left, left + target) + " w=" + std::to_string(target));
    } else {
      // Re-centred, so a narrow frame grows on both sides: [1000..1950) with target 1000 has
      // centre 1475 and becomes [975..1975).
      left = (frame.Left + frame.Right) / 2 - target / 2;
      if (!out.empty() && left < out.back().Right + 1) left = out.back().Right + 1;
      LogLine(log, "Frame " + std::to_string(i) + ": rigid " + RangeText(left, left + target) + " from " +
                       RangeText(frame.Left, frame.Right) + " w=" + std::to_string(w));
    }
    out.push_back(Sub(index, left, left + target, frame.LeftConfidence, frame.RightConfidence));
  }
  return out;
}

}  // namespace FrameDetect::FrameTrimmer
