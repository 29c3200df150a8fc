// Numbers in the detector's log lines and dump: fixed-point, a point as decimal separator whatever the locale
// (the program never calls setlocale, so the C library formats in the "C" locale).
#pragma once

#include <string>

namespace FrameDetect {

// FixedText(2.345, 1) == "2.3"; decimals from 0 to 17.
std::string FixedText(double value, int decimals);

}  // namespace FrameDetect
