#include "base/local_time.h"

#include <ctime>

#include "base/utc_time.h"

namespace {

// Days from 1970-01-01 to a civil date (Howard Hinnant's algorithm, the inverse of UtcFromUnixMs's).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

int64_t LocalOffsetMs(int64_t unixMs) {
  const int64_t seconds = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
  const std::time_t instant = static_cast<std::time_t>(seconds);
  std::tm local{};
  // The reentrant forms: saves run on worker threads while the UI thread may format dates too.
#ifdef _WIN32
  if (localtime_s(&local, &instant) != 0) return 0;
#else
  if (localtime_r(&instant, &local) == nullptr) return 0;
#endif
  const int64_t localSeconds = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
                               local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return (localSeconds - seconds) * 1000;
}

std::string FormatLocal(int64_t unixMs, std::string_view pattern) {
  return FormatUtc(unixMs + LocalOffsetMs(unixMs), pattern);
}
