// The pitch estimator's autocorrelation (n = 110,000 columns of a 36-frame roll, lags 1200..8000) against the
// direct form that sums one lag at a time. Both sum every lag in index order, so the results must be identical.
//   frame_detection_autocorrelation [--smoke]
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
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
  const bool smoke = Bench::IsSmoke(argc, argv);
  const int n = smoke ? 20000 : 110000;
  const int hi = smoke ? 3000 : 8000;
  const int repeats = smoke ? 1 : 3;
  constexpr int kLo = 1200;

  // A brightness-like profile: frames every 3000 columns plus texture.
  std::vector<double> x(static_cast<size_t>(n));
  unsigned state = 12345;
  for (int i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    x[static_cast<size_t>(i)] = 8000 * std::cos(2 * M_PI * i / 3000.0) + (state >> 20) - 2048.0;
  }

  std::vector<double> fast, direct;
  const double fastSeconds =
      Bench::BestSeconds(repeats, [] {}, [&] { fast = FrameDetect::Dsp::Autocorrelation(x, kLo, hi); });
  const double directSeconds = Bench::BestSeconds(repeats, [] {}, [&] { direct = DirectForm(x, kLo, hi); });
  size_t differing = fast.size() == direct.size() ? 0 : fast.size() + 1;
  for (size_t i = 0; i < fast.size() && i < direct.size(); ++i) differing += fast[i] != direct[i];

  std::printf("autocorrelation n=%d lags %d..%d (best of %d): %zu of %zu lags differ from the direct form\n", n, kLo,
              hi, repeats, differing, fast.size());
  Bench::Report("Dsp::Autocorrelation speed-up over the direct form", directSeconds / fastSeconds, 2.0, fastSeconds,
                directSeconds);
  return differing == 0 ? 0 : 1;
}
