// The operator's wall-clock time: dates written into frame metadata are local, unlike the UTC folder stamps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Offset of the C runtime's local time zone from UTC at that instant, in milliseconds (daylight saving included).
int64_t LocalOffsetMs(int64_t unixMs);
// FormatUtc's patterns, in local time: FormatLocal(ms, "yyyy:MM:dd HH:mm:ss").
std::string FormatLocal(int64_t unixMs, std::string_view pattern);
