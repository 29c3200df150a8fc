/*
 * Checks UiHelpers::ColorPulse and UiHelpers::FormatUnixTime through table-driven cases.
 * ColorPulse blends two 0x00BBGGRR colours over a tick period, and FormatUnixTime turns seconds
 * into a UTC minute string. Each case carries a name that PrintTo and the suite's name generator
 * show in place of the raw struct. Out-of-range arguments must throw std::invalid_argument.
 */
#include "app/ui/ui_helpers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using UiHelpers::Color;

// Red takes the low byte and blue bits 16 to 23, as in a COLORREF; for example Rgb(10, 20, 30) is
// 0x001E140A.
constexpr Color Rgb(int r, int g, int b) { return static_cast<Color>(r | g << 8 | b << 16); }

// The cases fit a weight of (1 - cos(2π·tick/period)) / 2: tick 0 or any whole period gives
// `from`, half a period gives `to`.
struct PulseCase {
  const char* name;
  Color from, to;
  int tick, period;
  Color expected;
};

// Without this overload gtest would print each parameter as raw bytes in failure messages.
void PrintTo(const PulseCase& c, std::ostream* out) { *out << c.name; }

class ColorPulseCases : public ::testing::TestWithParam<PulseCase> {};

TEST_P(ColorPulseCases, FollowsCosine) {
  const PulseCase& c = GetParam();
  EXPECT_EQ(UiHelpers::ColorPulse(c.from, c.to, c.tick, c.period), c.expected);
}

// Quarter period: k = 0.5 exactly, so every channel moves half the way, truncated toward the start colour.
INSTANTIATE_TEST_SUITE_P(
    Pulse, ColorPulseCases,
    ::testing::Values(PulseCase{"StartIsFrom", Rgb(10, 20, 30), Rgb(200, 100, 50), 0, 40, Rgb(10, 20, 30)},
                      PulseCase{"WholePeriodIsFrom", Rgb(10, 20, 30), Rgb(200, 100, 50), 40, 40, Rgb(10, 20, 30)},
                      PulseCase{"TwoPeriodsIsFrom", Rgb(10, 20, 30), Rgb(200, 100, 50), 80, 40, Rgb(10, 20, 30)},
                      PulseCase{"MiddleIsTo", Rgb(10, 20, 30), Rgb(200, 100, 50), 20, 40, Rgb(200, 100, 50)},
                      PulseCase{"QuarterRising", Rgb(0, 0, 0), Rgb(255, 101, 3), 10, 40, Rgb(127, 50, 1)},
                      // (0 - 255) * 0.5 = -127.5 truncates to -127: the channel stays above the midpoint.
                      PulseCase{"QuarterFalling", Rgb(255, 101, 3), Rgb(0, 0, 0), 10, 40, Rgb(128, 51, 2)},
                      PulseCase{"ChannelsStayApart", Rgb(0, 255, 0), Rgb(255, 0, 255), 2, 4, Rgb(255, 0, 255)},
                      PulseCase{"SameColourStill", Rgb(7, 8, 9), Rgb(7, 8, 9), 13, 40, Rgb(7, 8, 9)}),
    [](const auto& info) { return std::string(info.param.name); });

// Blending white to black over one period of 64 ticks keeps each channel within 0 to 255, so no
// channel spills into the top byte.
TEST(ColorPulse, TopByteStaysZero) {
  for (int tick = 0; tick < 64; ++tick) {
    EXPECT_EQ(UiHelpers::ColorPulse(0x00FFFFFF, 0x00000000, tick, 64) >> 24, 0u) << tick;
  }
}

// Both a zero and a negative period must throw rather than return a colour.
TEST(ColorPulse, RejectsPeriodBelowOne) {
  EXPECT_THROW(UiHelpers::ColorPulse(0, 1, 0, 0), std::invalid_argument);
  EXPECT_THROW(UiHelpers::ColorPulse(0, 1, 0, -4), std::invalid_argument);
}

struct TimeCase {
  const char* name;
  int64_t seconds;
  const char* expected;
};

void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.name; }

class FormatUnixTimeCases : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FormatUnixTimeCases, ShowsUtcMinute) {
  // The table treats 0, -1 and INT64_MIN alike as unknown ("?"), so the first shown time is second
  // 1.
  EXPECT_EQ(UiHelpers::FormatUnixTime(GetParam().seconds), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Times, FormatUnixTimeCases,
    ::testing::Values(TimeCase{"Zero", 0, "?"}, TimeCase{"Negative", -1, "?"},
                      TimeCase{"MostNegative", INT64_MIN, "?"}, TimeCase{"FirstSecond", 1, "1970-01-01 00:00"},
                      TimeCase{"BuildTime", 1777665287, "2026-05-01 19:54"},
                      TimeCase{"LastMinuteOfYear9999", 253402300799, "9999-12-31 23:59"}),
    [](const auto& info) { return std::string(info.param.name); });

// 253402300800 is one second after the last accepted case, the first second of a five-digit year,
// which the fixed-width format cannot show; INT64_MAX is far past it.
TEST(FormatUnixTime, RejectsYearTenThousand) {
  EXPECT_THROW(UiHelpers::FormatUnixTime(253402300800), std::invalid_argument);
  EXPECT_THROW(UiHelpers::FormatUnixTime(INT64_MAX), std::invalid_argument);
}

}  // namespace
