/*
 * Places count pieces of a fixed width inside a region, each centred on an equal share of the
 * region but pushed right so that pieces never overlap and keep kRigidSpacing apart.
 * FittingPieceLefts retries with fewer pieces until all of them fit.
 */
#include "frame_detection/rigid_split.h"

#include "frame_detection/detect_numeric_internal.h"
#include "frame_detection/mask_width_estimator.h"

namespace FrameDetect::RigidSplit {

std::vector<int> PieceLefts(int left, int width, int count, int pieceWidth, int firstLowest, int highest) {
  std::vector<int> lefts;
  int lowest = firstLowest;
  for (int j = 0; j < count; ++j) {
    // Once the next piece's lowest start passes highest, the whole placement fails rather than
    // returning a partial list.
    if (lowest > highest) return {};
    // E.g. left 0, width 9000 and count 3 give centres 1500, 4500 and 7500.
    const int centre = DetectNumeric::RoundHalfEven(left + static_cast<double>(width) * (j + 0.5) / count);
    const int x = centre - pieceWidth / 2;
    // With empty score arrays and radius 0, BestEdgePair just clamps x into [lowest, highest].
    const int pieceLeft = MaskWidthEstimator::BestEdgePair(x, {}, {}, pieceWidth, 0, lowest, highest);
    lefts.push_back(pieceLeft);
    lowest = pieceLeft + pieceWidth + kRigidSpacing;
  }
  return lefts;
}

std::vector<int> FittingPieceLefts(int left, int width, int count, int pieceWidth, int firstLowest, int highest,
                                   const std::string& what, const LogCallback& log) {
  for (int k = count; k >= 1; --k) {
    std::vector<int> lefts = PieceLefts(left, width, k, pieceWidth, firstLowest, highest);
    if (lefts.empty()) continue;
    if (k < count) {
      LogLine(log, what + ": " + std::to_string(count) + " pieces do not fit - using " + std::to_string(k));
    }
    return lefts;
  }
  LogLine(log, what + ": not even one piece fits");
  return {};
}

}  // namespace FrameDetect::RigidSplit
