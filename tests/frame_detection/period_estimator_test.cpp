/*
 * Checks WindowMax on offset value vectors, and EstimatePitch on synthetic brightness profiles
 * built by Roll. The EstimatePitch checks cover single, half-frame, panoramic and mixed pitch
 * rolls, spans too short for an estimate, and an out-of-range end. It also checks PitchResult's
 * text form.
 */
#include "frame_detection/period_estimator.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "frame_detection/color_negative_analyzer.h"
#include "frame_detection/pitch_result.h"

namespace FrameDetectTest {
namespace {

using FrameDetect::CameraType;
using FrameDetect::ColorNegativeAnalyzer;
using FrameDetect::PitchResult;
using FrameDetect::ProfileData;
namespace PeriodEstimator = FrameDetect::PeriodEstimator;

struct WindowCase {
  const char* name;
  std::vector<double> values;
  // offset is the position of values[0]; the window is center plus or minus halfWidth.
  int offset, center, halfWidth;
  double expected;
};

// Gives each parameterised case its name in test output instead of a byte dump.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class WindowMaxCase : public testing::TestWithParam<WindowCase> {};

TEST_P(WindowMaxCase, LargestInTheWindow) {
  const WindowCase& c = GetParam();
  EXPECT_EQ(PeriodEstimator::WindowMax(c.values, c.offset, c.center, c.halfWidth), c.expected);
}

// WindowMax never returns below -999, which is also what a window overlapping no values gives.
// ClippedRight spans 14 to 16, where only 14 exists, holding 2. WhollyBefore spans -1 to 5, all
// before offset 10.
INSTANTIATE_TEST_SUITE_P(
    Windows, WindowMaxCase,
    testing::Values(WindowCase{"Inside", {1, 5, 3, 9, 2}, 10, 12, 1, 9},      // positions 11..13
                    WindowCase{"ClippedLeft", {1, 5, 3, 9, 2}, 10, 9, 2, 5},  // positions 7..11, only 10 and 11 exist
                    WindowCase{"ClippedRight", {1, 5, 3, 9, 2}, 10, 15, 1, 2},
                    WindowCase{"WhollyOutside", {1, 5, 3, 9, 2}, 10, 100, 5, -999},
                    WindowCase{"WhollyBefore", {1, 5, 3, 9, 2}, 10, 2, 3, -999},
                    WindowCase{"AllBelowFloor", {-5000, -4000}, 0, 0, 3, -999},
                    WindowCase{"Empty", {}, 0, 0, 3, -999}),
    [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// A brightness profile: a base leader and trailer of 1000 columns, frames of (pitch - 200) columns with a level of
// their own and texture, gaps of 200 base columns.
ProfileData Roll(const std::vector<std::pair<int, int>>& segments) {
  // Leader and trailer add 2000 columns, so a roll of 36 frames at pitch 3000 has 110000 columns.
  int n = 2000;
  for (const auto& [count, pitch] : segments) n += count * pitch;
  ProfileData profile(static_cast<size_t>(n));
  int x = 0;
  for (; x < 1000; ++x) profile.meanBrightness[x] = 15000;
  uint32_t state = 1;
  int frame = 0;
  for (const auto& [count, pitch] : segments) {
    for (int k = 0; k < count; ++k, ++frame) {
      for (int i = 0; i < pitch; ++i, ++x) {
        // A fixed-seed linear congruential generator keeps the texture the same on every run,
        // adding 0 to 599 to each frame column.
        state = state * 1664525u + 1013904223u;
        // Frame levels cycle through six values from 5000 to 9000, while each pitch's last 200
        // columns return to the base level of 15000.
        profile.meanBrightness[x] = i < pitch - 200 ? 5000 + 800.0 * ((frame * 7919) % 6) + (state >> 16) % 600 : 15000;
      }
    }
  }
  for (; x < n; ++x) profile.meanBrightness[x] = 15000;
  return profile;
}

struct PitchCase {
  const char* name;
  std::vector<std::pair<int, int>> segments;  // (frames, pitch)
  int pitch;
  CameraType type;
  // secondary is the expected second pitch for mixed rolls, with its own tolerance of 3.
  int secondary;  // 0: none
};

void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.name; }

class EstimatePitchCase : public testing::TestWithParam<PitchCase> {};

TEST_P(EstimatePitchCase, FindsThePitchAndCameraType) {
  const PitchCase& c = GetParam();
  const ProfileData profile = Roll(c.segments);
  // The span skips the 1000-column leader and trailer, so only frames and gaps are measured.
  const PitchResult result =
      ColorNegativeAnalyzer::EstimatePitch(profile, 1000, static_cast<int>(profile.ColumnCount()) - 1000);
  SCOPED_TRACE(result.ToString());
  EXPECT_NEAR(result.Pitch, c.pitch, 2);
  EXPECT_EQ(result.CameraType, c.type);
  EXPECT_GT(result.Confidence, 0.15);
  if (c.secondary == 0) {
    EXPECT_EQ(result.SecondaryPitch, 0);
  } else {
    EXPECT_NEAR(result.SecondaryPitch, c.secondary, 3);
    EXPECT_GT(result.SecondaryConfidence, 0.15);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rolls, EstimatePitchCase,
    testing::Values(PitchCase{"Standard", {{36, 3000}}, 3000, CameraType::Standard, 0},
                    // Half-frame cameras are told apart by the optimiser's pitch limits, not here.
                    PitchCase{"HalfFrame", {{72, 1500}}, 1500, CameraType::Standard, 0},
                    PitchCase{"Panoramic", {{20, 5300}}, 5300, CameraType::Panoramic, 0},
                    PitchCase{"Mixed", {{18, 3000}, {27, 2000}}, 2000, CameraType::Mixed, 3000},
                    PitchCase{"MixedAlternating", {{12, 3000}, {12, 2200}, {12, 3000}, {12, 2200}}, 2200,
                              CameraType::Mixed, 3000}),
    [](const testing::TestParamInfo<PitchCase>& info) { return std::string(info.param.name); });

TEST(EstimatePitch, ShortSpansGiveTheDefault) {
  const ProfileData profile = Roll({{36, 3000}});
  // Spans of 999 and 2401 columns are too short, and an empty span or a reversed one is treated
  // the same way. Each of them gives the default pitch with zero confidence.
  for (const auto& [start, end] : {std::pair{1000, 1999}, std::pair{1000, 3401}, std::pair{1000, 3402}, std::pair{5000, 5000},
                                   std::pair{9000, 4000}}) {
    const PitchResult result = ColorNegativeAnalyzer::EstimatePitch(profile, start, end);
    EXPECT_EQ(result.Pitch, 3000) << start << ".." << end;
    EXPECT_EQ(result.Confidence, 0);
    EXPECT_EQ(result.CameraType, CameraType::Unknown);
    EXPECT_EQ(result.SecondaryPitch, 0);
    EXPECT_EQ(result.ToString(), "pitch=3000 conf=0.000 type=Unknown");
  }
  // Two pitches and a little more are enough.
  EXPECT_EQ(ColorNegativeAnalyzer::EstimatePitch(profile, 1000, 8000).Pitch, 3000);
  // An end one past the profile's column count throws instead of being clipped.
  EXPECT_THROW(ColorNegativeAnalyzer::EstimatePitch(profile, 0, static_cast<int>(profile.ColumnCount()) + 1),
               std::out_of_range);
}

TEST(PitchResult, TextForms) {
  PitchResult result;
  result.Pitch = 2998;
  result.Confidence = 1.2345;
  result.CameraType = CameraType::Standard;
  result.SecondaryPitch = 2000;
  result.SecondaryConfidence = 0.1;
  EXPECT_EQ(result.ToString(), "pitch=2998 conf=1.234 type=Standard");  // 1.2345 is stored just below the half
  result.CameraType = CameraType::Mixed;
  // The secondary pitch and its confidence appear only for Mixed; the Standard form above leaves
  // them out even though they are set.
  EXPECT_EQ(result.ToString(), "pitch=2998 conf=1.234 type=Mixed secondary=2000 conf=0.100");
}

}  // namespace
}  // namespace FrameDetectTest
