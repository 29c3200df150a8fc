/*
 * Tests the library's film conversion. It checks the density table against known entries and
 * against the reference, its single construction under concurrent calls, and ClampTo14's rounding
 * and saturation edges. It also checks single-pixel results and log lines for each film type, and
 * whole frames compared bit for bit with ColorReference::FilmColor. Tests that read the log wrap
 * the call in ConsoleCapture and expect the line to end in the pixel count and the frame size.
 */
#include "imaging/film_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/imaging/color_reference.h"
#include "tests/imaging/planar_image.h"
#include "tests/support/console_capture.h"

namespace {

using TestSupport::ConsoleCapture;

using ColorCorrection::ApplyFilmColor;
using ColorCorrection::BuildDensityLut;
using ColorCorrection::ClampTo14;

// The spot values fix the formula, and the loop then requires every entry to equal the reference
// Density. Entries 0 and 1 both sit at the 16858 cap.
TEST(DensityLut, KnownEntriesAndTheWholeTable) {
  const uint16_t* lut = BuildDensityLut();
  const std::array<std::pair<int, int>, 7> known{
      {{0, 16858}, {1, 16858}, {2, 15804}, {100, 9858}, {6553, 3500}, {65534, 0}, {65535, 0}}};
  for (const auto& [index, density] : known) EXPECT_EQ(lut[index], density) << "entry " << index;
  for (int i = 0; i < 65536; ++i) ASSERT_EQ(lut[i], ColorReference::Density(static_cast<uint16_t>(i))) << i;
}

// Four threads call at once; all of them must get the same pointer, and the build message may
// appear at most once.
TEST(DensityLut, BuiltOnceEvenWhenThreadsRace) {
  ConsoleCapture log;
  std::array<const uint16_t*, 4> seen{};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&seen, t] { seen[t] = BuildDensityLut(); });
  for (auto& thread : threads) thread.join();
  for (const uint16_t* table : seen) EXPECT_EQ(table, seen[0]);
  // Other tests in this process may have built it already; it is never announced twice.
  const std::vector<std::string> lines = log.Lines();
  EXPECT_LE(std::count(lines.begin(), lines.end(), "[COLOR] Density LUT built (65536 entries, 16-bit range)"), 1);
}

// Matches Round with max 16383. −0.51 + 0.5 truncates toward zero to 0, 3e9 and infinity saturate
// to the top, and NaN gives 0.
TEST(ClampTo14, RoundsHalfUpTruncatesAndClamps) {
  EXPECT_EQ(ClampTo14(2.5), 3);
  EXPECT_EQ(ClampTo14(2.4999), 2);
  EXPECT_EQ(ClampTo14(-0.5), 0);
  EXPECT_EQ(ClampTo14(-0.51), 0);
  EXPECT_EQ(ClampTo14(-1e300), 0);
  EXPECT_EQ(ClampTo14(16382.5), 16383);
  EXPECT_EQ(ClampTo14(16383.4), 16383);
  EXPECT_EQ(ClampTo14(3e9), 16383);
  EXPECT_EQ(ClampTo14(std::numeric_limits<double>::infinity()), 16383);
  EXPECT_EQ(ClampTo14(-std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(ClampTo14(std::numeric_limits<double>::quiet_NaN()), 0);
}

// filmColor is kept as a plain integer so that values with no named enumerator, such as 0, 3 and
// 5, can be passed through the cast.
struct PixelCase {
  const char* name;
  int32_t filmColor;
  std::array<uint16_t, 3> in;
  std::array<uint16_t, 3> out;
  const char* log;  // the log line up to the pixel count
};

// Makes gtest print the case name instead of the struct's raw bytes.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

const char* const kNegativeLog = "[COLOR] ColorNeg: density LUT + matrix \xE2\x86\x92 ";

class FilmPixel : public testing::TestWithParam<PixelCase> {};

// A 1x1 frame has one sample per plane, so the vector holds R, G and B in order.
TEST_P(FilmPixel, ConvertsAndLogs) {
  const PixelCase& c = GetParam();
  std::vector<uint16_t> planes{c.in[0], c.in[1], c.in[2]};
  ConsoleCapture log;
  ApplyFilmColor(planes.data(), 1, 1, static_cast<FilmColor>(c.filmColor));
  EXPECT_EQ(planes, std::vector<uint16_t>(c.out.begin(), c.out.end()));
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_EQ(log.Lines().back(), std::string(c.log) + "1px (1x1)");
}

// Types 0, 3 and 5 give the same result as type 1. For NegativeGray6553 every density is 3500, and
// row 0 gives (1.11882 − 0.1013 − 0.01161) × 3500 − 82.603 = 3438.08, which rounds to 3438.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilmPixel,
    testing::Values(
        PixelCase{"NegativeWhite", 1, {65535, 65535, 65535}, {0, 0, 0}, kNegativeLog},
        PixelCase{"NegativeGray6553", 1, {6553, 6553, 6553}, {3438, 2972, 2843}, kNegativeLog},
        PixelCase{"NegativeMixed", 1, {1000, 2000, 3000}, {6439, 4523, 3883}, kNegativeLog},
        PixelCase{"NegativeBlackClampsHigh", 1, {0, 0, 0}, {16383, 16383, 16383}, kNegativeLog},
        PixelCase{"Type0AsNegative", 0, {1000, 2000, 3000}, {6439, 4523, 3883}, kNegativeLog},
        PixelCase{"Type3AsNegative", 3, {1000, 2000, 3000}, {6439, 4523, 3883}, kNegativeLog},
        PixelCase{"Type5AsNegative", 5, {6553, 6553, 6553}, {3438, 2972, 2843}, kNegativeLog},
        PixelCase{"ReversalBrightClamps", 2, {65535, 65535, 65535}, {16383, 16383, 16383},
                  "[COLOR] ColorRev: reversal matrix (no density) \xE2\x86\x92 "},
        // 1.19428 x 0 - 0.08552 x 1000 + 0 - 34.732 < 0; G: 1390.32 + 53.901 = 1444.221; B: -457.2 - 17.463 < 0.
        PixelCase{"ReversalNegativeClampsToZero", 2, {0, 1000, 0}, {0, 1444, 0},
                  "[COLOR] ColorRev: reversal matrix (no density) \xE2\x86\x92 "},
        PixelCase{"BlackWhiteDensestNotClamped", 4, {0, 1, 0}, {16858, 16858, 16858},
                  "[COLOR] B&W: density LUT + mono \xE2\x86\x92 "},
        // Densities 9858, 3500 and 0: integer mean 4452.
        PixelCase{"BlackWhiteIntegerMean", 4, {100, 6553, 65535}, {4452, 4452, 4452},
                  "[COLOR] B&W: density LUT + mono \xE2\x86\x92 "},
        // Mean of the unclamped matrix results (3438.08, 2972.03, 2843.00) is 3084.37.
        PixelCase{"C41MeanOfUnclampedResults", 8, {6553, 6553, 6553}, {3084, 3084, 3084},
                  "[COLOR] B&W C-41: density LUT + matrix + mono \xE2\x86\x92 "}),
    [](const testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

// A width of 0 means zero pixels, so the samples stay as they were even though the height is 5.
TEST(ApplyFilmColor, EmptyFrameChangesNothingAndLogsZeroPixels) {
  std::vector<uint16_t> planes{1, 2, 3};
  ConsoleCapture log;
  ApplyFilmColor(planes.data(), 0, 5, FilmColor::ColorNegative);
  EXPECT_EQ(planes, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(log.Lines().back(), std::string(kNegativeLog) + "0px (0x5)");
}

TEST(ApplyFilmColor, LogsTheFramePixelCount) {
  PlanarImage image(3000, 2000);
  ConsoleCapture log;
  ApplyFilmColor(image.samples.data(), 3000, 2000, FilmColor::ColorNegative);
  EXPECT_EQ(log.Lines().back(), std::string(kNegativeLog) + "6000000px (3000x2000)");
}

// Every film type on scanner-like data (full 16-bit and 14-bit ranges, sizes that are not a whole number of the
// conversion's blocks) against the one-sample-at-a-time reference.
struct FilmImageCase {
  const char* name;
  int32_t filmColor;
  // high is the top of the generated sample range: 65535 for full 16-bit input, 16383 for 14-bit
  // input.
  int width, height, high;
};

void PrintTo(const FilmImageCase& c, std::ostream* os) { *os << c.name; }

class FilmImage : public testing::TestWithParam<FilmImageCase> {};

// The reference runs on a copy of the same scene. quiet captures the library's log line, which
// this test does not check.
TEST_P(FilmImage, BitIdenticalToTheReference) {
  const FilmImageCase& c = GetParam();
  PlanarImage image = MakeSceneImage(c.width, c.height, 0, c.high, 7);
  std::vector<uint16_t> expected = image.samples;
  ColorReference::FilmColor(expected.data(), c.width, c.height, c.filmColor);
  ConsoleCapture quiet;
  ApplyFilmColor(image.samples.data(), c.width, c.height, static_cast<FilmColor>(c.filmColor));
  ASSERT_EQ(image.samples, expected);
}

// Unknown7 depends on the reference treating any unrecognised type as negative film.
INSTANTIATE_TEST_SUITE_P(Cases, FilmImage,
                         testing::Values(FilmImageCase{"Negative16Bit", 1, 257, 31, 65535},
                                         FilmImageCase{"Negative14Bit", 1, 300, 200, 16383},
                                         FilmImageCase{"Reversal16Bit", 2, 257, 31, 65535},
                                         FilmImageCase{"Reversal14Bit", 2, 300, 200, 16383},
                                         FilmImageCase{"BlackWhite", 4, 257, 31, 65535},
                                         FilmImageCase{"C41", 8, 300, 200, 16383},
                                         FilmImageCase{"Unknown7", 7, 129, 3, 65535}),
                         [](const testing::TestParamInfo<FilmImageCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
