// Per-channel two-slope tone curve around a fixed pivot level: each side of the pivot is stretched or compressed
// toward a target spread, and the curve is smoothed so that it never decreases.
#pragma once

#include <cstdint>

namespace ColorCorrection {

// Number of entries of a tone curve: one per 14-bit level.
inline constexpr int kToneCurveLength = 16384;

// ApplyToneCurvePlane on R, G and B with pivot 1550, largest gains 1.33333 / 2.0, target spreads 190 / 270,
// smoothing sigma 4 and smallest gain 0.3; then one log line.
void ApplyToneCurve(uint16_t* planes, int32_t width, int32_t height);
// Measures the spread below and at-or-above the pivot, builds the curve, smooths it when sigma > 0.5 and maps
// every sample's reading through it. `name` ("R", "G", "B") labels the log line.
void ApplyToneCurvePlane(uint16_t* plane, int64_t n, int pivot, double maxGainLow, double maxGainHigh,
                         double targetSpreadLow, double targetSpreadHigh, double sigma, double minGain,
                         const char* name);
// Gaussian smoothing (radius 3 x sigma, ends repeated), then made non-decreasing and rounded to 0..16383.
void SmoothCurve(uint16_t* curve, int length, double sigma);

}  // namespace ColorCorrection
