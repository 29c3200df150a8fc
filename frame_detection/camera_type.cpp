/*
 * Names each camera type for the log with one switch case per enumerator.
 */
#include "frame_detection/camera_type.h"

namespace FrameDetect {

const char* CameraTypeName(CameraType type) {
  switch (type) {
    case CameraType::Standard: return "Standard";
    case CameraType::HalfFrame: return "HalfFrame";
    case CameraType::Panoramic: return "Panoramic";
    case CameraType::Mixed: return "Mixed";
    case CameraType::Unknown: return "Unknown";
  }
  // Only values outside the enumeration reach here.
  return "Unknown";
}

}  // namespace FrameDetect
