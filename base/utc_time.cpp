/*
 * Splits a Unix millisecond count into UTC calendar fields with integer arithmetic only, and
 * renders those fields through a small token pattern. FormatUtc calls UtcFromUnixMs once, then
 * walks the pattern left to right.
 */
#include "base/utc_time.h"

#include <cstdio>

UtcTime UtcFromUnixMs(int64_t unixMs) {
  // Floor division keeps instants before 1970 on the right day.
  int64_t days = unixMs / 86400000;
  int64_t msOfDay = unixMs % 86400000;
  // A negative remainder means the instant lies before midnight of the truncated day. For example,
  // -1 ms gives days 0 and msOfDay -1, which becomes msOfDay 86399999 and days -1, that is
  // 23:59:59.999 on the previous day.
  if (msOfDay < 0) {
    msOfDay += 86400000;
    --days;
  }
  // Civil-from-days over 400-year eras (Howard Hinnant's algorithm).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  UtcTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // mp values 10 and 11 are January and February, which belong to the next calendar year, hence
  // the extra 1.
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(msOfDay / 3600000);
  t.minute = static_cast<int>(msOfDay / 60000 % 60);
  t.second = static_cast<int>(msOfDay / 1000 % 60);
  t.millisecond = static_cast<int>(msOfDay % 1000);
  return t;
}

std::string FormatUtc(int64_t unixMs, std::string_view pattern) {
  const UtcTime t = UtcFromUnixMs(unixMs);
  std::string out;
  char buf[16];
  auto put = [&](const char* fmt, int value) {
    std::snprintf(buf, sizeof buf, fmt, value);
    out += buf;
  };
  // Tokens are case-sensitive, so MM is the month and mm the minute. Each position takes the first
  // token that matches, and anything else is copied one character at a time. "HH:mm" at 07:05
  // gives "07:05".
  for (size_t i = 0; i < pattern.size();) {
    std::string_view rest = pattern.substr(i);
    if (rest.starts_with("yyyy")) { put("%04d", t.year); i += 4; }
    else if (rest.starts_with("MM")) { put("%02d", t.month); i += 2; }
    else if (rest.starts_with("dd")) { put("%02d", t.day); i += 2; }
    else if (rest.starts_with("HH")) { put("%02d", t.hour); i += 2; }
    else if (rest.starts_with("mm")) { put("%02d", t.minute); i += 2; }
    else if (rest.starts_with("ss")) { put("%02d", t.second); i += 2; }
    else if (rest.starts_with("fff")) { put("%03d", t.millisecond); i += 3; }
    else { out += pattern[i]; ++i; }
  }
  return out;
}
