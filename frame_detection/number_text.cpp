#include "frame_detection/number_text.h"

#include <algorithm>
#include <cstdio>

namespace FrameDetect {

std::string ScientificText(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*E", std::clamp(decimals, 0, 17), value);
  std::string result = text;
  // The C library writes at least two exponent digits; the log's form has three.
  const size_t e = result.find('E');
  if (e == std::string::npos || e + 2 > result.size()) return result;  // inf, nan
  const size_t digits = result.size() - (e + 2);
  if (digits < 3) result.insert(e + 2, 3 - digits, '0');
  return result;
}

}  // namespace FrameDetect
