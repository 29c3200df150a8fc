// Numbers in the detector's log lines and dump: fixed-point, a point as decimal separator whatever the locale.
#pragma once

#include <cstdint>
#include <string>

#include "base/decimal_text.h"

namespace FrameDetect {

// FixedText(2.345, 1) == "2.3".
inline std::string FixedText(double value, int decimals) { return FormatFixed(value, decimals); }

// A half-open column range as the detector's log lines write it: RangeText(10, 20) == "[10..20)".
inline std::string RangeText(int64_t left, int64_t right) {
  return "[" + std::to_string(left) + ".." + std::to_string(right) + ")";
}

// One digit, a point, the decimals, "E", the exponent's sign and at least three exponent digits:
// ScientificText(1.25e-7, 2) == "1.25E-007". Decimals from 0 to 17.
std::string ScientificText(double value, int decimals);

}  // namespace FrameDetect
