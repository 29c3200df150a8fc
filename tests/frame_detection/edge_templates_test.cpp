// The edge templates learnt from a strip's confident gaps: which gaps feed them, their layout and log, and the
// band reduction and averaging they are made of.
#include "frame_detection/edge_templates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "frame_detection/dsp.h"
#include "tests/frame_detection/film_strip.h"
#include "tests/frame_detection/log_capture.h"

namespace FrameDetectTest {
namespace {

using namespace FrameDetect;
using Gaps = std::vector<GapRegion>;

// The gaps between the frames of a film strip, every column scored 0.95.
Gaps TrueGaps(const FilmStripSpec& spec) {
  Gaps gaps;
  const std::vector<int> lefts = FrameLefts(spec);
  for (size_t k = 0; k + 1 < lefts.size(); ++k) gaps.push_back(Gap(lefts[k] + spec.maskWidth, lefts[k + 1]));
  return gaps;
}

TEST(EdgeTemplates2D, BuiltFromTheConfidentGapsOfTheStrip) {
  const FilmStripSpec spec;  // 500 rows: the shortest strip with bands, one row each
  const FunctionStrip strip = MakeFilmStrip(spec);
  LogCapture log;
  const auto [end, start] =
      JointOptimizer::EdgeTemplates2D(strip, TrueGaps(spec), FramePipelineConfig(), log.Callback());
  ASSERT_TRUE(end && start);
  EXPECT_EQ(log.lines, std::vector<std::string>{"EdgeTemplates2D: built from 5 gaps, 40×100×3 = 12000 values, "
                                                "bandHeight=1px"});
  for (const Template2D* t : {&*end, &*start}) {
    EXPECT_EQ(t->Columns, 40);
    EXPECT_EQ(t->Bands, 100);
    EXPECT_EQ(t->BandHeight, 1);
    EXPECT_EQ(t->TopMargin, 200);
    ASSERT_EQ(t->Values.size(), 12000u);
    const auto [mean, deviation] = Dsp::MeanStd(t->Values);
    EXPECT_NEAR(mean, 0, 1e-12);
    EXPECT_NEAR(deviation, 1, 1e-12);
  }
  // The end template has the exposed frame on its left and the bright gap on its right; the start template the
  // reverse.
  const auto half = [](const Template2D& t, bool right) {
    double sum = 0;
    for (size_t i = right ? 6000 : 0; i < (right ? 12000u : 6000u); ++i) sum += t.Values[i];
    return sum;
  };
  EXPECT_LT(half(*end, false), half(*end, true));
  EXPECT_GT(half(*start, false), half(*start, true));
  // Two tiles of 40 columns per gap.
  EXPECT_EQ(strip.tiles.size(), 10u);
  EXPECT_EQ(strip.tiles[0], std::make_pair(spec.firstLeft + spec.maskWidth - 20, 40));
  EXPECT_EQ(strip.tiles[1], std::make_pair(spec.firstLeft + spec.pitch - 20, 40));
}

TEST(EdgeTemplates2D, TooShortAStripHasNoBands) {
  FilmStripSpec spec;
  spec.height = 499;
  LogCapture log;
  const auto [end, start] =
      JointOptimizer::EdgeTemplates2D(MakeFilmStrip(spec), TrueGaps(spec), FramePipelineConfig(), log.Callback());
  EXPECT_FALSE(end || start);
  EXPECT_EQ(log.lines, std::vector<std::string>{"EdgeTemplates2D: strip too short for banding"});
  spec.height = 1399;
  JointOptimizer::EdgeTemplates2D(MakeFilmStrip(spec), TrueGaps(spec), FramePipelineConfig(), log.Callback());
  EXPECT_EQ(log.lines.back(), "EdgeTemplates2D: built from 5 gaps, 40×100×3 = 12000 values, bandHeight=9px");
}

struct GapCase {
  const char* name;
  GapRegion gap;
  bool used;
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class TemplateGap : public testing::TestWithParam<GapCase> {};

TEST_P(TemplateGap, OnlyConfidentGapsOfPlausibleWidthInsideTheStrip) {
  const GapCase& c = GetParam();
  FilmStripSpec spec;
  spec.width = 10000;
  FramePipelineConfig config;
  config.MinTemplateGaps = 1;
  LogCapture log;
  const auto [end, start] = JointOptimizer::EdgeTemplates2D(MakeFilmStrip(spec), Gaps{c.gap}, config, log.Callback());
  EXPECT_EQ(end.has_value(), c.used);
  EXPECT_EQ(log.lines.back(), c.used ? "EdgeTemplates2D: built from 1 gaps, 40×100×3 = 12000 values, bandHeight=1px"
                                     : "EdgeTemplates2D: only 0 confident gaps, need >=1");
}

INSTANTIATE_TEST_SUITE_P(Cases, TemplateGap,
                         testing::Values(GapCase{"Width30", Gap(3400, 3430), true},
                                         GapCase{"Width29", Gap(3400, 3429), false},
                                         GapCase{"Width400", Gap(3400, 3800), true},
                                         GapCase{"Width401", Gap(3400, 3801), false},
                                         GapCase{"PeakAtTheThreshold", Gap(3400, 3600, 0.9), true},
                                         GapCase{"PeakBelowTheThreshold", Gap(3400, 3600, 0.89), false},
                                         GapCase{"StartTwentyIntoTheStrip", Gap(20, 100), true},
                                         GapCase{"StartNineteenIntoTheStrip", Gap(19, 100), false},
                                         GapCase{"EndTwentyBeforeTheStripEnd", Gap(9900, 9980), true},
                                         GapCase{"EndNineteenBeforeTheStripEnd", Gap(9900, 9981), false}),
                         [](const testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

TEST(EdgeTemplates2D, NeedsTheMinimumNumberOfConfidentGaps) {
  const FilmStripSpec spec;
  Gaps gaps = TrueGaps(spec);
  gaps.resize(3);
  LogCapture log;
  EXPECT_TRUE(JointOptimizer::EdgeTemplates2D(MakeFilmStrip(spec), gaps, FramePipelineConfig(), log.Callback()).first);
  gaps.resize(2);
  EXPECT_FALSE(JointOptimizer::EdgeTemplates2D(MakeFilmStrip(spec), gaps, FramePipelineConfig(), log.Callback()).first);
  EXPECT_EQ(log.lines.back(), "EdgeTemplates2D: only 2 confident gaps, need >=3");
  // Reversal film: two gaps at 0.7 suffice.
  for (GapRegion& gap : gaps) gap.Peak = 0.7;
  EXPECT_TRUE(
      JointOptimizer::EdgeTemplates2D(MakeFilmStrip(spec), gaps, FramePipelineConfig::Reversal(), log.Callback())
          .first);
}

TEST(BandMeans, ChannelMeansOfTheBandRowsOfEachColumn) {
  // Sample = column + row + 1000 * channel: a band's mean is its middle row plus the rest.
  const int height = 60, columns = 3;
  std::vector<uint16_t> tile(static_cast<size_t>(columns + 2) * height * 3);
  for (int j = 0; j < columns + 2; ++j) {
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < 3; ++c)
        tile[(static_cast<size_t>(j) * height + r) * 3 + c] = static_cast<uint16_t>(j + r + 1000 * c);
    }
  }
  // Bands of 7 rows from row 5, from tile column 2 on. Rows from height - 200 on never count: with 60 rows that is
  // every row, so a second call with the usual margins uses a tall tile.
  const std::vector<double> none = JointOptimizer::BandMeans(tile, height, 5, 7, 4, columns, 2);
  for (double v : none) EXPECT_EQ(v, 0);
  const int tall = 260;
  std::vector<uint16_t> big(static_cast<size_t>(columns) * tall * 3);
  for (int j = 0; j < columns; ++j) {
    for (int r = 0; r < tall; ++r) {
      for (int c = 0; c < 3; ++c)
        big[(static_cast<size_t>(j) * tall + r) * 3 + c] = static_cast<uint16_t>(j + r + 1000 * c);
    }
  }
  // Top 5, bands of 20 rows: band 2 covers rows 45 .. 59 only (the limit is row 60 = 260 - 200), band 3 none.
  const std::vector<double> means = JointOptimizer::BandMeans(big, tall, 5, 20, 4, 2, 1);
  ASSERT_EQ(means.size(), 2u * 4 * 3);
  for (int j = 0; j < 2; ++j) {
    for (int c = 0; c < 3; ++c) {
      const auto at = [&](int b) { return means[(static_cast<size_t>(j) * 4 + b) * 3 + c]; };
      EXPECT_DOUBLE_EQ(at(0), (j + 1) + 14.5 + 1000 * c);
      EXPECT_DOUBLE_EQ(at(1), (j + 1) + 34.5 + 1000 * c);
      EXPECT_DOUBLE_EQ(at(2), (j + 1) + 52 + 1000 * c);
      EXPECT_EQ(at(3), 0);
    }
  }
  EXPECT_THROW(JointOptimizer::BandMeans(big, tall, 5, 20, 4, 3, 1), std::invalid_argument);
}

TEST(AverageTemplate, MeanOfTheTilesZNormalised) {
  const std::vector<std::vector<double>> tiles = {{1, 2, 3, 6}, {3, 2, 1, 2}};
  const std::vector<double> t = JointOptimizer::AverageTemplate(tiles, 4);
  // Mean 2, 2, 2, 4: centred -0.5, -0.5, -0.5, 1.5 over a deviation of sqrt(0.75).
  const double d = std::sqrt(0.75);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_DOUBLE_EQ(t[0], -0.5 / d);
  EXPECT_DOUBLE_EQ(t[3], 1.5 / d);
  EXPECT_THROW(JointOptimizer::AverageTemplate(tiles, 3), std::invalid_argument);
  EXPECT_THROW(JointOptimizer::AverageTemplate({}, 3), std::invalid_argument);
}

}  // namespace
}  // namespace FrameDetectTest
