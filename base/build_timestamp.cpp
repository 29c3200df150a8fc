#include "base/build_timestamp.h"

#include "base/utc_time.h"

// Fixed rather than taken from the compiler's clock: the single-instance rule compares stamps, and rebuilding the
// same release must not make it "newer" than a copy already running.
int64_t BuildTimestamp() { return 1777665287; }  // 2026-05-01 19:54:47 UTC

std::string BuildTimestampText(int64_t stamp) {
  if (stamp <= 0) return "unknown";
  return FormatUtc(stamp * 1000, "yyyy-MM-dd-HHmm");
}
