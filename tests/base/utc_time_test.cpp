/*
 * Checks FormatUtc against calendar dates for fixed millisecond times and patterns, including
 * leap-year rules and a time before the epoch, and checks the text form of the build timestamp.
 */
#include "base/utc_time.h"

#include <gtest/gtest.h>

#include "base/build_timestamp.h"

namespace {

struct UtcCase {
  const char* name;
  int64_t unixMs;
  const char* pattern;
  const char* expected;
};

// Lets gtest show a failing case by its name instead of its raw bytes.
void PrintTo(const UtcCase& c, std::ostream* out) { *out << c.name; }

class UtcFormat : public ::testing::TestWithParam<UtcCase> {};

TEST_P(UtcFormat, MatchesCalendar) {
  EXPECT_EQ(FormatUtc(GetParam().unixMs, GetParam().pattern), GetParam().expected);
}

// The last argument names each instance after its case, so the name field must be a valid
// test-name part.
INSTANTIATE_TEST_SUITE_P(
    Dates, UtcFormat,
    ::testing::Values(UtcCase{"Epoch", 0, "yyyy-MM-dd HH:mm:ss.fff", "1970-01-01 00:00:00.000"},
                      UtcCase{"FolderStamp", 1777665287000, "yyyy-MM-dd-HHmmss", "2026-05-01-195447"},
                      UtcCase{"TiffDateTime", 1777665287123, "yyyy:MM:dd HH:mm:ss", "2026:05:01 19:54:47"},
                      UtcCase{"LeapDay2000", 951782400000, "yyyy-MM-dd", "2000-02-29"},   // leap day of a 400-year leap year
                      UtcCase{"NoLeapDay2100", 4107542399999, "yyyy-MM-dd HH:mm:ss.fff", "2100-02-28 23:59:59.999"},
                      UtcCase{"BeforeEpoch", -1, "yyyy-MM-dd HH:mm:ss.fff", "1969-12-31 23:59:59.999"}),
    [](const auto& info) { return std::string(info.param.name); });

// BuildTimestamp counts seconds, and its text keeps only the minutes; zero or a negative value
// gives "unknown".
TEST(BuildTimestamp, TextForms) {
  EXPECT_EQ(BuildTimestamp(), 1777665287);
  EXPECT_EQ(BuildTimestampText(BuildTimestamp()), "2026-05-01-1954");
  EXPECT_EQ(BuildTimestampText(0), "unknown");
  EXPECT_EQ(BuildTimestampText(-5), "unknown");
}

}  // namespace
