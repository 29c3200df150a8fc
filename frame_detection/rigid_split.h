// Cutting one over-wide frame into k pieces of a rigid width: piece j centred at its share of the frame, each at
// least kRigidSpacing columns after the previous one, none past the highest allowed left edge. Shared by the wide
// frame splitter and the trimmer.
#pragma once

#include <string>
#include <vector>

#include "frame_detection/log_callback.h"

namespace FrameDetect::RigidSplit {

inline constexpr int kRigidSpacing = 5;

// The left edges of count pieces of pieceWidth over the frame [left, left + width): piece j at
// round(left + width * (j + 0.5) / count) - pieceWidth / 2 (halves to even), clamped to [lowest, highest] where
// lowest is firstLowest for the first piece and the previous piece's right edge + kRigidSpacing after it. Empty
// when some piece's lowest exceeds highest: the pieces do not fit.
std::vector<int> PieceLefts(int left, int width, int count, int pieceWidth, int firstLowest, int highest);

// PieceLefts with count lowered until the pieces fit (one awkward frame must not cost the roll its other frames);
// logs "<what>: <count> pieces do not fit - using <k>" when it lowers count. Empty when not even one piece fits.
std::vector<int> FittingPieceLefts(int left, int width, int count, int pieceWidth, int firstLowest, int highest,
                                   const std::string& what, const LogCallback& log);

}  // namespace FrameDetect::RigidSplit
