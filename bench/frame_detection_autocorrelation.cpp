// The pitch estimator's autocorrelation (n = 110,000 columns of a 36-frame roll, lags 1200..8000) against the
// direct form that sums one lag at a time. Both sum every lag in index order, so the results must be identical.
//   frame_detection_autocorrelation [columns] [largest lag] [repeats]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_timing.h"
#include "frame_detection/dsp.h"

namespace {

std::vector<double> DirectForm(const std::vector<double>& x, int lo, int hi) {
  const int n = static_cast<int>(x.size());
  double energy = 0;
  for (double v : x) energy += v * v;
  energy /= n;
  if (energy < 1e-10) energy = 1.0;
  std::vector<double> out;
  for (int lag = lo; lag <= hi; ++lag) {
    double sum = 0;
    for (int i = 0; i < n - lag; ++i) sum += x[static_cast<size_t>(i)] * x[static_cast<size_t>(i + lag)];
    out.push_back(lag < n ? sum / (n - lag) / energy : 0.0);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 110000;
  const int hi = argc > 2 ? std::atoi(argv[2]) : 8000;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  constexpr int kLo = 1200;

  // A brightness-like profile: frames every 3000 columns plus texture, centred as the estimator centres it.
  std::vector<double> x(static_cast<size_t>(n));
  unsigned state = 12345;
  for (int i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    x[static_cast<size_t>(i)] = 8000 * std::cos(2 * M_PI * i / 3000.0) + (state >> 20) - 2048.0;
  }

  std::vector<double> fast, direct;
  const double fastSeconds = BestSeconds(repeats, [&] { fast = FrameDetect::Dsp::Autocorrelation(x, kLo, hi); });
  const double directSeconds = BestSeconds(repeats, [&] { direct = DirectForm(x, kLo, hi); });
  size_t differing = 0;
  for (size_t i = 0; i < fast.size(); ++i) differing += fast[i] != direct[i];

  std::printf("autocorrelation n=%d lags %d..%d (best of %d)\n", n, kLo, hi, repeats);
  std::printf("  Dsp::Autocorrelation  %8.3f s\n", fastSeconds);
  std::printf("  direct form           %8.3f s\n", directSeconds);
  std::printf("  speed-up              %8.2fx\n", directSeconds / fastSeconds);
  std::printf("  lags differing        %zu of %zu\n", differing, fast.size());
  return differing == 0 && fast.size() == direct.size() ? 0 : 1;
}
