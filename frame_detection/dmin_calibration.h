// The film-base ("Dmin") calibration of one strip: the colour of unexposed film and where the leader ends.
#pragma once

#include <string>

namespace FrameDetect {

struct DminCalibration {
  double R = 0;
  double G = 0;
  double B = 0;
  double SpreadR = 0;
  double SpreadG = 0;
  double SpreadB = 0;
  double VarFloor = 0;  // set by the analyser's ComputeVarianceFloor
  int LeaderEnd = 0;

  double MeanLevel() const { return (R + G + B) / 3; }
  // "Dmin R=15500.0±4.0 G=... B=... leaderEnd=120 varFloor=35.2"
  std::string ToString() const;
};

}  // namespace FrameDetect
