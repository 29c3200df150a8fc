/*
 * Checks RecalibrateDmin, which re-measures the film-base calibration from the columns with the
 * highest gap scores. It takes one percent of the columns, at least twenty or all of them when
 * fewer. It sets R, G and B to their means and the spreads to their population deviations, with a
 * floor of one, and copies LeaderEnd and VarFloor from the given calibration. It returns nothing
 * when the rule of the film type passed to Create rejects the change.
 */
#include "frame_detection/column_profiler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace FrameDetectTest {
namespace {

using FrameDetect::DminCalibration;
using FrameDetect::IColumnProfiler;
using FrameDetect::ProfileData;

// Gap scores rise with the column, so the best-scoring K columns are the last K; those read gapLevel (alternating
// +3 / -3), the rest frameLevel. The recalibration lands on gapLevel only when it takes exactly those K columns.
ProfileData Strip(size_t n, size_t k, double gapLevel, double frameLevel, std::vector<double>& scores) {
  ProfileData profile(n);
  scores.assign(n, 0.0);
  for (size_t x = 0; x < n; ++x) {
    // With an even k the ±3 alternation averages to exactly gapLevel, with a population deviation
    // of 3.
    const double level = x >= n - k ? gapLevel + (x % 2 == 0 ? 3 : -3) : frameLevel;
    profile.meanR[x] = level + 100;
    profile.meanG[x] = level;
    profile.meanB[x] = level - 100;
    profile.meanBrightness[x] = level;
    scores[x] = static_cast<double>(x) / static_cast<double>(n);
  }
  return profile;
}

DminCalibration Calibration(double level) {
  DminCalibration dmin;
  dmin.R = level + 100;
  dmin.G = level;
  dmin.B = level - 100;
  // The spreads of 4 differ from the 3 that is measured, which shows they are recomputed, while
  // LeaderEnd and VarFloor are copied.
  dmin.SpreadR = dmin.SpreadG = dmin.SpreadB = 4;
  dmin.LeaderEnd = 321;
  dmin.VarFloor = 45.5;
  return dmin;
}

TEST(ColumnProfiler, MeasuresOnOnePercentOfTheColumnsAtLeastTwenty) {
  // One percent of 1500 is 15, raised to 20; 250000 gives 2500; 12 columns give all 12.
  for (const auto& [n, k] : {std::pair<size_t, size_t>{1500, 20}, std::pair<size_t, size_t>{250000, 2500},
                             std::pair<size_t, size_t>{12, 12}}) {
    std::vector<double> scores;
    const ProfileData profile = Strip(n, k, 9000, 2000, scores);
    const std::optional<DminCalibration> recalibrated =
        IColumnProfiler::Create(1)->RecalibrateDmin(profile, Calibration(12000), scores);
    ASSERT_TRUE(recalibrated.has_value()) << n;
    EXPECT_EQ(recalibrated->G, 9000) << n;
    EXPECT_EQ(recalibrated->R, 9100) << n;
    EXPECT_EQ(recalibrated->SpreadG, 3) << n;  // the +3 / -3 alternation, population form
    // Leader end and variance floor come from the given calibration.
    EXPECT_EQ(recalibrated->LeaderEnd, 321);
    EXPECT_EQ(recalibrated->VarFloor, 45.5);
  }
}

TEST(ColumnProfiler, SpreadsAreAtLeastOne) {
  std::vector<double> scores;
  ProfileData profile = Strip(3000, 30, 9000, 2000, scores);
  // With 3000 columns the last 30 are taken; made flat, they measure a spread of 0, which is
  // raised to 1.
  for (size_t x = 2970; x < 3000; ++x) profile.meanR[x] = profile.meanG[x] = profile.meanB[x] = 9000;
  const auto recalibrated = IColumnProfiler::Create(4)->RecalibrateDmin(profile, Calibration(12000), scores);
  ASSERT_TRUE(recalibrated.has_value());
  EXPECT_EQ(recalibrated->SpreadR, 1.0);
  EXPECT_EQ(recalibrated->SpreadG, 1.0);
  EXPECT_EQ(recalibrated->SpreadB, 1.0);
}

struct AcceptCase {
  const char* name;
  int filmType;
  double oldLevel;
  double newLevel;
  bool accepted;
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class Acceptance : public testing::TestWithParam<AcceptCase> {};

TEST_P(Acceptance, ByFilmType) {
  const AcceptCase& c = GetParam();
  std::vector<double> scores;
  // Uniform gap columns at newLevel (mean of R, G, B = newLevel).
  ProfileData profile = Strip(2000, 2000, c.newLevel, 0, scores);
  for (size_t x = 0; x < 2000; ++x) {
    // Every column has the same R, G and B, so the choice of columns is irrelevant.
    profile.meanR[x] = profile.meanG[x] = profile.meanB[x] = c.newLevel;
  }
  DminCalibration old;
  old.R = old.G = old.B = c.oldLevel;
  const auto recalibrated = IColumnProfiler::Create(c.filmType)->RecalibrateDmin(profile, old, scores);
  EXPECT_EQ(recalibrated.has_value(), c.accepted);
}

// Type 1 passes only a darker base; type 4 passes a darker one and type 8 rejects an unchanged
// one. Type 2 passes a large enough change either way: +1.9% fails and ±2.5% passes, while on a
// 0.5 base +0.01 fails and +0.03 passes.
INSTANTIATE_TEST_SUITE_P(
    Changes, Acceptance,
    testing::Values(AcceptCase{"NegativeDarkerAccepted", 1, 12000, 11990, true},
                    AcceptCase{"NegativeEqualRejected", 1, 12000, 12000, false},
                    AcceptCase{"NegativeBrighterRejected", 1, 12000, 13000, false},
                    AcceptCase{"BlackAndWhiteDarkerAccepted", 4, 12000, 11000, true},
                    AcceptCase{"ChromogenicEqualRejected", 8, 12000, 12000, false},
                    AcceptCase{"ReversalUp1Point9PercentRejected", 2, 4000, 4076, false},
                    AcceptCase{"ReversalUp2Point5PercentAccepted", 2, 4000, 4100, true},
                    AcceptCase{"ReversalDown2Point5PercentAccepted", 2, 4000, 3900, true},
                    AcceptCase{"ReversalTinyBaseSmallChangeRejected", 2, 0.5, 0.51, false},
                    AcceptCase{"ReversalTinyBaseChangeAboveTwoHundredthsAccepted", 2, 0.5, 0.53, true}),
    [](const testing::TestParamInfo<AcceptCase>& info) { return std::string(info.param.name); });

TEST(ColumnProfiler, ScoresMustCoverTheProfile) {
  std::vector<double> scores;
  const ProfileData profile = Strip(100, 20, 9000, 2000, scores);
  // A score list one shorter than the profile throws.
  scores.pop_back();
  EXPECT_THROW(IColumnProfiler::Create(1)->RecalibrateDmin(profile, Calibration(12000), scores),
               std::invalid_argument);
  // An empty profile with empty scores yields no calibration instead of throwing.
  EXPECT_FALSE(IColumnProfiler::Create(2)->RecalibrateDmin(ProfileData(0), Calibration(12000), {}).has_value());
}

}  // namespace
}  // namespace FrameDetectTest
