// Numbers in the detector's log lines and dump: fixed-point, a point as decimal separator whatever the locale.
#pragma once

#include <string>

#include "app/decimal_text.h"

namespace FrameDetect {

// FixedText(2.345, 1) == "2.3".
inline std::string FixedText(double value, int decimals) { return FormatFixed(value, decimals); }

}  // namespace FrameDetect
