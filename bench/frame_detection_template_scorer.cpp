// Template2DScorer, the dominant cost of a detection on the rigid path, against the scorer written straight from
// its definition (tests/frame_detection/naive_template_scorer): one frame's candidates, the topology solver's
// +-200 columns (601 candidates for the first and last frame, 401 for the others), each scored with both edge
// templates at five band shifts over 40 x 100 x 3 band means. The two must agree within 1e-12. Then the scores of the
// whole list at once (EndScores, StartScores: what the topology solver calls) against one Score per candidate: they
// must be the same to the last bit.
// Full run: a 2000-row strip (the scanner's width), 401 candidates; --smoke: 500 rows, 101 candidates.
//   frame_detection_template_scorer [--smoke]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "frame_detection/edge_templates.h"
#include "frame_detection/template_2d_scorer.h"
#include "tests/frame_detection/film_strip.h"
#include "tests/frame_detection/naive_template_scorer.h"

using namespace FrameDetect;

int main(int argc, char** argv) {
  const bool smoke = Bench::IsSmoke(argc, argv);
  FrameDetectTest::FilmStripSpec spec;
  spec.height = smoke ? 500 : 2000;
  spec.frames = 8;
  spec.width = spec.firstLeft + spec.frames * spec.pitch + 600;
  spec.weave = spec.height / 200;
  const FrameDetectTest::FunctionStrip strip = FrameDetectTest::MakeFilmStrip(spec);
  const std::vector<int> lefts = FrameDetectTest::FrameLefts(spec);

  std::vector<GapRegion> gaps;
  for (size_t k = 0; k + 1 < lefts.size(); ++k) {
    gaps.push_back(
        GapRegion::FromRun(lefts[k] + spec.maskWidth, lefts[k + 1], 0.95, 0.95 * (spec.pitch - spec.maskWidth)));
  }
  auto [endTemplate, startTemplate] = JointOptimizer::EdgeTemplates2D(strip, gaps, FramePipelineConfig(), {});
  if (!endTemplate || !startTemplate) {
    std::printf("no templates built\n");
    return 1;
  }

  const int radius = smoke ? 50 : 200;
  const int frame = lefts[3];
  const int from = frame - radius - endTemplate->Columns;
  const int to = frame + radius + spec.maskWidth + endTemplate->Columns;
  Template2DScorer fast(strip, *endTemplate, *startTemplate, spec.maskWidth);
  FrameDetectTest::NaiveTemplateScorer naive(strip, *endTemplate, *startTemplate, spec.maskWidth);
  fast.LoadRange(from, to);
  naive.LoadRange(from, to);

  const int repeats = smoke ? 1 : 3;
  std::vector<double> fastScores, naiveScores;
  const double fastSeconds = Bench::BestSeconds(
      repeats, [&] { fastScores.clear(); },
      [&] {
        for (int x = frame - radius; x <= frame + radius; ++x) fastScores.push_back(fast.Score(x));
      });
  const double naiveSeconds = Bench::BestSeconds(
      repeats, [&] { naiveScores.clear(); },
      [&] {
        for (int x = frame - radius; x <= frame + radius; ++x) naiveScores.push_back(naive.Score(x));
      });

  std::vector<int> candidates;
  for (int x = frame - radius; x <= frame + radius; ++x) candidates.push_back(x);
  std::vector<double> listScores(candidates.size()), starts(candidates.size());
  const double listSeconds = Bench::BestSeconds(
      repeats, [] {},
      [&] {
        fast.EndScores(candidates, listScores);
        fast.StartScores(candidates, starts);
        for (size_t i = 0; i < candidates.size(); ++i) {
          listScores[i] = std::sqrt(std::max(0.0, listScores[i]) * std::max(0.0, starts[i]));
        }
      });
  const bool listSame = listScores == fastScores;

  double largest = 0;
  int best = 0;
  for (size_t i = 0; i < fastScores.size(); ++i) {
    largest = std::max(largest, std::fabs(fastScores[i] - naiveScores[i]));
    if (fastScores[i] > fastScores[static_cast<size_t>(best)]) best = static_cast<int>(i);
  }
  std::printf(
      "Template2DScorer: %zu candidates on a %d-row strip, best at %+d of the true edge (score %.4f); "
      "largest difference from the literal form %.3g (limit 1e-12)\n",
      fastScores.size(), spec.height, best - radius, fastScores[static_cast<size_t>(best)], largest);
  Bench::Report("Template2DScorer::Score speed-up over the literal form", naiveSeconds / fastSeconds, 4.0, fastSeconds,
                naiveSeconds);
  std::printf("scores of the list at once %s one Score per candidate\n",
              listSame ? "equal to the last bit to" : "DIFFER from");
  Bench::Report("Template2DScorer list scores speed-up over one Score per candidate", fastSeconds / listSeconds, 1.0,
                listSeconds, fastSeconds);
  return largest <= 1e-12 && listSame ? 0 : 1;
}
