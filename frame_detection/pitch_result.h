// The frame pitch estimated from the autocorrelation of a strip's brightness, and the camera type it implies.
#pragma once

#include <string>

#include "frame_detection/camera_type.h"

namespace FrameDetect {

struct PitchResult {
  int Pitch = 3000;  // columns
  double Confidence = 0;
  FrameDetect::CameraType CameraType = FrameDetect::CameraType::Unknown;
  int SecondaryPitch = 0;  // a second pitch of a Mixed roll; 0 when none
  double SecondaryConfidence = 0;

  // "pitch=3000 conf=0.412 type=Standard", with " secondary=1500 conf=0.200" for Mixed.
  std::string ToString() const;
};

}  // namespace FrameDetect
