// The template scorer: exact matches, flat patches, vertical weave, its cache, and agreement with the scorer
// written straight from its definition (naive_template_scorer).
#include "frame_detection/template_2d_scorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "frame_detection/edge_templates.h"
#include "frame_detection/vector_width_internal.h"
#include "tests/frame_detection/film_strip.h"
#include "tests/frame_detection/naive_template_scorer.h"

namespace FrameDetectTest {
namespace {

using namespace FrameDetect;
using Gaps = std::vector<GapRegion>;
using Width = VectorWidthInternal::Width;

constexpr int kPitch = 3000;
constexpr int kMask = 2800;
constexpr int kFirst = 600;
constexpr int kHeight = 600;  // bands of 2 rows from row 200

Gaps GapsOf(int frames) {
  Gaps gaps;
  for (int k = 0; k + 1 < frames; ++k) {
    const int start = kFirst + k * kPitch + kMask;
    gaps.push_back(GapRegion::FromRun(start, start + kPitch - kMask, 0.95, 0.95 * (kPitch - kMask)));
  }
  return gaps;
}

// Identical frames of black-and-white film whose exposed rows alternate dark and light every band (2 rows), moved
// down by rowShift rows; neutral film base elsewhere. No noise: the film base is perfectly flat in all channels.
FunctionStrip StripedStrip(int rowShift) {
  return FunctionStrip(20000, kHeight, [rowShift](int column, int row, int) {
    constexpr double kBase = 12000;
    const int offset = column - kFirst;
    const bool inFrame = offset >= 0 && offset < 6 * kPitch && offset % kPitch < kMask;
    const int r = row - rowShift;
    if (!inFrame || r < 150 || r >= 450) return static_cast<uint16_t>(kBase);
    const double dark = ((r - 200 + 1000) / 2) % 2 ? 0.3 : 0.6;
    return static_cast<uint16_t>(kBase * (dark - 0.0001 * (offset % kPitch)));
  });
}

std::pair<Template2D, Template2D> TemplatesOf(const IStripSource& strip) {
  auto [end, start] = JointOptimizer::EdgeTemplates2D(strip, GapsOf(6), FramePipelineConfig(), {});
  if (!end || !start) throw std::runtime_error("no templates");
  return {*end, *start};
}

TEST(Template2DScorer, AnExactMatchScoresOneAndAFlatPatchZero) {
  const FunctionStrip strip = StripedStrip(0);
  const auto [end, start] = TemplatesOf(strip);
  Template2DScorer scorer(strip, end, start, kMask);
  EXPECT_EQ(scorer.Score(kFirst + kPitch), 0);  // nothing loaded yet
  scorer.LoadRange(kFirst + kPitch - 300, kFirst + 2 * kPitch + 300);
  EXPECT_EQ(scorer.LoadedStart(), kFirst + kPitch - 300);
  EXPECT_EQ(scorer.LoadedCount(), kPitch + 600);
  EXPECT_NEAR(scorer.Score(kFirst + kPitch), 1.0, 1e-12);
  EXPECT_NEAR(scorer.BestShift(end, kFirst + kPitch + kMask - 20), 1.0, 1e-12);
  EXPECT_NEAR(scorer.CorrelateAt(start, 0, kFirst + kPitch - 20), 1.0, 1e-12);
  // Off the edge by a few columns the match drops.
  EXPECT_LT(scorer.Score(kFirst + kPitch + 10), 0.9);
  // Film base only: the patch is flat.
  scorer.LoadRange(0, 500);
  EXPECT_EQ(scorer.CorrelateAt(end, 0, 100), 0);
  EXPECT_EQ(scorer.Score(100), 0);
}

TEST(Template2DScorer, AFilmMovedByOneBandMatchesAtThatShift) {
  const auto [end, start] = TemplatesOf(StripedStrip(0));
  const FunctionStrip moved = StripedStrip(2);  // one band lower
  Template2DScorer scorer(moved, end, start, kMask);
  const int left = kFirst + 2 * kPitch;
  scorer.LoadRange(left - 300, left + kMask + 300);
  // Unshifted, the stripes are in opposite phase and only the step from gap to frame matches.
  EXPECT_LT(scorer.CorrelateAt(start, 0, left - 20), 0.8);
  EXPECT_GT(scorer.CorrelateAt(start, 1, left - 20), 0.99);
  EXPECT_GT(scorer.Score(left), 0.99);
  const FunctionStrip up = StripedStrip(-2);
  Template2DScorer upScorer(up, end, start, kMask);
  upScorer.LoadRange(left - 300, left + kMask + 300);
  EXPECT_GT(upScorer.CorrelateAt(end, -1, left + kMask - 20), 0.99);
  EXPECT_GT(upScorer.Score(left), 0.99);
}

// A textured roll with weave and noise, seven frames of 700 rows.
FilmStripSpec TexturedSpec() {
  FilmStripSpec spec;
  spec.height = 700;
  spec.weave = 5;
  spec.frames = 7;
  return spec;
}

// The edge templates learnt from the gaps between the roll's frames.
std::pair<Template2D, Template2D> TexturedTemplates(const IStripSource& strip, const FilmStripSpec& spec) {
  Gaps gaps;
  const std::vector<int> lefts = FrameLefts(spec);
  for (size_t k = 0; k + 1 < lefts.size(); ++k) {
    gaps.push_back(GapRegion::FromRun(lefts[k] + spec.maskWidth, lefts[k + 1], 0.95, 0));
  }
  auto [end, start] = JointOptimizer::EdgeTemplates2D(strip, gaps, FramePipelineConfig(), {});
  if (!end || !start) throw std::runtime_error("no templates");
  return {*end, *start};
}

// Every candidate of one frame, partly outside the loaded range, against the literal scorer.
TEST(Template2DScorer, AgreesWithTheLiteralScorer) {
  const FilmStripSpec spec = TexturedSpec();
  const FunctionStrip strip = MakeFilmStrip(spec);
  const std::vector<int> lefts = FrameLefts(spec);
  const auto [end, start] = TexturedTemplates(strip, spec);
  Template2DScorer scorer(strip, end, start, spec.maskWidth);
  NaiveTemplateScorer naive(strip, end, start, spec.maskWidth);
  // The first frame's candidates reach before the strip: the range is clipped at column 0.
  for (int frame : {0, 3}) {
    const int from = lefts[frame] - 650;
    const int to = lefts[frame] + 300 + spec.maskWidth + 40;
    scorer.LoadRange(from, to);
    naive.LoadRange(from, to);
    EXPECT_EQ(scorer.LoadedStart(), std::max(0, from));
    double largest = 0, best = 0;
    int bestAt = 0;
    for (int x = lefts[frame] - 300; x <= lefts[frame] + 300; x += 5) {
      const double score = scorer.Score(x);
      largest = std::max(largest, std::fabs(score - naive.Score(x)));
      if (score > best) {
        best = score;
        bestAt = x;
      }
    }
    EXPECT_LE(largest, 1e-12) << "frame " << frame;
    EXPECT_EQ(bestAt, lefts[frame]) << "frame " << frame;
    // Shifts beyond the five of the search take the slower path.
    for (int s : {-7, -3, 3, 150}) {
      EXPECT_NEAR(scorer.CorrelateAt(start, s, lefts[frame] - 20), naive.CorrelateAt(start, s, lefts[frame] - 20),
                  1e-12);
    }
  }
}

// On the textured roll, scoring a list of frames at once gives each frame the value of scoring it alone, to the
// last bit, with vectors of every width the processor runs: runs of neighbouring columns, single columns, columns
// near and past the ends of the loaded range and of the strip.
TEST(Template2DScorer, ScoresOfAListEqualThoseOfSingleFrames) {
  const FilmStripSpec spec = TexturedSpec();
  const FunctionStrip strip = MakeFilmStrip(spec);
  const std::vector<int> lefts = FrameLefts(spec);
  const auto [end, start] = TexturedTemplates(strip, spec);
  Template2DScorer scorer(strip, end, start, spec.maskWidth);
  std::vector<int> list = {5, 6, 7, 100};
  std::vector<double> out(list.size(), -1.0);
  scorer.StartScores(list, out);  // nothing loaded
  EXPECT_EQ(out, std::vector<double>(list.size(), 0.0));
  for (const Width width : {Width::kSse2, Width::kAvx, Width::kAvx512}) {
    VectorWidthInternal::Limit(width);
    for (int frame : {0, 3, 6}) {
      const int from = lefts[frame] - 250;
      const int to = lefts[frame] + 250 + spec.maskWidth;
      scorer.LoadRange(from, to);
      list.clear();
      for (int x = lefts[frame] - 230; x <= lefts[frame] + 201; ++x) list.push_back(x);  // reaches past the range
      for (int x : {lefts[frame] - 17, lefts[frame] + 3, lefts[frame] + 5, lefts[frame] + 6, -60, spec.width + 3}) {
        list.push_back(x);
      }
      std::vector<double> starts(list.size()), ends(list.size());
      scorer.StartScores(list, starts);
      scorer.EndScores(list, ends);
      for (size_t i = 0; i < list.size(); ++i) {
        ASSERT_EQ(starts[i], scorer.StartScore(list[i]))
            << "width " << static_cast<int>(width) << " frame " << frame << " column " << list[i];
        ASSERT_EQ(ends[i], scorer.EndScore(list[i]))
            << "width " << static_cast<int>(width) << " frame " << frame << " column " << list[i];
      }
    }
  }
  VectorWidthInternal::Limit(Width::kAvx512);
  std::vector<double> shorter(list.size() - 1);
  EXPECT_THROW(scorer.EndScores(list, shorter), std::invalid_argument);
}

TEST(Template2DScorer, LoadingNothingKeepsTheCacheAndAFailedLoadLeavesNothing) {
  const FunctionStrip strip = StripedStrip(0);
  const auto [end, start] = TemplatesOf(strip);
  Template2DScorer scorer(strip, end, start, kMask);
  const int left = kFirst + kPitch;
  scorer.LoadRange(left - 300, left + kMask + 300);
  scorer.LoadRange(30000, 40000);  // past the strip: nothing happens
  scorer.LoadRange(500, 400);
  EXPECT_EQ(scorer.LoadedStart(), left - 300);
  EXPECT_NEAR(scorer.Score(left), 1.0, 1e-12);

  FunctionStrip failing(20000, kHeight, [](int column, int, int) -> uint16_t {
    if (column >= 5000) throw std::runtime_error("read error");
    return 1000;
  });
  Template2DScorer broken(failing, end, start, kMask);
  broken.LoadRange(0, 1000);
  EXPECT_EQ(broken.LoadedCount(), 1000);
  EXPECT_THROW(broken.LoadRange(4000, 6000), std::runtime_error);
  EXPECT_EQ(broken.LoadedCount(), 0);
  EXPECT_EQ(broken.Score(4500), 0);
}

TEST(Template2DScorer, TemplatesMustShareOneLayout) {
  const FunctionStrip strip = StripedStrip(0);
  const auto [end, start] = TemplatesOf(strip);
  Template2D narrow = start;
  narrow.Columns = 20;
  narrow.Values.resize(narrow.ValueCount());
  EXPECT_THROW(Template2DScorer(strip, end, narrow, kMask), std::invalid_argument);
  Template2D broken = start;
  broken.Values.pop_back();
  EXPECT_THROW(Template2DScorer(strip, broken, start, kMask), std::invalid_argument);
  Template2DScorer scorer(strip, end, start, kMask);
  EXPECT_THROW(scorer.CorrelateAt(narrow, 0, 100), std::invalid_argument);
}

TEST(Template2DScorer, Ncc) {
  const std::vector<double> t = {-1.5, -0.5, 0.5, 1.5};  // not unit deviation; only its direction matters here
  EXPECT_DOUBLE_EQ(Template2DScorer::Ncc(std::vector<double>{10, 20, 30, 40}, t),
                   (1.5 * 15 + 0.5 * 5 + 0.5 * 5 + 1.5 * 15) / std::sqrt(125.0) / 4);
  EXPECT_EQ(Template2DScorer::Ncc(std::vector<double>{40, 30, 20, 10}, t), 0);  // anti-correlated
  EXPECT_EQ(Template2DScorer::Ncc(std::vector<double>{5, 5.5, 5, 5.5}, t), 0);  // variance 0.0625: flat
  EXPECT_EQ(Template2DScorer::Ncc(std::vector<double>{}, std::vector<double>{}), 0);
  EXPECT_THROW(Template2DScorer::Ncc(std::vector<double>{1, 2}, t), std::invalid_argument);
}

}  // namespace
}  // namespace FrameDetectTest
