// Calendar fields of a UTC instant, and the fixed-pattern date texts the program writes (folder stamps, TIFF and
// EXIF dates, log names). Independent of locale and of the C runtime's thread-unsafe gmtime.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct UtcTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

UtcTime UtcFromUnixMs(int64_t unixMs);

// Formats with the tokens yyyy, MM, dd, HH, mm, ss and fff; every other character is copied.
// FormatUtc(ms, "yyyy-MM-dd-HHmmss") gives a scan-folder stamp, "yyyy:MM:dd HH:mm:ss" a TIFF DateTime.
std::string FormatUtc(int64_t unixMs, std::string_view pattern);
