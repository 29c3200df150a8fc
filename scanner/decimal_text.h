// Decimal forms of measured values in the capture log lines ("with no decimals", "with three decimals"). The
// program never changes the C locale, so the point is always the decimal separator.
#pragma once

#include <string>

// Rounded to `decimals` places, halves to even as printf rounds the exact binary value.
std::string FixedText(double value, int decimals);
