/*
 * Formats a pitch estimate for the log; the secondary pitch is printed only for a Mixed roll, even
 * when one was found otherwise.
 */
#include "frame_detection/pitch_result.h"

#include "frame_detection/number_text.h"

namespace FrameDetect {

std::string PitchResult::ToString() const {
  std::string text = "pitch=" + std::to_string(Pitch) + " conf=" + FixedText(Confidence, 3) +
                     " type=" + CameraTypeName(CameraType);
  if (CameraType == FrameDetect::CameraType::Mixed) {
    text += " secondary=" + std::to_string(SecondaryPitch) + " conf=" + FixedText(SecondaryConfidence, 3);
  }
  return text;
}

}  // namespace FrameDetect
