// The camera that exposed a roll, as the frame pitch reveals it. Logged by member name.
#pragma once

namespace FrameDetect {

enum class CameraType : int {
  Standard = 0,
  HalfFrame = 1,
  Panoramic = 2,
  Mixed = 3,  // two pitches on one roll
  Unknown = 4,
};

// "Standard", "HalfFrame", ...; a value outside the enumeration prints as "Unknown".
const char* CameraTypeName(CameraType type);

}  // namespace FrameDetect
