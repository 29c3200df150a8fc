/*
 * Signal helpers for one-dimensional profiles: prefix sums and range means, a moving average, a
 * multi-scale gradient, normalised autocorrelation, a sigmoid, mean and deviation,
 * z-normalisation, interpolated peaks, hysteresis runs and a comb score. Autocorrelation takes the
 * lag-sum form that VectorWidthInternal::ForWidest returns, sums blocks of lags independently, and
 * hands the blocks to RowWorkers only when the work is large. Functions that check ranges throw
 * std::out_of_range naming the operation.
 */
#include "frame_detection/dsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/row_workers.h"
#include "frame_detection/vector_width_internal.h"

namespace FrameDetect::Dsp {
namespace {

// Accepts a half-open range [from, to) inside [0, size], so to may equal size. A negative from is
// rejected before the unsigned cast is reached.
void CheckRange(size_t size, int64_t from, int64_t to, const char* operation) {
  if (from < 0 || to < from || static_cast<uint64_t>(to) > size) {
    throw std::out_of_range(std::string(operation) + ": range [" + std::to_string(from) + ".." + std::to_string(to) +
                            ") outside [0.." + std::to_string(size) + ")");
  }
}

// Lags handled together by the autocorrelation. Each lag keeps its own accumulator and adds its products in
// index order, so the result is bit for bit the one-lag-at-a-time sum whatever the block; the block only gives the
// processor eight independent vector additions to overlap instead of one long dependency chain. Its size is eight
// vectors' worth: 16 lags in SSE2 registers, 32 with AVX, 64 with AVX-512.
constexpr int kPlainLags = 16;
constexpr int kAvxLags = 32;
constexpr int kAvx512Lags = 64;

// Lane k of accumulator j holds lag firstLag + j * width + k; products are rounded before they are added.
using VectorWidthInternal::DoubleOctet;
using VectorWidthInternal::DoublePair;
using VectorWidthInternal::DoubleQuad;

// sums[k] = sum of x[i] * x[i + firstLag + k] for i < n - firstLag - k, for k < count (count <= Lags).
template <class Vec, int Lags>
[[gnu::always_inline]] inline void LagBlockSums(const double* x, int64_t n, int64_t firstLag, int count,
                                                double* sums) {
  // kVectors is 8 in every form: 16/2, 32/4 and 64/8.
  constexpr int kWidth = static_cast<int>(sizeof(Vec) / sizeof(double));
  constexpr int kVectors = Lags / kWidth;
  double acc[Lags] = {};
  // Indices every lag of the block still covers.
  const int64_t common = std::max<int64_t>(0, n - (firstLag + count - 1));
  const double* y = x + firstLag;
  // Only a full block takes the vector path; the last, partial block of Autocorrelation sums the
  // same products in the same order with scalars.
  if (count == Lags) {
    Vec lanes[kVectors] = {};
    for (int64_t i = 0; i < common; ++i) {
      Vec xi;
      // Broadcasts x[i] into every lane so one multiply covers kWidth lags.
      for (int k = 0; k < kWidth; ++k) xi[k] = x[i];
      const double* yi = y + i;
#pragma GCC unroll 8
      for (int v = 0; v < kVectors; ++v) {
        Vec yv;
        // memcpy loads without any alignment requirement on yi.
        std::memcpy(&yv, yi + v * kWidth, sizeof yv);
        lanes[v] += xi * yv;
      }
    }
    // kVectors * kWidth equals Lags, so the lanes copy straight into acc in lag order.
    std::memcpy(acc, lanes, sizeof acc);
  } else {
    for (int64_t i = 0; i < common; ++i) {
      for (int k = 0; k < count; ++k) acc[k] += x[i] * y[i + k];
    }
  }
  // The shorter lags of the block go on where the longest one stopped.
  for (int k = 0; k < count; ++k) {
    // Continuing the example, lag 10 (k = 0) runs on from i = 75 to i < 90.
    const int64_t end = n - (firstLag + k);
    for (int64_t i = common; i < end; ++i) acc[k] += x[i] * y[i + k];
    sums[k] = acc[k];
  }
}

void PlainLagSums(const double* x, int64_t n, int64_t firstLag, int count, double* sums) {
  LagBlockSums<DoublePair, kPlainLags>(x, n, firstLag, count, sums);
}

__attribute__((target("avx"))) void AvxLagSums(const double* x, int64_t n, int64_t firstLag, int count,
                                               double* sums) {
  LagBlockSums<DoubleQuad, kAvxLags>(x, n, firstLag, count, sums);
}

__attribute__((target("avx512f"))) void Avx512LagSums(const double* x, int64_t n, int64_t firstLag, int count,
                                                      double* sums) {
  LagBlockSums<DoubleOctet, kAvx512Lags>(x, n, firstLag, count, sums);
}

// The form for the widest vectors, and its block of lags.
struct LagForm {
  void (*sums)(const double*, int64_t, int64_t, int, double*);
  int lags;
};

// The three forms are handed over in the order plain, AVX, AVX-512.
LagForm WidestLagForm() {
  return VectorWidthInternal::ForWidest<LagForm>({PlainLagSums, kPlainLags}, {AvxLagSums, kAvxLags},
                                                 {Avx512LagSums, kAvx512Lags});
}

// Below this many products the blocks run on the calling thread.
constexpr double kThreadedProducts = 4e6;

}  // namespace

std::vector<double> PrefixSum(std::span<const double> x) {
  std::vector<double> s(x.size() + 1);
  s[0] = 0;
  // s[i] is the sum of the first i values, so the sum over [lo, hi) is s[hi] - s[lo].
  for (size_t i = 0; i < x.size(); ++i) s[i + 1] = s[i] + x[i];
  return s;
}

double RangeMean(std::span<const double> prefix, int32_t lo, int32_t hi) {
  // An empty or reversed range returns 0 before any range check.
  if (hi <= lo) return 0;
  // The prefix holds one more entry than the source has values.
  CheckRange(prefix.empty() ? 0 : prefix.size() - 1, lo, hi, "RangeMean");
  return (prefix[static_cast<size_t>(hi)] - prefix[static_cast<size_t>(lo)]) / (hi - lo);
}

std::vector<double> MovingAverage(std::span<const double> x, int32_t halfWidth) {
  const int64_t n = static_cast<int64_t>(x.size());
  const std::vector<double> s = PrefixSum(x);
  std::vector<double> out(x.size());
  for (int64_t i = 0; i < n; ++i) {
    // The window is cut at the ends: with halfWidth 2, i = 0 averages x[0..2], three values. A
    // window left empty yields 0.
    const int64_t lo = std::max<int64_t>(0, i - halfWidth);
    const int64_t hi = std::min<int64_t>(n, i + static_cast<int64_t>(halfWidth) + 1);
    out[static_cast<size_t>(i)] =
        hi > lo ? (s[static_cast<size_t>(hi)] - s[static_cast<size_t>(lo)]) / static_cast<double>(hi - lo) : 0.0;
  }
  return out;
}

std::vector<double> GradientMagnitude(std::span<const double> x, int32_t largestScale) {
  const int64_t n = static_cast<int64_t>(x.size());
  std::vector<double> out(x.size(), 0.0);
  // The first and last outputs stay 0. Each inner point averages |x[i+d] - x[i-d]| / (2d) over d
  // up to largestScale, limited by the distance to the nearer end, so i = 1 uses d = 1 alone.
  for (int64_t i = 1; i + 1 < n; ++i) {
    double sum = 0;
    int used = 0;
    for (int64_t d = 1; d <= largestScale && i - d >= 0 && i + d <= n - 1; ++d) {
      sum += std::fabs(x[static_cast<size_t>(i + d)] - x[static_cast<size_t>(i - d)]) / static_cast<double>(2 * d);
      ++used;
    }
    out[static_cast<size_t>(i)] = used > 0 ? sum / used : 0.0;
  }
  return out;
}

double AutocorrelationAt(std::span<const double> x, int32_t lag, int32_t n) {
  CheckRange(x.size(), 0, n, "AutocorrelationAt");
  if (lag < 0) throw std::out_of_range("AutocorrelationAt: negative lag " + std::to_string(lag));
  // A lag of n or more has no pairs; otherwise the sum is divided by its pair count n - lag.
  if (lag >= n) return 0;
  double sum = 0;
  for (int64_t i = 0; i < n - lag; ++i) sum += x[static_cast<size_t>(i)] * x[static_cast<size_t>(i + lag)];
  return sum / (n - lag);
}

std::vector<double> Autocorrelation(std::span<const double> x, int32_t smallestLag, int32_t largestLag) {
  if (smallestLag < 0) throw std::out_of_range("Autocorrelation: negative lag " + std::to_string(smallestLag));
  if (largestLag < smallestLag) return {};
  const int64_t n = static_cast<int64_t>(x.size());
  double energy = 0;
  for (double v : x) energy += v * v;
  energy = n > 0 ? energy / static_cast<double>(n) : 0.0;
  // Energy is the mean square; a near-zero energy is replaced by 1 so flat or empty input divides
  // by 1 rather than by almost nothing.
  if (energy < 1e-10) energy = 1.0;

  std::vector<double> out(static_cast<size_t>(largestLag - smallestLag) + 1, 0.0);
  const LagForm form = WidestLagForm();
  // Lags past n - 1 have no pairs and keep the 0 the output was filled with.
  const int64_t lastLag = std::min<int64_t>(largestLag, n - 1);
  if (lastLag < smallestLag) return out;
  // Example: lags 10..100 with 16-lag blocks give 90/16 + 1 = 6 blocks, the last covering 100 - 90
  // + 1 = 11 lags.
  const int blocks = static_cast<int>((lastLag - smallestLag) / form.lags + 1);
  // Every block is summed alone into its own lags, so the division among threads changes no value.
  const auto sumBlocks = [&](int first, int last, int /*worker*/) {
    // Sized for the largest block of any form.
    double sums[kAvx512Lags];
    for (int b = first; b < last; ++b) {
      const int64_t lag = smallestLag + static_cast<int64_t>(b) * form.lags;
      const int count = static_cast<int>(std::min<int64_t>(form.lags, lastLag - lag + 1));
      form.sums(x.data(), n, lag, count, sums);
      for (int k = 0; k < count; ++k) {
        // The same two divisions as AutocorrelationAt followed by the energy.
        const double at = sums[k] / static_cast<double>(n - (lag + k));
        out[static_cast<size_t>(lag + k - smallestLag)] = at / energy;
      }
    }
  };
  const double products = static_cast<double>(n) * static_cast<double>(lastLag - smallestLag + 1);
  // Example: n = 20000 and 300 lags make 6e6 products, enough to thread when there are at least
  // two blocks.
  if (products < kThreadedProducts || blocks < 2) {
    sumBlocks(0, blocks, 0);
    return out;
  }
  // Never more workers than blocks.
  RowWorkers workers(std::min(RowWorkers::DefaultHelpers() + 1, blocks));
  workers.Start(blocks, sumBlocks);
  workers.Wait();
  return out;
}

double Sigmoid(double value, double centre, double width) {
  // The width is floored at 0.01 to keep the division finite; value equal to centre gives 0.5.
  return 1.0 / (1.0 + std::exp(-(value - centre) / std::max(0.01, width)));
}

std::pair<double, double> MeanStd(std::span<const double> x) {
  if (x.empty()) return {0.0, 0.0};
  const double n = static_cast<double>(x.size());
  double sum = 0;
  for (double v : x) sum += v;
  const double mean = sum / n;
  double squares = 0;
  for (double v : x) squares += (v - mean) * (v - mean);
  // Population deviation: squares are divided by n, not n - 1.
  return {mean, std::sqrt(squares / n)};
}

std::pair<double, double> ZNormalize(std::span<double> x) {
  if (x.empty()) return {0.0, 0.0};
  const double n = static_cast<double>(x.size());
  double sum = 0;
  double squares = 0;
  for (double v : x) {
    sum += v;
    squares += v * v;
  }
  const double mean = sum / n;
  // Computed as mean of squares minus squared mean, which can round to zero or below for constant
  // input; such input is only centred and reports deviation 0.
  const double variance = squares / n - mean * mean;
  if (variance > 0) {
    const double deviation = std::sqrt(variance);
    for (double& v : x) v = (v - mean) / deviation;
    return {mean, deviation};
  }
  for (double& v : x) v = v - mean;
  return {mean, 0.0};
}

std::vector<std::pair<double, double>> FindPeaksInterpolated(std::span<const double> x, double minimumHeight) {
  std::vector<std::pair<double, double>> peaks;
  for (size_t i = 1; i + 1 < x.size(); ++i) {
    const double left = x[i - 1];
    const double centre = x[i];
    const double right = x[i + 1];
    // Strict comparisons: a flat-topped peak of two equal samples yields no peak.
    if (!(centre > left && centre > right && centre > minimumHeight)) continue;
    const double d = left - 2 * centre + right;
    // Vertex of the parabola through the three samples. Example: left 1, centre 3, right 2 gives d
    // = -3 and position i + 0.167.
    const double position = std::fabs(d) > 1e-10 ? static_cast<double>(i) + 0.5 * (left - right) / d
                                                 : static_cast<double>(i);
    peaks.emplace_back(position, centre);
  }
  return peaks;
}

std::vector<Run> FindRuns(std::span<const double> x, int32_t from, int32_t to, double enter, double stay,
                          int32_t minimumLength) {
  std::vector<Run> runs;
  if (to <= from) return runs;
  CheckRange(x.size(), from, to, "FindRuns");
  bool open = false;
  Run run;
  for (int32_t i = from; i < to; ++i) {
    const double v = x[static_cast<size_t>(i)];
    if (!open) {
      // Hysteresis: a run opens only at enter and continues while values reach stay, which may be
      // lower; the opening value starts both its sum and its peak.
      if (v >= enter) {
        open = true;
        run = Run{i, i, v, v};
      }
      continue;
    }
    if (v >= stay) {
      run.Sum += v;
      if (v > run.Peak) run.Peak = v;
      continue;
    }
    // The closing sample is not tested against the enter threshold in the same step.
    open = false;
    // End is exclusive, so a run's length is End - Start; one still open at to is closed there.
    run.End = i;
    if (run.End - run.Start >= minimumLength) runs.push_back(run);
  }
  if (open) {
    run.End = to;
    if (run.End - run.Start >= minimumLength) runs.push_back(run);
  }
  return runs;
}

std::pair<double, int32_t> CombScore(std::span<const double> x, int32_t start, int32_t end, int32_t period) {
  if (period <= 0 || end <= start) return {0.0, 0};
  // Only whole periods count. Example: start 0, end 250, period 100 gives 2 cycles over [0, 200);
  // fewer than 2 scores 0.
  const int64_t cycles = (static_cast<int64_t>(end) - start) / period;
  if (cycles < 2) return {0.0, 0};
  CheckRange(x.size(), start, start + cycles * period, "CombScore");
  std::vector<double> acc(static_cast<size_t>(period), 0.0);
  // Cycle by cycle, so every bin adds its samples in index order.
  for (int64_t c = 0; c < cycles; ++c) {
    const double* cycle = x.data() + start + c * period;
    for (int32_t p = 0; p < period; ++p) acc[static_cast<size_t>(p)] += cycle[p];
  }
  int32_t phase = 0;
  double best = std::numeric_limits<double>::lowest();
  for (int32_t p = 0; p < period; ++p) {
    // Strict > keeps the earliest phase when bins tie.
    if (acc[static_cast<size_t>(p)] > best) {
      best = acc[static_cast<size_t>(p)];
      phase = p;
    }
  }
  // Dividing by sqrt(cycles) makes a bin that holds 1 in every cycle score sqrt(cycles), e.g. 3
  // for 9 cycles.
  return {acc[static_cast<size_t>(phase)] / std::sqrt(static_cast<double>(cycles)), phase};
}

}  // namespace FrameDetect::Dsp
