#include "frame_detection/dmin_calibration.h"

#include "frame_detection/number_text.h"

namespace FrameDetect {

std::string DminCalibration::ToString() const {
  // "±" is written as UTF-8, like every text of the log.
  const char* plusMinus = "\xC2\xB1";
  return "Dmin R=" + FixedText(R, 1) + plusMinus + FixedText(SpreadR, 1) + " G=" + FixedText(G, 1) + plusMinus +
         FixedText(SpreadG, 1) + " B=" + FixedText(B, 1) + plusMinus + FixedText(SpreadB, 1) +
         " leaderEnd=" + std::to_string(LeaderEnd) + " varFloor=" + FixedText(VarFloor, 1);
}

}  // namespace FrameDetect
