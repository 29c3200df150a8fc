// Fixed-point number texts for log lines: "." as decimal point whatever the platform's locale, and fixed words for
// values that are not numbers, so a log line never depends on the C runtime's spelling of them.
#pragma once

#include <cstdint>
#include <string>

// value with exactly `decimals` digits after the point, rounded; "NaN", "Infinity" or "-Infinity" otherwise.
std::string FormatFixed(double value, int decimals);
// Whole numbers with "," between groups of three digits: "1,234,567".
std::string GroupedDecimal(uint64_t value);
