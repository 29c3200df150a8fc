// The developer's view of one detection: "debug_profile.csv", one row of the column profile for every tenth strip
// column, rewritten by each detection.
#pragma once

#include <string>

#include "frame_detection/profile_data.h"

namespace FrameDetect::ProfileDump {

inline constexpr const char* kHeader = "x,meanBrightness,localVariance,maskDistance,meanR,meanG,meanB,staLta,novelty";
inline constexpr int kColumnStep = 10;

// Creates or overwrites the file at path (UTF-8), CR LF line ends. Throws std::runtime_error ("Cannot write
// profile dump: " and the path) when the file cannot be created or written.
void Write(const ProfileData& profile, const std::string& path);

}  // namespace FrameDetect::ProfileDump
