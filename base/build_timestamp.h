// The program's version: the Unix time (seconds) at which this build was stamped. 0 or less means unknown.
#pragma once

#include <cstdint>
#include <string>

int64_t BuildTimestamp();

// "--buildtime" text: "yyyy-MM-dd-HHmm" in UTC, or "unknown" for a stamp of 0 or less.
std::string BuildTimestampText(int64_t stamp);
