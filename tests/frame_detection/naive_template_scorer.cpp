/*
 * Scores a candidate frame position by normalised correlation of two band templates against cached
 * column band means, as a direct reference implementation. LoadRange reads one tile, reduces each
 * column to per-band, per-channel means laid out by the end template's bands, and records the
 * loaded column window; it must run before Score, which returns 0 until then. Score places the end
 * template around left plus the mask width and the start template around left, takes each one's
 * best band shift, and combines the two.
 */
#include "tests/frame_detection/naive_template_scorer.h"

#include <algorithm>
#include <cmath>

namespace FrameDetectTest {

using FrameDetect::Template2D;

NaiveTemplateScorer::NaiveTemplateScorer(const FrameDetect::IStripSource& source, Template2D endTemplate,
                                         Template2D startTemplate, int maskWidth)
    : source_(source), end_(std::move(endTemplate)), start_(std::move(startTemplate)), maskWidth_(maskWidth) {}

void NaiveTemplateScorer::LoadRange(int from, int to) {
  from = std::max(0, from);
  to = std::min(source_.Width(), to);
  if (to <= from) return;
  const int height = source_.Height();
  const int count = to - from;
  std::vector<uint16_t> tile(static_cast<size_t>(count) * height * 3);
  source_.ReadTile(from, count, tile);
  cache_.assign(static_cast<size_t>(count) * end_.Bands * 3, 0.0);
  for (int j = 0; j < count; ++j) {
    for (int b = 0; b < end_.Bands; ++b) {
      const int top = end_.TopMargin + b * end_.BandHeight;
      const int bottom = std::min(end_.TopMargin + (b + 1) * end_.BandHeight, height);
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int r = top; r < bottom; ++r) sum += tile[(static_cast<size_t>(j) * height + r) * 3 + c];
        // Bands running past the image height are cut at the last row, and a band with no rows
        // left stores 0. For example, TopMargin 10 and BandHeight 20 give band 1 rows 30 to 49.
        cache_[(static_cast<size_t>(j) * end_.Bands + b) * 3 + c] = bottom > top ? sum / (bottom - top) : 0.0;
      }
    }
  }
  loadedStart_ = from;
  loadedCount_ = count;
}

double NaiveTemplateScorer::Score(int left) const {
  if (loadedCount_ == 0) return 0;
  const int half = end_.Columns / 2;
  const double a = BestShift(end_, left + maskWidth_ - half);
  const double b = BestShift(start_, left - half);
  // The geometric mean needs both edges to match: 0.81 and 0.25 give 0.45, and either one at 0
  // gives 0.
  return std::sqrt(std::max(0.0, a) * std::max(0.0, b));
}

double NaiveTemplateScorer::BestShift(const Template2D& templ, int column) const {
  double best = 0;
  for (int s = -2; s <= 2; ++s) best = std::max(best, CorrelateAt(templ, s, column));
  return best;
}

double NaiveTemplateScorer::CorrelateAt(const Template2D& templ, int shift, int column) const {
  std::vector<double> patch(templ.Values.size(), 0.0);
  for (int j = 0; j < templ.Columns; ++j) {
    const int x = column + j;
    // Template columns outside the loaded window keep 0 in the patch.
    if (x < loadedStart_ || x >= loadedStart_ + loadedCount_) continue;
    for (int b = 0; b < templ.Bands; ++b) {
      // Shifted bands past either end reuse the edge band's means, so shift +2 on the last band
      // repeats that band.
      const int source = std::clamp(b + shift, 0, templ.Bands - 1);
      for (int c = 0; c < 3; ++c) {
        patch[(static_cast<size_t>(j) * templ.Bands + b) * 3 + c] =
            cache_[(static_cast<size_t>(x - loadedStart_) * templ.Bands + source) * 3 + c];
      }
    }
  }
  return Ncc(patch, templ.Values);
}

double NaiveTemplateScorer::Ncc(const std::vector<double>& patch, const std::vector<double>& templateValues) {
  const double n = static_cast<double>(patch.size());
  double sum = 0, squares = 0;
  for (double p : patch) {
    sum += p;
    squares += p * p;
  }
  const double mean = sum / n;
  const double variance = squares / n - mean * mean;
  // A nearly flat patch scores 0 instead of dividing by a tiny deviation.
  if (variance < 1.0) return 0;
  double r = 0;
  for (size_t i = 0; i < patch.size(); ++i) r += templateValues[i] * (patch[i] - mean);
  // Only the patch is centred and scaled, and negative correlations are floored at 0.
  return std::max(0.0, r / std::sqrt(variance) / n);
}

}  // namespace FrameDetectTest
