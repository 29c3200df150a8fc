#include "frame_detection/number_text.h"

#include <algorithm>
#include <cstdio>

namespace FrameDetect {

std::string FixedText(double value, int decimals) {
  // Large enough for any double in %f form (309 integer digits) plus sign, point and decimals.
  char text[352];
  std::snprintf(text, sizeof text, "%.*f", std::clamp(decimals, 0, 17), value);
  return text;
}

}  // namespace FrameDetect
