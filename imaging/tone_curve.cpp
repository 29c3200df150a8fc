/*
 * Remaps each color plane through a two-slope lookup curve meeting at a pivot reading. Each plane
 * is read twice: first for the count and mean on each side of the pivot, then for the squared
 * deviations from those means. The population spread of each side gives a gain that moves it
 * toward a target, bounded by the largest and smallest gains. The curve is built from both gains,
 * smoothed and made non-decreasing, and every sample is mapped through it.
 */
#include "imaging/tone_curve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/decimal_text.h"
#include "imaging/color_levels.h"

namespace ColorCorrection {
namespace {

// Population spread of the readings on one side of the pivot. The squared differences are summed in sample order:
// the result is not an exact integer sum, and a different order could move a curve entry by one level.
struct Side {
  int64_t Count = 0;
  int64_t Sum = 0;
  double SquaredDeviations = 0.0;
};

// With fewer than two samples, the spread is taken as the target, which gives a gain of 1 when
// maxGain is at least 1. For example, a low-side spread of 95 with target 190 gives 2.0, capped at
// 1.33333. A high-side spread of 1000 with target 270 gives 0.27, which is raised to 0.3.
double CurveGain(const Side& side, double targetSpread, double maxGain, double minGain, double* spread) {
  *spread = targetSpread;
  if (side.Count >= 2) *spread = std::sqrt(side.SquaredDeviations / static_cast<double>(side.Count));
  double gain = *spread > 1.0 ? std::min(targetSpread / *spread, maxGain) : 1.0;
  if (gain < minGain) gain = minGain;
  return gain;
}

uint16_t CurveEntry(int level, int pivot, double gain) {
  // For example, with pivot 1550 and gain 2, level 1600 maps to 1650. With gain 1.33333, level 0
  // maps to about -517 and is clamped to 0.
  const double value = pivot + static_cast<double>(level - pivot) * gain;
  if (value < 0) return 0;
  if (value > kMax14) return kMax14;
  return static_cast<uint16_t>(static_cast<int32_t>(value + 0.5));
}

}  // namespace

void SmoothCurve(uint16_t* curve, int length, double sigma) {
  // Sigma 4 gives radius 12 and 25 weights. A sigma below about 0.17 gives radius 0 and leaves the
  // curve untouched.
  const int radius = static_cast<int>(3 * sigma + 0.5);
  if (radius <= 0 || length <= 0) return;
  std::vector<double> weights(2 * radius + 1);
  double total = 0.0;
  for (int j = 0; j <= 2 * radius; ++j) {
    const double d = j - radius;
    weights[j] = std::exp(-(d * d) / (2.0 * sigma * sigma));
    total += weights[j];
  }
  for (double& w : weights) w /= total;

  std::vector<double> smoothed(length);
  for (int i = 0; i < length; ++i) {
    double sum = 0.0;
    for (int j = 0; j <= 2 * radius; ++j) sum += curve[std::clamp(i + j - radius, 0, length - 1)] * weights[j];
    smoothed[i] = sum;
  }
  // A running maximum keeps the smoothed curve non-decreasing, so brighter readings never map
  // darker.
  for (int i = 1; i < length; ++i) smoothed[i] = std::max(smoothed[i], smoothed[i - 1]);
  for (int i = 0; i < length; ++i) curve[i] = ClampTo14(smoothed[i]);
}

void ApplyToneCurvePlane(uint16_t* plane, int64_t n, int pivot, double maxGainLow, double maxGainHigh,
                         double targetSpreadLow, double targetSpreadHigh, double sigma, double minGain,
                         const char* name) {
  Side low, high;
  for (int64_t i = 0; i < n; ++i) {
    const int v = Reading14(plane[i]);
    Side& side = v < pivot ? low : high;
    ++side.Count;
    side.Sum += v;
  }
  const double meanLow = low.Count > 0 ? static_cast<double>(low.Sum) / low.Count : 0.0;
  const double meanHigh = high.Count > 0 ? static_cast<double>(high.Sum) / high.Count : 0.0;
  // The deviations need both means, so they take a second pass rather than accumulating during the
  // first.
  for (int64_t i = 0; i < n; ++i) {
    const int v = Reading14(plane[i]);
    if (v < pivot) {
      low.SquaredDeviations += (v - meanLow) * (v - meanLow);
    } else {
      high.SquaredDeviations += (v - meanHigh) * (v - meanHigh);
    }
  }
  double spreadLow, spreadHigh;
  const double gainLow = CurveGain(low, targetSpreadLow, maxGainLow, minGain, &spreadLow);
  const double gainHigh = CurveGain(high, targetSpreadHigh, maxGainHigh, minGain, &spreadHigh);
  Console::WriteLine(std::string("[COLOR] ToneCurve[") + name + "]: sigma=(" + FormatFixed(spreadLow, 1) + "," +
                     FormatFixed(spreadHigh, 1) + ") gains=(" + FormatFixed(gainLow, 3) + "," +
                     FormatFixed(gainHigh, 3) + ")");

  std::array<uint16_t, kToneCurveLength> curve;
  // The entry at the pivot equals the pivot under either gain, so the two slopes meet there.
  for (int i = 0; i < kToneCurveLength; ++i) curve[i] = CurveEntry(i, pivot, i <= pivot ? gainLow : gainHigh);
  if (sigma > 0.5) SmoothCurve(curve.data(), kToneCurveLength, sigma);
  for (int64_t i = 0; i < n; ++i) plane[i] = curve[Reading14(plane[i])];
}

void ApplyToneCurve(uint16_t* planes, int32_t width, int32_t height) {
  // Planes lie R, G, B one after another, n samples each. Non-positive dimensions give n = 0, so
  // no sample is touched.
  const int64_t n = width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
  static const char* const kNames[3] = {"R", "G", "B"};
  for (int c = 0; c < 3; ++c) {
    ApplyToneCurvePlane(planes + c * n, n, 1550, 1.33333, 2.0, 190.0, 270.0, 4.0, 0.3, kNames[c]);
  }
  Console::WriteLine("[COLOR] Tone curve applied to " + std::to_string(n) + " pixels (" + std::to_string(width) +
                     "x" + std::to_string(height) + ")");
}

}  // namespace ColorCorrection
