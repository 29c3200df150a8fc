/*
 * Checks the Dsp routines in four ways: small inputs with values worked out by hand, hysteresis
 * run cases, and agreement with the plain forms in Naive on seeded random signals. Autocorrelation
 * is run at each vector width that VectorWidthInternal::Limit allows and must match Naive bit for
 * bit, while the moving average only has to agree within a relative tolerance. Inputs outside
 * their range must throw std::out_of_range. A numpy script run through the interpreter named by
 * PYTHON3 serves as an outside check.
 */
#include "frame_detection/dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frame_detection/vector_width_internal.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiff_fixture.h"

namespace FrameDetectTest {

using namespace TestSupport;
namespace {

namespace Dsp = FrameDetect::Dsp;
namespace VectorWidthInternal = FrameDetect::VectorWidthInternal;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Plain forms written straight from the definitions: direct window sums, no prefix sums, one lag at a time.
namespace Naive {

// Takes the mean over the window [i - w, i + w], clipped to the signal, and divides by the number
// of samples actually included. For {1, 2, 3, 4, 5} with w = 2, index 0 covers samples 0..2 and
// gives 2.
std::vector<double> MovingAverage(const std::vector<double>& x, int w) {
  const int n = static_cast<int>(x.size());
  std::vector<double> out(x.size());
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    int count = 0;
    for (int j = std::max(0, i - w); j < std::min(n, i + w + 1); ++j, ++count) sum += x[static_cast<size_t>(j)];
    out[static_cast<size_t>(i)] = sum / count;
  }
  return out;
}

// Both end samples stay 0. Each interior index averages |x[i+d] - x[i-d]| / (2d) over those scales
// d in 1..m whose two samples lie inside the signal. In [0, 1, 4, 9, 16], index 1 allows only d =
// 1 and gives |4 - 0| / 2 = 2.
std::vector<double> GradientMagnitude(const std::vector<double>& x, int m) {
  const int n = static_cast<int>(x.size());
  std::vector<double> out(x.size(), 0.0);
  for (int i = 1; i < n - 1; ++i) {
    double sum = 0;
    int count = 0;
    for (int d = 1; d <= m; ++d) {
      if (i - d < 0 || i + d > n - 1) continue;
      sum += std::fabs(x[static_cast<size_t>(i + d)] - x[static_cast<size_t>(i - d)]) / (2.0 * d);
      ++count;
    }
    out[static_cast<size_t>(i)] = count ? sum / count : 0;
  }
  return out;
}

// Takes the mean of the n - lag products x[i] * x[i + lag], and gives 0 once no pair is left. For
// {1, 2, 3, 4} at lag 1 this is (2 + 6 + 12) / 3.
double AutocorrelationAt(const std::vector<double>& x, int lag) {
  const int n = static_cast<int>(x.size());
  if (lag >= n) return 0;
  double sum = 0;
  for (int i = 0; i < n - lag; ++i) sum += x[static_cast<size_t>(i)] * x[static_cast<size_t>(i + lag)];
  return sum / (n - lag);
}

// Divides each lag in the inclusive range lo..hi by the mean energy. An energy below 1e-10 is
// replaced by 1, so an all-zero signal yields zeros instead of dividing by zero.
std::vector<double> Autocorrelation(const std::vector<double>& x, int lo, int hi) {
  double energy = 0;
  for (double v : x) energy += v * v;
  energy /= static_cast<double>(x.size());
  if (energy < 1e-10) energy = 1.0;
  std::vector<double> out;
  for (int lag = lo; lag <= hi; ++lag) out.push_back(AutocorrelationAt(x, lag) / energy);
  return out;
}

// A run opens at a sample >= enter and grows while samples stay >= stay. NaN fails both
// comparisons, so it neither opens nor continues a run. A run shorter than minimum is dropped. Sum
// and Peak cover every sample of the run, and Peak starts at minus infinity.
std::vector<Dsp::Run> FindRuns(const std::vector<double>& x, int from, int to, double enter, double stay, int minimum) {
  std::vector<Dsp::Run> runs;
  int i = from;
  while (i < to) {
    if (!(x[static_cast<size_t>(i)] >= enter)) {
      ++i;
      continue;
    }
    int end = i + 1;
    while (end < to && x[static_cast<size_t>(end)] >= stay) ++end;
    Dsp::Run run{i, end, 0, -std::numeric_limits<double>::infinity()};
    for (int k = i; k < end; ++k) {
      run.Sum += x[static_cast<size_t>(k)];
      run.Peak = std::max(run.Peak, x[static_cast<size_t>(k)]);
    }
    if (end - i >= minimum) runs.push_back(run);
    // With enter 0.3 and stay 0.6 on {0.7, 0.4, 0.4, 0.1}, sample 1 closes the run [0, 1). The
    // scan then restarts at 2, which opens [2, 3).
    i = end + 1;  // the closing sample never opens a run
  }
  return runs;
}

// Only whole cycles are folded. Each phase p sums x[start + c * period + p] over all cycles; the
// strict comparison keeps the first phase on ties. The best sum is divided by sqrt(cycles), and
// fewer than two cycles give (0, 0).
std::pair<double, int> CombScore(const std::vector<double>& x, int start, int end, int period) {
  if (period <= 0 || end <= start) return {0, 0};
  const int cycles = (end - start) / period;
  if (cycles < 2) return {0, 0};
  double best = -std::numeric_limits<double>::infinity();
  int phase = 0;
  for (int p = 0; p < period; ++p) {
    double sum = 0;
    for (int c = 0; c < cycles; ++c) sum += x[static_cast<size_t>(start + c * period + p)];
    if (sum > best) {
      best = sum;
      phase = p;
    }
  }
  return {best / std::sqrt(static_cast<double>(cycles)), phase};
}

}  // namespace Naive

// Deterministic for a given seed: a sine with period 2π * 97 samples and amplitude scale, plus
// uniform noise within ±0.3 * scale.
std::vector<double> RandomSignal(size_t n, unsigned seed, double scale = 1000) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> value(-scale, scale);
  std::vector<double> x(n);
  // A slow swing plus noise, like a brightness profile.
  for (size_t i = 0; i < n; ++i) x[i] = scale * std::sin(static_cast<double>(i) / 97.0) + 0.3 * value(random);
  return x;
}

// |actual - expected| <= relative * scale at every index, scale being the magnitude of the input: a window mean
// taken through prefix sums carries the rounding of sums far larger than the mean itself.
void ExpectClose(const std::vector<double>& actual, const std::vector<double>& expected, double relative,
                 double scale) {
  // ASSERT stops at the first index out of tolerance, so a broken routine reports one index
  // instead of thousands.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    ASSERT_NEAR(actual[i], expected[i], relative * scale) << "index " << i;
  }
}

// Largest absolute value, or 0 for an empty signal; used as the scale for the relative tolerance.
double Magnitude(const std::vector<double>& x) {
  double scale = 0;
  for (double v : x) scale = std::max(scale, std::fabs(v));
  return scale;
}

TEST(Dsp, PinnedValues) {
  EXPECT_EQ(Dsp::MovingAverage(std::vector<double>{1, 2, 3, 4, 5}, 2), (std::vector<double>{2, 2.5, 3, 3.5, 4}));
  EXPECT_EQ(Dsp::PrefixSum(std::vector<double>{1, 2, 3}), (std::vector<double>{0, 1, 3, 6}));
  const std::vector<double> prefix = Dsp::PrefixSum(std::vector<double>{4, 8, 6});
  // The prefix {0, 4, 12, 18} over samples 1..2 gives (18 - 4) / 2 = 7. An empty range gives 0
  // instead of dividing by zero.
  EXPECT_EQ(Dsp::RangeMean(prefix, 1, 3), 7);
  EXPECT_EQ(Dsp::RangeMean(prefix, 2, 2), 0);

  EXPECT_TRUE(Dsp::FindPeaksInterpolated(std::vector<double>{0, 1, 1, 0}, 0).empty());  // flat top
  const auto peaks = Dsp::FindPeaksInterpolated(std::vector<double>{0, 2, 1}, 0);
  ASSERT_EQ(peaks.size(), 1u);
  // The parabola through (0, 2, 1) has its vertex at 1 + 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2) = 1
  // + 0.5 * (-1) / (-3), about 1.1667.
  EXPECT_DOUBLE_EQ(peaks[0].first, 1 + 0.5 * (0 - 1) / (0 - 4 + 1.0));
  EXPECT_NEAR(peaks[0].first, 1.167, 0.0005);
  EXPECT_EQ(peaks[0].second, 2);  // the sample, not the vertex
  EXPECT_TRUE(Dsp::FindPeaksInterpolated(std::vector<double>{0, 2, 1}, 2).empty());  // height is strict

  const std::vector<double> ramp{1, 2, 3, 4, 5, 6, 7};
  // Seven samples at period 4 hold one whole cycle, below the two that CombScore needs.
  EXPECT_EQ(Dsp::CombScore(ramp, 0, 7, 4), (std::pair<double, int32_t>(0, 0)));  // one cycle only
  EXPECT_EQ(Dsp::CombScore(ramp, 0, 7, 0), (std::pair<double, int32_t>(0, 0)));
  EXPECT_EQ(Dsp::CombScore(ramp, 5, 5, 1), (std::pair<double, int32_t>(0, 0)));
  // Cycles [1,2,3] and [4,5,6]; sample 7 is past the last whole cycle.
  EXPECT_EQ(Dsp::CombScore(ramp, 0, 7, 3), (std::pair<double, int32_t>(9 / std::sqrt(2.0), 2)));
  // Equal bins: the first wins.
  EXPECT_EQ(Dsp::CombScore(std::vector<double>{1, 1, 1, 1}, 0, 4, 2).second, 0);

  // An all-zero signal takes the energy fallback and yields zeros, not NaN.
  EXPECT_EQ(Dsp::Autocorrelation(std::vector<double>(50, 0.0), 1, 5), std::vector<double>(5, 0.0));
  EXPECT_DOUBLE_EQ(Dsp::AutocorrelationAt(std::vector<double>{1, 2, 3, 4}, 1, 4), (2 + 6 + 12) / 3.0);
  // A lag equal to the length leaves no pairs and gives 0.
  EXPECT_EQ(Dsp::AutocorrelationAt(std::vector<double>{1, 2, 3, 4}, 4, 4), 0);

  EXPECT_DOUBLE_EQ(Dsp::Sigmoid(5, 5, 3), 0.5);
  EXPECT_DOUBLE_EQ(Dsp::Sigmoid(0.01, 0, 0), 1 / (1 + std::exp(-1.0)));  // width below 0.01 counts as 0.01

  // Mean 5; the squared deviations sum to 32, and 32 / 8 = 4 gives a standard deviation of 2, so
  // the divisor is n, not n - 1.
  EXPECT_EQ(Dsp::MeanStd(std::vector<double>{2, 4, 4, 4, 5, 5, 7, 9}), (std::pair<double, double>(5, 2)));
  std::vector<double> flat{3, 3, 3};
  // A flat signal has standard deviation 0; the samples become 0 after the mean is subtracted, and
  // the pair returned is the mean and standard deviation before normalising.
  EXPECT_EQ(Dsp::ZNormalize(flat), (std::pair<double, double>(3, 0)));
  EXPECT_EQ(flat, (std::vector<double>{0, 0, 0}));
  std::vector<double> two{1, 3};
  EXPECT_EQ(Dsp::ZNormalize(two), (std::pair<double, double>(2, 1)));
  EXPECT_EQ(two, (std::vector<double>{-1, 1}));

  // Two samples leave no interior index, so both outputs stay 0.
  EXPECT_EQ(Dsp::GradientMagnitude(std::vector<double>{5, 9}, 3), (std::vector<double>{0, 0}));
  // Index 2 of [0, 1, 4, 9, 16]: scales 1 (|9 - 1| / 2 = 4) and 2 (|16 - 0| / 4 = 4).
  EXPECT_EQ(Dsp::GradientMagnitude(std::vector<double>{0, 1, 4, 9, 16}, 5), (std::vector<double>{0, 2, 4, 6, 0}));
}

// A hysteresis case: FindRuns' arguments and the (Start, End) spans it must return.
struct RunCase {
  const char* name;
  std::vector<double> x;
  int from, to;
  double enter, stay;
  int minimum;
  std::vector<std::pair<int, int>> runs;  // (Start, End)
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class FindRunsCase : public testing::TestWithParam<RunCase> {};

TEST_P(FindRunsCase, Runs) {
  const RunCase& c = GetParam();
  const std::vector<Dsp::Run> runs = Dsp::FindRuns(c.x, c.from, c.to, c.enter, c.stay, c.minimum);
  std::vector<std::pair<int, int>> spans;
  for (const Dsp::Run& run : runs) spans.emplace_back(run.Start, run.End);
  EXPECT_EQ(spans, c.runs);
}

// Each case isolates one rule of FindRuns: a run cut off by to, the exact minimum length, a stay
// level without an entry, NaN, the skipped closing sample, a range inside the signal, and an empty
// range.
INSTANTIATE_TEST_SUITE_P(
    Hysteresis, FindRunsCase,
    testing::Values(
        RunCase{"OpenAtFromUntilTo", {0.9, 0.6, 0.5, 0.7, 0.0}, 0, 4, 0.8, 0.5, 1, {{0, 4}}},
        RunCase{"ExactMinimumLengthKept", {0, 0.9, 0.9, 0.9, 0}, 0, 5, 0.8, 0.5, 3, {{1, 4}}},
        RunCase{"OneShorterDropped", {0, 0.9, 0.9, 0, 0}, 0, 5, 0.8, 0.5, 3, {}},
        RunCase{"StayAloneOpensNothing", {0.6, 0.7, 0.79, 0.5}, 0, 4, 0.8, 0.5, 1, {}},
        RunCase{"NaNNeverOpensAndCloses", {kNaN, 0.9, kNaN, 0.9, 0.9}, 0, 5, 0.8, 0.5, 1, {{1, 2}, {3, 5}}},
        RunCase{"ClosingSampleNotReopened", {0.7, 0.4, 0.4, 0.1}, 0, 4, 0.3, 0.6, 1, {{0, 1}, {2, 3}}},
        RunCase{"RangeInsideSignal", {0.9, 0.9, 0.9, 0.9, 0.9}, 1, 3, 0.8, 0.5, 1, {{1, 3}}},
        RunCase{"EmptyRange", {0.9}, 1, 1, 0.8, 0.5, 1, {}}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST(Dsp, RunSumAndPeak) {
  // Sum counts all three samples of the run, including 0.6, which is below enter but above stay.
  const std::vector<Dsp::Run> runs = Dsp::FindRuns(std::vector<double>{0, 0.8, 0.95, 0.6, 0.2}, 0, 5, 0.8, 0.5, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_DOUBLE_EQ(runs[0].Sum, 0.8 + 0.95 + 0.6);
  EXPECT_EQ(runs[0].Peak, 0.95);
}

struct SignalCase {
  const char* name;
  size_t n;
  unsigned seed;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class DspAgainstNaive : public testing::TestWithParam<SignalCase> {};

TEST_P(DspAgainstNaive, SameResults) {
  const SignalCase& c = GetParam();
  const std::vector<double> x = RandomSignal(c.n, c.seed);
  const int n = static_cast<int>(c.n);
  const double scale = Magnitude(x);
  // The moving average is compared within a tolerance because its prefix-sum rounding differs from
  // direct sums; w = n makes each window cover the whole signal.
  for (int w : {0, 1, 5, 30, n}) ExpectClose(Dsp::MovingAverage(x, w), Naive::MovingAverage(x, w), 1e-12, scale);
  // The gradient must match the plain form exactly.
  for (int m : {1, 5, 12}) EXPECT_EQ(Dsp::GradientMagnitude(x, m), Naive::GradientMagnitude(x, m));

  // Blocked over lags, yet every lag adds its products in index order: bit for bit the one-lag form, including
  // blocks cut short by the end of the range or the signal, with vectors of every width the processor runs.
  const int hi = std::min(n + 3, 2 * n / 3 + 13);
  for (const auto width : {VectorWidthInternal::Width::kSse2, VectorWidthInternal::Width::kAvx,
                           VectorWidthInternal::Width::kAvx512}) {
    // Caps the vector width Dsp may use, so each pass of the loop runs the blocked autocorrelation
    // at a different width.
    VectorWidthInternal::Limit(width);
    EXPECT_EQ(Dsp::Autocorrelation(x, 1, hi), Naive::Autocorrelation(x, 1, hi)) << static_cast<int>(width);
    // A range of one lag exercises a block holding a single lag.
    EXPECT_EQ(Dsp::Autocorrelation(x, n / 4, n / 4), Naive::Autocorrelation(x, n / 4, n / 4));
  }
  // The third argument is checked against the signal's length: 11 on 10 samples throws.
  for (int lag : {0, 1, n / 3, n - 1}) EXPECT_EQ(Dsp::AutocorrelationAt(x, lag, n), Naive::AutocorrelationAt(x, lag));

  std::vector<double> scores(x.size());
  for (size_t i = 0; i < x.size(); ++i) scores[i] = 0.5 + x[i] / 2000;  // in [0, 1]
  // One set with a wide gap between enter and stay and a minimum length of 8, and one with a
  // narrow gap that keeps runs of any length.
  for (const auto& [enter, stay, minimum] : {std::tuple{0.8, 0.5, 8}, std::tuple{0.6, 0.55, 1}}) {
    // The range 3..n-2 keeps from and to inside the signal, so neither end coincides with its
    // bounds.
    const std::vector<Dsp::Run> fast = Dsp::FindRuns(scores, 3, n - 2, enter, stay, minimum);
    const std::vector<Dsp::Run> plain = Naive::FindRuns(scores, 3, n - 2, enter, stay, minimum);
    ASSERT_EQ(fast.size(), plain.size());
    for (size_t i = 0; i < fast.size(); ++i) {
      EXPECT_EQ(fast[i].Start, plain[i].Start);
      EXPECT_EQ(fast[i].End, plain[i].End);
      EXPECT_EQ(fast[i].Sum, plain[i].Sum);
      EXPECT_EQ(fast[i].Peak, plain[i].Peak);
    }
  }
  // With n = 40 and start 5, period n / 3 = 13 fits two whole cycles, the fewest that CombScore
  // scores.
  for (int period : {7, 97, n / 3}) {
    EXPECT_EQ(Dsp::CombScore(scores, 5, n, period), Naive::CombScore(scores, 5, n, period)) << "period " << period;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, DspAgainstNaive,
                         testing::Values(SignalCase{"Short", 40, 1}, SignalCase{"OddLength", 1001, 2},
                                         SignalCase{"Profile", 12345, 3}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// Walks the definition directly: a strict maximum above both neighbours and above height 100. Each
// must appear in order with its sample value, and at least 100 must be found so the check cannot
// pass empty.
TEST(Dsp, PeaksAgainstTheDefinition) {
  const std::vector<double> x = RandomSignal(5000, 9);
  const auto peaks = Dsp::FindPeaksInterpolated(x, 100);
  size_t k = 0;
  for (size_t i = 1; i + 1 < x.size(); ++i) {
    if (!(x[i] > x[i - 1] && x[i] > x[i + 1] && x[i] > 100)) continue;
    ASSERT_LT(k, peaks.size());
    EXPECT_EQ(peaks[k].second, x[i]);
    EXPECT_GT(peaks[k].first, static_cast<double>(i) - 0.5);  // the vertex of a strict maximum stays within half a sample
    EXPECT_LT(peaks[k].first, static_cast<double>(i) + 0.5);
    ++k;
  }
  EXPECT_EQ(k, peaks.size());
  EXPECT_GT(k, 100u);
}

TEST(Dsp, RangesOutsideTheInputThrow) {
  const std::vector<double> x(10, 1.0);
  const std::vector<double> prefix = Dsp::PrefixSum(x);
  // A prefix of 10 samples has 11 entries, so an end of 11 runs past it.
  EXPECT_THROW(Dsp::RangeMean(prefix, 0, 11), std::out_of_range);
  EXPECT_THROW(Dsp::RangeMean(prefix, -1, 3), std::out_of_range);
  EXPECT_THROW(Dsp::FindRuns(x, 0, 11, 0.5, 0.5, 1), std::out_of_range);
  // A start of 5 plus a range to 20 runs past the 10 samples.
  EXPECT_THROW(Dsp::CombScore(x, 5, 20, 4), std::out_of_range);
  EXPECT_THROW(Dsp::AutocorrelationAt(x, 1, 11), std::out_of_range);
  EXPECT_THROW(Dsp::Autocorrelation(x, -1, 3), std::out_of_range);
}

// numpy (Debian's python3-numpy) computes the moving average and the autocorrelation its own way: cumulative sums
// and np.dot's pairwise summation.
TEST(Dsp, AgreesWithNumpy) {
  // A missing PYTHON3 fails the test instead of skipping it.
  const char* python = std::getenv("PYTHON3");
  ASSERT_TRUE(python && *python) << "PYTHON3 must name a python3 with numpy";
  TempFolder folder("dsp-numpy");
  const std::vector<double> x = RandomSignal(20000, 21);
  const std::string input = folder.File("signal.txt");
  {
    std::ofstream out(input);
    // Seventeen significant digits let each double round-trip exactly through the text file.
    out.precision(17);
    for (double v : x) out << v << "\n";
  }
  const std::string script = folder.File("oracle.py");
  {
    std::ofstream out(script);
    // The script computes the moving average with radius 30 from cumulative sums, and lags
    // 1200..1300 (101 values) of the energy-normalised autocorrelation, all in a single output
    // file.
    out << "import sys, numpy as np\n"
           "x = np.loadtxt(sys.argv[1])\n"
           "n = len(x)\n"
           "c = np.concatenate(([0.0], np.cumsum(x)))\n"
           "i = np.arange(n)\n"
           "lo = np.maximum(0, i - 30); hi = np.minimum(n, i + 31)\n"
           "ma = (c[hi] - c[lo]) / (hi - lo)\n"
           "e = np.dot(x, x) / n\n"
           "ac = [np.dot(x[:n - L], x[L:]) / (n - L) / e for L in range(1200, 1301)]\n"
           "np.savetxt(sys.argv[2], np.concatenate((ma, ac)), fmt='%.17g')\n";
  }
  const std::string output = folder.File("numpy.txt");
  // A zero status from std::system means the script ran and wrote its output.
  ASSERT_EQ(std::system((std::string(python) + " " + script + " " + input + " " + output).c_str()), 0);
  std::ifstream in(output);
  std::vector<double> numpy;
  for (double v; in >> v;) numpy.push_back(v);
  // x.size() moving-average values come first, followed by the 101 lags.
  ASSERT_EQ(numpy.size(), x.size() + 101);
  const std::vector<double> ma = Dsp::MovingAverage(x, 30);
  const std::vector<double> ac = Dsp::Autocorrelation(x, 1200, 1300);
  ExpectClose(ma, std::vector<double>(numpy.begin(), numpy.begin() + static_cast<std::ptrdiff_t>(x.size())), 1e-12,
              Magnitude(x));
  // Normalised by the energy, the lags lie within [-1, 1].
  ExpectClose(ac, std::vector<double>(numpy.begin() + static_cast<std::ptrdiff_t>(x.size()), numpy.end()), 1e-12, 1);
}

}  // namespace
}  // namespace FrameDetectTest
