#include "frame_detection/frame_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "frame_detection/column_profile.h"
#include "frame_detection/column_profiler.h"
#include "tests/frame_detection/function_strip.h"

namespace FrameDetectTest {
namespace {

using FrameDetect::DminCalibration;
using FrameDetect::FramePipelineConfig;
using FrameDetect::IColumnProfiler;
using FrameDetect::IFrameAnalyzer;
using FrameDetect::ProfileData;

struct FactoryCase {
  const char* name;
  int filmType;
  const char* analyzer;
  const char* profiler;
  bool reversalPreset;
};

void PrintTo(const FactoryCase& c, std::ostream* os) { *os << c.name; }

class Factories : public testing::TestWithParam<FactoryCase> {};

TEST_P(Factories, ChooseByFilmType) {
  const FactoryCase& c = GetParam();
  const auto analyzer = IFrameAnalyzer::Create(c.filmType);
  const auto profiler = IColumnProfiler::Create(c.filmType);
  EXPECT_STREQ(analyzer->Name(), c.analyzer);
  EXPECT_STREQ(profiler->Name(), c.profiler);
  const FramePipelineConfig config = analyzer->Config();
  EXPECT_EQ(config.GapEnterThreshold, c.reversalPreset ? 0.55 : 0.8);
  EXPECT_EQ(config.GapStayThreshold, c.reversalPreset ? 0.3 : 0.5);
  EXPECT_EQ(config.ExtendGapThreshold, 0.7);
  EXPECT_EQ(config.StrongGapThreshold, 0.5);
  EXPECT_EQ(config.TemplateGapThreshold, c.reversalPreset ? 0.7 : 0.9);
  EXPECT_EQ(config.MinGapWidth, 8);
  EXPECT_EQ(config.MinTemplateGaps, c.reversalPreset ? 2 : 3);
  EXPECT_EQ(config.MinWidthSamples, c.reversalPreset ? 1 : 3);
}

INSTANTIATE_TEST_SUITE_P(
    FilmTypes, Factories,
    testing::Values(FactoryCase{"ColorNegative", 1, "ColorNegativeAnalyzer", "ColorNegativeProfiler", false},
                    FactoryCase{"Reversal", 2, "ReversalAnalyzer", "ReversalProfiler", true},
                    FactoryCase{"Three", 3, "ColorNegativeAnalyzer", "ColorNegativeProfiler", false},
                    FactoryCase{"BlackAndWhite", 4, "ClassicBWAnalyzer", "ClassicBWProfiler", false},
                    FactoryCase{"Chromogenic", 8, "ChromogenicBWAnalyzer", "ChromogenicBWProfiler", false},
                    FactoryCase{"Zero", 0, "ColorNegativeAnalyzer", "ColorNegativeProfiler", false},
                    FactoryCase{"NinetyNine", 99, "ColorNegativeAnalyzer", "ColorNegativeProfiler", false},
                    FactoryCase{"Negative", -2, "ColorNegativeAnalyzer", "ColorNegativeProfiler", false}),
    [](const testing::TestParamInfo<FactoryCase>& info) { return std::string(info.param.name); });

ProfileData FlatProfile(size_t n, double brightness, double texture) {
  ProfileData profile(n);
  for (size_t x = 0; x < n; ++x) {
    profile.meanR[x] = profile.meanG[x] = profile.meanB[x] = profile.meanBrightness[x] = brightness;
    profile.localVariance[x] = texture;
  }
  return profile;
}

TEST(FrameAnalyzer, ShortStripsKeepTheStartCalibration) {
  for (int filmType : {1, 2, 4, 8}) {
    const auto analyzer = IFrameAnalyzer::Create(filmType);
    const DminCalibration dmin = analyzer->CalibrateDmin(FlatProfile(199, 20000, 3));
    const bool reversal = filmType == 2;
    EXPECT_EQ(dmin.R, reversal ? 5000 : 15500);
    EXPECT_EQ(dmin.G, reversal ? 5000 : 11500);
    EXPECT_EQ(dmin.B, reversal ? 5000 : 10600);
    EXPECT_EQ(dmin.SpreadR, 4.0);
    EXPECT_EQ(dmin.SpreadG, 4.0);
    EXPECT_EQ(dmin.SpreadB, 4.0);
    EXPECT_EQ(dmin.LeaderEnd, 0);
    EXPECT_EQ(dmin.VarFloor, 0);
    // From 200 columns on the strip is measured.
    EXPECT_EQ(analyzer->CalibrateDmin(FlatProfile(200, 20000, 3)).R, 20000);
  }
}

TEST(FrameAnalyzer, CalibrationTakesTheBrightestFlatColumnsOfANegative) {
  // 1000 columns: brightness rises with the column, every tenth column is textured (and brightest of all).
  ProfileData profile(1000);
  for (size_t x = 0; x < 1000; ++x) {
    const bool textured = x % 10 == 0;
    profile.meanBrightness[x] = textured ? 40000 : 10000 + static_cast<double>(x);
    profile.meanR[x] = profile.meanBrightness[x] + 300;
    profile.meanG[x] = profile.meanBrightness[x];
    profile.meanB[x] = profile.meanBrightness[x] - 300;
    profile.localVariance[x] = textured ? 5000 : 20;
  }
  const DminCalibration dmin = IFrameAnalyzer::Create(1)->CalibrateDmin(profile);
  // Flat candidates lie inside the 50-column margins; the 30 brightest are columns 949 down to 917 without the
  // textured 940, 930 and 920.
  std::vector<double> taken;
  for (int x = 949; taken.size() < 30; --x) {
    if (x % 10 != 0) taken.push_back(10000 + x);
  }
  double mean = 0, squares = 0;
  for (double v : taken) {
    mean += v;
    squares += v * v;
  }
  mean /= 30;
  const double spread = std::sqrt(squares / 30 - mean * mean);
  EXPECT_NEAR(dmin.G, mean, 1e-9);
  EXPECT_NEAR(dmin.R, mean + 300, 1e-9);
  EXPECT_NEAR(dmin.SpreadG, spread, 1e-6);
  EXPECT_EQ(dmin.VarFloor, 20);
  // Slide film takes the darkest instead: columns 51 .. 83 without 60, 70 and 80, which add up to 2001.
  const DminCalibration slide = IFrameAnalyzer::Create(2)->CalibrateDmin(profile);
  EXPECT_NEAR(slide.G, 10000 + 2001.0 / 30, 1e-9);
  EXPECT_LT(slide.G, dmin.G);
}

TEST(FrameAnalyzer, SprocketLitBaseColumnsAreNotTheFilmBase) {
  // Pictures (textured, dark) on most of the strip, film base between them, and where sprocket holes reach into the
  // profiled rows, base columns lit brighter and far more textured than the base itself. The base is measured on
  // the flatter half of the columns, which the picture's texture bounds; the hole-lit columns are not among them.
  ProfileData profile(2000);
  for (size_t x = 0; x < 2000; ++x) {
    const int kind = x % 20 < 12 ? 0 : (x % 20 < 17 ? 1 : 2);  // picture, base, hole-lit base
    const double brightness[3] = {5000, 12000, 14000};
    const double texture[3] = {3000, 150, 8000};
    profile.meanR[x] = profile.meanG[x] = profile.meanB[x] = profile.meanBrightness[x] = brightness[kind];
    profile.localVariance[x] = texture[kind];
  }
  const DminCalibration dmin = IFrameAnalyzer::Create(1)->CalibrateDmin(profile);
  EXPECT_EQ(dmin.G, 12000);
  EXPECT_EQ(dmin.VarFloor, 150);
}

// A negative's film: a 600-column leader of base, then pictures of 2800 columns between gaps of 200, preceded by
// `air` columns of air (the flat-field level in every channel).
ProfileData FilmAfterAir(size_t air) {
  const size_t film = 7000;
  ProfileData profile(air + film);
  for (size_t x = 0; x < air + film; ++x) {
    const bool isAir = x < air;
    const size_t f = x - air;
    const bool base = !isAir && (f < 600 || (f - 600) % 3000 >= 2800);
    const double rgb[3] = {isAir ? 52000.0 : base ? 15500.0 : 6000.0, isAir ? 50500.0 : base ? 11500.0 : 4000.0,
                           isAir ? 49000.0 : base ? 10600.0 : 3500.0};
    profile.meanR[x] = rgb[0], profile.meanG[x] = rgb[1], profile.meanB[x] = rgb[2];
    profile.meanBrightness[x] = (rgb[0] + rgb[1] + rgb[2]) / 3;
    profile.localVariance[x] = isAir ? 3 : base ? 5 : 3000;
  }
  return profile;
}

TEST(FrameAnalyzer, AirBeforeTheFilmIsNotTheFilmBase) {
  // Air is brighter than any film base and as flat: the calibration is the film's own, and the leader ends as far
  // into the strip as the air put it.
  for (int filmType : {1, 4, 8}) {
    const auto analyzer = IFrameAnalyzer::Create(filmType);
    const DminCalibration film = analyzer->CalibrateDmin(FilmAfterAir(0));
    const DminCalibration scan = analyzer->CalibrateDmin(FilmAfterAir(300));
    EXPECT_EQ(film.R, 15500);
    EXPECT_EQ(scan.R, film.R) << "film type " << filmType;
    EXPECT_EQ(scan.G, film.G);
    EXPECT_EQ(scan.B, film.B);
    EXPECT_EQ(scan.VarFloor, film.VarFloor);
    EXPECT_EQ(scan.LeaderEnd, film.LeaderEnd + 300);
  }
  // A strip that is air from end to end keeps measuring it: there is no film to prefer.
  ProfileData air = FlatProfile(500, 50000, 3);
  EXPECT_EQ(IFrameAnalyzer::Create(1)->CalibrateDmin(air).R, 50000);
}

TEST(FrameAnalyzer, LeaderEndSecondPassFindsAnEarlyTexturedColumn) {
  // Base-coloured from column 0: no 100-column window leaves the base level, so the second pass looks for the
  // first textured column from 10 on.
  ProfileData profile = FlatProfile(600, 12000, 4);
  profile.localVariance[37] = 400;
  EXPECT_EQ(IFrameAnalyzer::Create(1)->CalibrateDmin(profile).LeaderEnd, 37);
  profile.localVariance[37] = 4;
  profile.meanBrightness[420] = 5000;  // darker than half the base
  EXPECT_EQ(IFrameAnalyzer::Create(1)->CalibrateDmin(profile).LeaderEnd, 420);
  profile.meanBrightness[420] = 12000;
  EXPECT_EQ(IFrameAnalyzer::Create(1)->CalibrateDmin(profile).LeaderEnd, 0);
}

struct TrailerCase {
  const char* name;
  int filmType;
  int baseRun;  // base-like columns at the end of a 3000-column strip of textured film
  int expected; // trailer start; 3000 means no trailer
};

void PrintTo(const TrailerCase& c, std::ostream* os) { *os << c.name; }

class TrailerStart : public testing::TestWithParam<TrailerCase> {};

TEST_P(TrailerStart, NeedsMoreThan200BaseColumns) {
  const TrailerCase& c = GetParam();
  ProfileData profile = FlatProfile(3000, 12000, 900);  // exposed film: textured
  for (int x = 3000 - c.baseRun; x < 3000; ++x) profile.localVariance[x] = 3;
  DminCalibration dmin;
  dmin.R = dmin.G = dmin.B = 12000;
  dmin.VarFloor = 2;  // limit max(10, 8)
  EXPECT_EQ(IFrameAnalyzer::Create(c.filmType)->FindTrailerStart(profile, dmin), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Runs, TrailerStart,
                         testing::Values(TrailerCase{"NegativeRunOf200", 1, 200, 3000},
                                         TrailerCase{"NegativeRunOf201", 1, 201, 2799},
                                         TrailerCase{"ReversalRunOf201", 2, 201, 2799},
                                         TrailerCase{"NegativeWholeSearchWindow", 1, 3000, 0},
                                         TrailerCase{"NoBaseAtAll", 4, 0, 3000}),
                         [](const testing::TestParamInfo<TrailerCase>& info) { return std::string(info.param.name); });

TEST(FrameAnalyzer, SlideTrailerOfAirStartsWhereTheBrightnessHalves) {
  ProfileData profile = FlatProfile(8000, 9000, 900);
  for (int x = 7950; x < 8000; ++x) profile.meanBrightness[x] = 50000;  // air after the film
  DminCalibration dmin;
  dmin.R = dmin.G = dmin.B = 4000;  // base-like needs brightness <= 12000 and little texture: nothing here
  dmin.VarFloor = 2;
  EXPECT_EQ(IFrameAnalyzer::Create(2)->FindTrailerStart(profile, dmin), 7950);
  EXPECT_EQ(IFrameAnalyzer::Create(1)->FindTrailerStart(profile, dmin), 8000);
}

TEST(FrameAnalyzer, VarianceFloorFallbacks) {
  // Nothing base-coloured: no leader gives the mean spread; a leader gives its mean texture.
  ProfileData profile = FlatProfile(500, 1000, 70);
  for (int x = 0; x < 40; ++x) profile.localVariance[x] = 7;
  DminCalibration dmin;
  dmin.R = dmin.G = dmin.B = 20000;
  dmin.SpreadR = 3;
  dmin.SpreadG = 6;
  dmin.SpreadB = 12;
  FrameDetect::ColumnProfile::ComputeMaskDistance(profile, dmin);
  IFrameAnalyzer::Create(1)->ComputeVarianceFloor(profile, dmin);
  EXPECT_EQ(dmin.VarFloor, 7);  // mean of (3, 6, 12)
  dmin.LeaderEnd = 40;
  IFrameAnalyzer::Create(1)->ComputeVarianceFloor(profile, dmin);
  EXPECT_EQ(dmin.VarFloor, 7);  // the leader's texture, also 7
  dmin.LeaderEnd = 50;
  IFrameAnalyzer::Create(1)->ComputeVarianceFloor(profile, dmin);
  EXPECT_DOUBLE_EQ(dmin.VarFloor, (40 * 7 + 10 * 70) / 50.0);

  // Base-coloured columns: their mean texture; on slide film at most ten times the calibration's own floor.
  ProfileData base = FlatProfile(500, 5000, 40);
  DminCalibration slide;
  slide.R = slide.G = slide.B = 5000;
  slide.VarFloor = 3;
  FrameDetect::ColumnProfile::ComputeMaskDistance(base, slide);
  IFrameAnalyzer::Create(2)->ComputeVarianceFloor(base, slide);
  EXPECT_EQ(slide.VarFloor, 30);
  IFrameAnalyzer::Create(8)->ComputeVarianceFloor(base, slide);
  EXPECT_EQ(slide.VarFloor, 40);
}

TEST(FrameAnalyzer, GapScoreTermsAndRange) {
  ProfileData profile(3);
  profile.meanBrightness = {12000, 7200, 12000};
  profile.localVariance = {100, 500, 100};
  profile.maskDistance = {0, 3000, 0};
  DminCalibration dmin;
  dmin.R = dmin.G = dmin.B = 12000;
  dmin.VarFloor = 100;
  const std::vector<double> negative = IFrameAnalyzer::Create(1)->ComputeGapScores(profile, dmin, 0, 2);
  // Column 1 sits on all three sigmoid centres: 0.5^0.3 * 0.5^0.3 * 0.5^0.4.
  EXPECT_DOUBLE_EQ(negative[1], 0.5);
  const double b = 1 / (1 + std::exp(-(12000 - 7200) / 1440.0));
  const double v = 1 - 1 / (1 + std::exp(-(100 - 500) / 150.0));
  const double m = 1 - 1 / (1 + std::exp(3000 / 1200.0));
  EXPECT_DOUBLE_EQ(negative[0], std::pow(b, 0.3) * std::pow(v, 0.3) * std::pow(m, 0.4));
  EXPECT_EQ(negative[2], 0);  // outside [start, end)

  // Reversal: unsmoothed scores of columns 0 and 1, then a moving average over all three.
  const std::vector<double> reversal = IFrameAnalyzer::Create(2)->ComputeGapScores(profile, dmin, 0, 2);
  const double d0 = 1 - 1 / (1 + std::exp(-(12000 - 18000) / 3600.0));
  const double v0 = 1 - 1 / (1 + std::exp(-(100 - 300) / 80.0));
  const double raw0 = std::pow(d0, 0.05) * std::pow(v0, 0.65) * std::pow(m, 0.3);
  const double d1 = 1 - 1 / (1 + std::exp(-(7200 - 18000) / 3600.0));
  const double v1 = 1 - 1 / (1 + std::exp(-(500 - 300) / 80.0));
  const double raw1 = std::pow(d1, 0.05) * std::pow(v1, 0.65) * std::pow(0.5, 0.3);
  EXPECT_DOUBLE_EQ(reversal[0], (raw0 + raw1) / 3);
  EXPECT_DOUBLE_EQ(reversal[2], (raw0 + raw1) / 3);
  // Unchanged inputs, unchanged scores.
  EXPECT_EQ(IFrameAnalyzer::Create(2)->ComputeGapScores(profile, dmin, 0, 2), reversal);
}

}  // namespace
}  // namespace FrameDetectTest
