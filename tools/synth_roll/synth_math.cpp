#include "tools/synth_roll/synth_math.h"

#include <array>
#include <cmath>

namespace {

constexpr double kLn2 = 0.6931471805599453094;
constexpr double kLn2High = 0.693147180369123816490;  // kLn2 split so that n * kLn2High is exact
constexpr double kLn2Low = 1.90821492927058770002e-10;
constexpr double kLn10 = 2.302585092994045684;

// 1 / k! for k = 0 to 14, evaluated by the compiler in IEEE double arithmetic.
constexpr auto kInverseFactorial = [] {
  std::array<double, 15> table{};
  double factorial = 1.0;
  for (int k = 0; k < 15; ++k) {
    if (k > 0) factorial *= k;
    table[static_cast<size_t>(k)] = 1.0 / factorial;
  }
  return table;
}();

}  // namespace

double SynthExp(double x) {
  // e^x = 2^n * e^r with |r| <= ln2 / 2; the Taylor series of e^r converges below 1e-17 by the 14th term.
  const double n = std::floor(x / kLn2 + 0.5);
  const double r = (x - n * kLn2High) - n * kLn2Low;
  double sum = kInverseFactorial[14];
  for (int k = 13; k >= 0; --k) sum = sum * r + kInverseFactorial[k];  // Horner
  return std::ldexp(sum, static_cast<int>(n));  // scaling by a power of two is exact
}

double SynthLog(double x) {
  // x = m * 2^e with m in [sqrt(1/2), sqrt(2)); log m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172.
  int e = 0;
  double m = std::frexp(x, &e);
  if (m < 0.70710678118654752440) {
    m *= 2.0;
    --e;
  }
  const double s = (m - 1.0) / (m + 1.0), s2 = s * s;
  double power = s, sum = 0.0;
  for (int k = 1; k <= 41; k += 2) {
    sum += power / k;
    power *= s2;
  }
  return 2.0 * sum + e * kLn2;
}

double SynthPow10(double x) { return SynthExp(x * kLn10); }

double SynthLog10(double x) { return SynthLog(x) / kLn10; }
