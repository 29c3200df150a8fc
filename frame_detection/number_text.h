// Numbers in the detector's log lines and dump: fixed-point, a point as decimal separator whatever the locale.
#pragma once

#include <string>

#include "base/decimal_text.h"

namespace FrameDetect {

// FixedText(2.345, 1) == "2.3".
inline std::string FixedText(double value, int decimals) { return FormatFixed(value, decimals); }

// One digit, a point, the decimals, "E", the exponent's sign and at least three exponent digits:
// ScientificText(1.25e-7, 2) == "1.25E-007". Decimals from 0 to 17.
std::string ScientificText(double value, int decimals);

}  // namespace FrameDetect
