#include "frame_detection/template_2d_scorer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "frame_detection/band_means_internal.h"
#include "frame_detection/vector_width_internal.h"

namespace FrameDetect {
namespace {

// The film weaves by up to two bands between frames.
constexpr int kMaxShift = 2;
constexpr int kShiftCount = 2 * kMaxShift + 1;
// Columns read per tile: bounds the tile buffer whatever the range, and keeps it in a processor's second-level
// cache until its band means are taken (a 2000-row strip's 64 columns are 768 KB).
constexpr int kLoadChunkColumns = 64;
// A patch flatter than this (in squared 16-bit units) carries no edge.
constexpr double kMinVariance = 1.0;

using VectorWidthInternal::DoubleOctet;
using VectorWidthInternal::DoublePair;
using VectorWidthInternal::DoubleQuad;

inline DoublePair LoadPair(const double* p) {
  DoublePair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Sum of a[i] * b[i] over n values, in eight interleaved partial sums so the additions overlap.
double Dot(const double* a, const double* b, size_t n) {
  DoublePair s0 = {0, 0}, s1 = s0, s2 = s0, s3 = s0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    s0 += LoadPair(a + i) * LoadPair(b + i);
    s1 += LoadPair(a + i + 2) * LoadPair(b + i + 2);
    s2 += LoadPair(a + i + 4) * LoadPair(b + i + 4);
    s3 += LoadPair(a + i + 6) * LoadPair(b + i + 6);
  }
  const DoublePair s = (s0 + s1) + (s2 + s3);
  double sum = s[0] + s[1];
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// Band b of a patch taken shift bands lower reads band clamp(b + shift, 0, bands - 1). The bands split into those
// that read band 0 ([0, low)), those that read b + shift ([low, high)) and those that read the last band.
struct ShiftSplit {
  int low;
  int high;
};

ShiftSplit Split(int shift, int bands) {
  const int low = static_cast<int>(std::clamp<int64_t>(-static_cast<int64_t>(shift), 0, bands));
  const int high = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(bands) - shift, low, bands));
  return {low, high};
}

// Sum over the bands and channels of t[b] * c[clamp(b + shift)]: one tile column of the correlation.
double ShiftedDot(const double* t, const double* c, int shift, int bands) {
  const ShiftSplit split = Split(shift, bands);
  double sum = 0;
  if (split.high > split.low) {
    sum = Dot(t + 3 * static_cast<size_t>(split.low), c + 3 * (static_cast<int64_t>(split.low) + shift),
              3 * static_cast<size_t>(split.high - split.low));
  }
  const double* last = c + 3 * static_cast<size_t>(bands - 1);
  for (int b = 0; b < split.low; ++b) {
    for (int ch = 0; ch < 3; ++ch) sum += t[3 * b + ch] * c[ch];
  }
  for (int b = split.high; b < bands; ++b) {
    for (int ch = 0; ch < 3; ++ch) sum += t[3 * b + ch] * last[ch];
  }
  return sum;
}

void ShiftedSums(const double* c, int shift, int bands, double& sum, double& sumOfSquares) {
  sum = 0;
  sumOfSquares = 0;
  for (int b = 0; b < bands; ++b) {
    const double* band =
        c + 3 * static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(b) + shift, 0, bands - 1));
    for (int ch = 0; ch < 3; ++ch) {
      sum += band[ch];
      sumOfSquares += band[ch] * band[ch];
    }
  }
}

// ShiftedSums of one column for the shifts -2 .. 2 into sums (sum, sum of squares per shift): the five sums are
// accumulated side by side, each in the same order as ShiftedSums, so they overlap instead of waiting on each other.
void AllShiftedSums(const double* c, int bands, double* sums) {
  double sum[kShiftCount] = {}, squares[kShiftCount] = {};
  for (int b = 0; b < bands; ++b) {
    const double* band[kShiftCount];
    for (int s = 0; s < kShiftCount; ++s) {
      band[s] = c + 3 * static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(b) + s - kMaxShift, 0, bands - 1));
    }
    for (int ch = 0; ch < 3; ++ch) {
      for (int s = 0; s < kShiftCount; ++s) {
        sum[s] += band[s][ch];
        squares[s] += band[s][ch] * band[s][ch];
      }
    }
  }
  for (int s = 0; s < kShiftCount; ++s) {
    sums[2 * s] = sum[s];
    sums[2 * s + 1] = squares[s];
  }
}

// Dot of template column r (at a + r * stride) with the columns b + (k + r) * stride, for Rows template columns r and
// Count neighbouring tile columns k: out[r * Count + k]. Each is summed with the same eight lane sums, the same
// reduction and the same tail as Dot, so it equals Dot's result to the last bit. Every load of the template serves
// all the tile columns, and every load of a column serves each template column that meets it.
template <class Vec, int Count, int Rows>
[[gnu::always_inline]] inline void DotColumns(const double* a, const double* b, size_t stride, size_t n,
                                              double* out) {
  constexpr int kWidth = static_cast<int>(sizeof(Vec) / sizeof(double));
  constexpr int kVectors = 8 / kWidth;
  Vec lanes[Rows][Count][kVectors];
#pragma GCC unroll 8
  for (int r = 0; r < Rows; ++r) {
#pragma GCC unroll 8
    for (int k = 0; k < Count; ++k) {
#pragma GCC unroll 8
      for (int v = 0; v < kVectors; ++v) lanes[r][k][v] = Vec{};
    }
  }
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Unrolled, so that the lane sums stay in registers.
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) {
      const size_t at = i + static_cast<size_t>(v * kWidth);
      Vec templ[Rows];
#pragma GCC unroll 8
      for (int r = 0; r < Rows; ++r) std::memcpy(&templ[r], a + static_cast<size_t>(r) * stride + at, sizeof templ[r]);
#pragma GCC unroll 16
      for (int m = 0; m < Count + Rows - 1; ++m) {
        Vec column;
        std::memcpy(&column, b + static_cast<size_t>(m) * stride + at, sizeof column);
#pragma GCC unroll 8
        for (int r = 0; r < Rows; ++r) {
          if (m - r >= 0 && m - r < Count) lanes[r][m - r][v] += templ[r] * column;
        }
      }
    }
  }
  for (int r = 0; r < Rows; ++r) {
    const double* templ = a + static_cast<size_t>(r) * stride;
    for (int k = 0; k < Count; ++k) {
      double l[8];
      std::memcpy(l, lanes[r][k], sizeof l);
      double sum = ((l[0] + l[2]) + (l[4] + l[6])) + ((l[1] + l[3]) + (l[5] + l[7]));
      const double* column = b + static_cast<size_t>(k + r) * stride;
      for (size_t e = i; e < n; ++e) sum += templ[e] * column[e];
      out[r * Count + k] = sum;
    }
  }
}

// ShiftedDot of template column r (t + r * stride) with the columns c + (k + r) * stride, into out[r * Count + k];
// each equals ShiftedDot's result.
template <class Vec, int Count, int Rows>
[[gnu::always_inline]] inline void ShiftedDotColumns(const double* t, const double* c, size_t stride, int shift,
                                                     int bands, double* out) {
  const ShiftSplit split = Split(shift, bands);
  if (split.high > split.low) {
    DotColumns<Vec, Count, Rows>(t + 3 * static_cast<size_t>(split.low),
                                 c + 3 * (static_cast<int64_t>(split.low) + shift), stride,
                                 3 * static_cast<size_t>(split.high - split.low), out);
  } else {
    for (int k = 0; k < Rows * Count; ++k) out[k] = 0;
  }
  for (int r = 0; r < Rows; ++r) {
    const double* templ = t + static_cast<size_t>(r) * stride;
    for (int k = 0; k < Count; ++k) {
      const double* column = c + static_cast<size_t>(k + r) * stride;
      const double* last = column + 3 * static_cast<size_t>(bands - 1);
      double& sum = out[r * Count + k];
      for (int b = 0; b < split.low; ++b) {
        for (int ch = 0; ch < 3; ++ch) sum += templ[3 * b + ch] * column[ch];
      }
      for (int b = split.high; b < bands; ++b) {
        for (int ch = 0; ch < 3; ++ch) sum += templ[3 * b + ch] * last[ch];
      }
    }
  }
}

// What one run of neighbouring tiles needs: the template, the loaded band means and shift sums from the run's
// first tile column on, and the layout.
struct ColumnRun {
  const double* values;
  double templateSum;
  const double* cache;
  const double* shiftSums;
  int shift;
  int bands;
  int columns;
};

// Adds template columns [j, j + Rows) of the correlations of Count tiles starting at neighbouring columns, in
// column order, to their sums.
template <class Vec, int Count, int Rows>
[[gnu::always_inline]] inline void AddTemplateColumns(const ColumnRun& run, int j, double* sum, double* sumOfSquares,
                                                      double* dot) {
  const size_t perColumn = 3 * static_cast<size_t>(run.bands);
  double columns[Rows * Count];
  ShiftedDotColumns<Vec, Count, Rows>(run.values + static_cast<size_t>(j) * perColumn,
                                      run.cache + static_cast<size_t>(j) * perColumn, perColumn, run.shift,
                                      run.bands, columns);
  for (int r = 0; r < Rows; ++r) {
    for (int k = 0; k < Count; ++k) {
      const double* sums = run.shiftSums + (static_cast<size_t>(j + r + k) * kShiftCount +
                                            static_cast<size_t>(run.shift + kMaxShift)) * 2;
      sum[k] += sums[0];
      sumOfSquares[k] += sums[1];
      dot[k] += columns[r * Count + k];
    }
  }
}

// The correlations of Count tiles starting at neighbouring columns, each computed as Template2DScorer::Correlate
// computes one (the same sums in the same order), all inside the loaded range; Rows template columns at a time.
template <class Vec, int Count, int Rows>
[[gnu::always_inline]] inline void CorrelateColumns(const ColumnRun& run, double* out) {
  const size_t perColumn = 3 * static_cast<size_t>(run.bands);
  double sum[Count] = {}, sumOfSquares[Count] = {}, dot[Count] = {};
  int j = 0;
  for (; j + Rows <= run.columns; j += Rows) AddTemplateColumns<Vec, Count, Rows>(run, j, sum, sumOfSquares, dot);
  for (; j < run.columns; ++j) AddTemplateColumns<Vec, Count, 1>(run, j, sum, sumOfSquares, dot);
  const double n = static_cast<double>(run.columns) * static_cast<double>(perColumn);
  for (int k = 0; k < Count; ++k) {
    const double mean = sum[k] / n;
    const double variance = sumOfSquares[k] / n - mean * mean;
    out[k] = !(variance >= kMinVariance)
                 ? 0
                 : std::max(0.0, (dot[k] - mean * run.templateSum) / std::sqrt(variance) / n);
  }
}

constexpr int kPlainRun = 2;
constexpr int kAvxRun = 4;
constexpr int kAvx512Run = 8;

void CorrelatePlain(const ColumnRun& run, double* out) { CorrelateColumns<DoublePair, kPlainRun, 1>(run, out); }

__attribute__((target("avx"))) void CorrelateAvx(const ColumnRun& run, double* out) {
  CorrelateColumns<DoubleQuad, kAvxRun, 1>(run, out);
}

__attribute__((target("avx512f"))) void CorrelateAvx512(const ColumnRun& run, double* out) {
  CorrelateColumns<DoubleOctet, kAvx512Run, 2>(run, out);
}

// The form for the widest vectors, and the number of tiles it correlates at once.
struct RunForm {
  void (*correlate)(const ColumnRun&, double*);
  size_t count;
};

RunForm WidestForm() {
  return VectorWidthInternal::ForWidest<RunForm>({CorrelatePlain, kPlainRun}, {CorrelateAvx, kAvxRun},
                                                 {CorrelateAvx512, kAvx512Run});
}

void CheckLayout(const Template2D& templ, const char* which) {
  if (templ.Columns <= 0 || templ.Bands <= 0 || templ.Values.size() != templ.ValueCount()) {
    throw std::invalid_argument(std::string("Template2DScorer: the ") + which + " template's " +
                                std::to_string(templ.Values.size()) + " values do not fill " +
                                std::to_string(templ.Columns) + " columns x " + std::to_string(templ.Bands) +
                                " bands x 3");
  }
}

double SumOf(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return sum;
}

}  // namespace

Template2DScorer::Template2DScorer(const IStripSource& source, Template2D endTemplate, Template2D startTemplate,
                                   int maskWidth)
    : source_(source),
      endTemplate_(std::move(endTemplate)),
      startTemplate_(std::move(startTemplate)),
      maskWidth_(maskWidth),
      bands_(endTemplate_.Bands),
      bandHeight_(endTemplate_.BandHeight),
      topMargin_(endTemplate_.TopMargin),
      columns_(endTemplate_.Columns) {
  CheckLayout(endTemplate_, "end");
  CheckLayout(startTemplate_, "start");
  if (startTemplate_.Columns != columns_ || startTemplate_.Bands != bands_) {
    throw std::invalid_argument("Template2DScorer: the start template's layout differs from the end template's");
  }
  endSum_ = SumOf(endTemplate_.Values);
  startSum_ = SumOf(startTemplate_.Values);
}

void Template2DScorer::LoadRange(int from, int to) {
  const int first = std::max(0, from);
  const int last = std::min(source_.Width(), to);
  if (last <= first) return;
  const int height = source_.Height();
  const size_t perColumn = 3 * static_cast<size_t>(bands_);
  const int count = last - first;
  loadedCount_ = 0;  // nothing counts as loaded until the whole range is in
  cache_.resize(static_cast<size_t>(count) * perColumn);
  const int chunk = std::min(count, kLoadChunkColumns);
  tile_.resize(std::max(tile_.size(), static_cast<size_t>(chunk) * static_cast<size_t>(height) * 3));
  for (int x = first; x < last; x += kLoadChunkColumns) {
    const int columns = std::min(kLoadChunkColumns, last - x);
    source_.ReadTile(x, columns, tile_);
    BandMeansInternal::Compute(tile_.data(), height, topMargin_, bandHeight_, bands_, height, columns, 0,
                               cache_.data() + static_cast<size_t>(x - first) * perColumn);
  }
  shiftSums_.resize(static_cast<size_t>(count) * kShiftCount * 2);
  for (int l = 0; l < count; ++l) {
    AllShiftedSums(cache_.data() + static_cast<size_t>(l) * perColumn, bands_,
                   shiftSums_.data() + static_cast<size_t>(l) * kShiftCount * 2);
  }
  loadedStart_ = first;
  loadedCount_ = count;
}

double Template2DScorer::Score(int left) const {
  if (loadedCount_ == 0) return 0;
  return std::sqrt(std::max(0.0, EndScore(left)) * std::max(0.0, StartScore(left)));
}

// Tiles centred on the frame's right edge (end template) and on its left edge (start template).
double Template2DScorer::EndScore(int left) const {
  if (loadedCount_ == 0) return 0;
  return BestShiftOf({endTemplate_.Values.data(), endSum_}, static_cast<int64_t>(left) + maskWidth_ - columns_ / 2);
}

double Template2DScorer::StartScore(int left) const {
  if (loadedCount_ == 0) return 0;
  return BestShiftOf({startTemplate_.Values.data(), startSum_}, static_cast<int64_t>(left) - columns_ / 2);
}

void Template2DScorer::EndScores(std::span<const int> lefts, std::span<double> out) const {
  BestShifts({endTemplate_.Values.data(), endSum_}, maskWidth_ - columns_ / 2, lefts, out);
}

void Template2DScorer::StartScores(std::span<const int> lefts, std::span<double> out) const {
  BestShifts({startTemplate_.Values.data(), startSum_}, -(columns_ / 2), lefts, out);
}

double Template2DScorer::BestShift(const Template2D& templ, int column) const {
  return BestShiftOf(Prepare(templ), column);
}

double Template2DScorer::CorrelateAt(const Template2D& templ, int shift, int column) const {
  return Correlate(Prepare(templ), shift, column);
}

double Template2DScorer::Ncc(std::span<const double> patch, std::span<const double> templateValues) {
  if (patch.size() != templateValues.size()) {
    throw std::invalid_argument("Ncc: " + std::to_string(patch.size()) + " patch values against " +
                                std::to_string(templateValues.size()) + " template values");
  }
  if (patch.empty()) return 0;
  const double n = static_cast<double>(patch.size());
  double sum = 0, sumOfSquares = 0;
  for (double p : patch) {
    sum += p;
    sumOfSquares += p * p;
  }
  const double mean = sum / n;
  const double variance = sumOfSquares / n - mean * mean;
  if (!(variance >= kMinVariance)) return 0;
  double r = 0;
  for (size_t i = 0; i < patch.size(); ++i) r += templateValues[i] * (patch[i] - mean);
  return std::max(0.0, r / std::sqrt(variance) / n);
}

Template2DScorer::Prepared Template2DScorer::Prepare(const Template2D& templ) const {
  if (templ.Columns != columns_ || templ.Bands != bands_ || templ.Values.size() != templ.ValueCount()) {
    throw std::invalid_argument("Template2DScorer: a template of " + std::to_string(templ.Columns) + " x " +
                                std::to_string(templ.Bands) + " against the scorer's " + std::to_string(columns_) +
                                " x " + std::to_string(bands_));
  }
  return {templ.Values.data(), SumOf(templ.Values)};
}

// Ncc of the patch that CorrelateAt describes, computed from the cache without building it: the patch's sums
// come from the per-column shift sums and its correlation is sum(t * p) - mean * sum(t), which is
// sum(t * (p - mean)) without a second pass. Columns outside the loaded range are zeros and add nothing.
double Template2DScorer::Correlate(const Prepared& templ, int shift, int64_t column) const {
  const size_t perColumn = 3 * static_cast<size_t>(bands_);
  double sum = 0, sumOfSquares = 0, dot = 0;
  for (int j = 0; j < columns_; ++j) {
    const int64_t loaded = column + j - loadedStart_;
    if (loaded < 0 || loaded >= loadedCount_) continue;
    double columnSum, columnSquares;
    ColumnSums(static_cast<size_t>(loaded), shift, columnSum, columnSquares);
    sum += columnSum;
    sumOfSquares += columnSquares;
    dot += ShiftedDot(templ.values + static_cast<size_t>(j) * perColumn,
                      cache_.data() + static_cast<size_t>(loaded) * perColumn, shift, bands_);
  }
  const double n = static_cast<double>(columns_) * static_cast<double>(perColumn);
  const double mean = sum / n;
  const double variance = sumOfSquares / n - mean * mean;
  if (!(variance >= kMinVariance)) return 0;
  return std::max(0.0, (dot - mean * templ.sum) / std::sqrt(variance) / n);
}

double Template2DScorer::BestShiftOf(const Prepared& templ, int64_t column) const {
  double best = 0;
  for (int s = -kMaxShift; s <= kMaxShift; ++s) best = std::max(best, Correlate(templ, s, column));
  return best;
}

void Template2DScorer::BestShifts(const Prepared& templ, int offset, std::span<const int> lefts,
                                   std::span<double> out) const {
  if (out.size() != lefts.size()) {
    throw std::invalid_argument("Template2DScorer: " + std::to_string(out.size()) + " scores for " +
                                std::to_string(lefts.size()) + " frames");
  }
  const RunForm form = WidestForm();
  const size_t count = form.count;
  const size_t perColumn = 3 * static_cast<size_t>(bands_);
  size_t i = 0;
  while (i < lefts.size()) {
    if (loadedCount_ == 0) {
      out[i++] = 0;
      continue;
    }
    const int64_t column = static_cast<int64_t>(lefts[i]) + offset;
    const int64_t first = column - loadedStart_;
    bool run = i + count <= lefts.size() && first >= 0 &&
               first + static_cast<int64_t>(count) - 1 + columns_ <= loadedCount_;
    for (size_t k = 1; run && k < count; ++k) run = lefts[i + k] == lefts[i] + static_cast<int>(k);
    if (!run) {
      out[i++] = BestShiftOf(templ, column);
      continue;
    }
    double best[kAvx512Run] = {};
    for (int s = -kMaxShift; s <= kMaxShift; ++s) {
      const ColumnRun columns{templ.values,
                              templ.sum,
                              cache_.data() + static_cast<size_t>(first) * perColumn,
                              shiftSums_.data() + static_cast<size_t>(first) * kShiftCount * 2,
                              s,
                              bands_,
                              columns_};
      double value[kAvx512Run];
      form.correlate(columns, value);
      for (size_t k = 0; k < count; ++k) best[k] = std::max(best[k], value[k]);
    }
    for (size_t k = 0; k < count; ++k) out[i + k] = best[k];
    i += count;
  }
}

void Template2DScorer::ColumnSums(size_t loadedColumn, int shift, double& sum, double& sumOfSquares) const {
  if (shift >= -kMaxShift && shift <= kMaxShift) {
    const double* sums = shiftSums_.data() + (loadedColumn * kShiftCount + static_cast<size_t>(shift + kMaxShift)) * 2;
    sum = sums[0];
    sumOfSquares = sums[1];
    return;
  }
  ShiftedSums(cache_.data() + loadedColumn * 3 * static_cast<size_t>(bands_), shift, bands_, sum, sumOfSquares);
}

}  // namespace FrameDetect
