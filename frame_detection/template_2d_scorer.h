// Scores a candidate frame position by how well both of its edges match the strip's edge templates: normalised
// cross-correlation of the band means around each edge with its template, at the best of five vertical band
// shifts (the film weaves a little). Band means come from a cache of the last loaded column range, so the strip is
// read once per range and every candidate and shift is correlated from memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "frame_detection/template_2d.h"
#include "imaging/strip_source.h"

namespace FrameDetect {

class Template2DScorer {
 public:
  // Borrows source, which must outlive the scorer. The end template is matched at a frame's right edge, the start
  // template at its left edge; the band layout is the end template's. Throws std::invalid_argument when the two
  // layouts differ or a template's Values do not fill its layout.
  Template2DScorer(const IStripSource& source, Template2D endTemplate, Template2D startTemplate, int maskWidth);
  Template2DScorer(const Template2DScorer&) = delete;
  Template2DScorer& operator=(const Template2DScorer&) = delete;

  // Reads the columns [from, to), clipped to the strip, and replaces the cache with their band means. Nothing
  // happens when the clipped range is empty. Errors of the source pass to the caller and leave nothing loaded.
  void LoadRange(int from, int to);
  // The geometric mean of both edge matches of a frame whose left edge is at column left, in [0, 1]; 0 when
  // nothing was loaded. Columns outside the loaded range count as empty.
  double Score(int left) const;
  // The two factors of Score: the end template's match at the right edge and the start template's at the left
  // edge (Score = sqrt(max(0, end) * max(0, start))). Each needs only the columns around its own edge loaded.
  double EndScore(int left) const;
  double StartScore(int left) const;
  // EndScore and StartScore of the frames whose left edges are lefts[i], into out[i]; out must be as long as lefts.
  // The same values as one call per frame, to the last bit; runs of neighbouring columns are correlated together,
  // which shares every read of the template among them.
  void EndScores(std::span<const int> lefts, std::span<double> out) const;
  void StartScores(std::span<const int> lefts, std::span<double> out) const;
  // The best correlation of the template with the tile that starts at strip column column, over the band shifts
  // -2 .. 2; at least 0.
  double BestShift(const Template2D& templ, int column) const;
  // The correlation of the template with the tile at column whose bands are taken shift bands lower (clamped to
  // the first and last band); at least 0.
  double CorrelateAt(const Template2D& templ, int shift, int column) const;
  // Normalised cross-correlation of patch values with z-normalised template values of the same count: 0 when the
  // patch's variance is below 1.0 (flat), else max(0, sum of t * (p - mean) / deviation / count).
  static double Ncc(std::span<const double> patch, std::span<const double> templateValues);

  int LoadedStart() const { return loadedStart_; }
  int LoadedCount() const { return loadedCount_; }

 private:
  struct Prepared {
    const double* values;
    double sum;  // of the values: z-normalised, so close to but not exactly 0
  };

  Prepared Prepare(const Template2D& templ) const;
  double Correlate(const Prepared& templ, int shift, int64_t column) const;
  double BestShiftOf(const Prepared& templ, int64_t column) const;
  // BestShiftOf the tiles at lefts[i] + offset.
  void BestShifts(const Prepared& templ, int offset, std::span<const int> lefts, std::span<double> out) const;
  void ColumnSums(size_t loadedColumn, int shift, double& sum, double& sumOfSquares) const;

  const IStripSource& source_;
  const Template2D endTemplate_;
  const Template2D startTemplate_;
  std::vector<double> cache_;  // band means of the loaded columns, layout of Template2D::Values
  std::vector<uint16_t> tile_;
  const int maskWidth_;
  const int bands_;
  const int bandHeight_;
  const int topMargin_;
  const int columns_;
  int loadedStart_ = 0;
  int loadedCount_ = 0;
  // Per loaded column and band shift -2 .. 2: the sum and the sum of squares of its shifted band means.
  std::vector<double> shiftSums_;
  double endSum_ = 0;
  double startSum_ = 0;
};

}  // namespace FrameDetect
