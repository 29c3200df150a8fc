// Conversion of scanned film values into positive 14-bit working values, by film type: the density table (which
// also inverts negatives), the two colour matrices and the rounding rule every colour stage shares.
#pragma once

#include <array>
#include <cstdint>

#include "imaging/film_color.h"

namespace ColorCorrection {

// Working range after the conversion; the classic black-and-white path may reach kDensityMax.
inline constexpr int kMax14 = 16383;
// Density of sample 0 and 1: 3500 x log10(65535), rounded.
inline constexpr int kDensityMax = 16858;

// out_k = m[k][0] x R + m[k][1] x G + m[k][2] x B + m[k][3], evaluated in that order in double precision.
using ColorMatrix = std::array<std::array<double, 4>, 3>;

// Applied to densities (colour negative and chromogenic black-and-white).
inline constexpr ColorMatrix kNegativeMatrix{{
    {1.11882, -0.1013, -0.01161, -82.603},
    {-0.20096, 1.10082, 0.11698, -586.91},
    {-0.11657, 0.04834, 1.08274, -707.787},
}};
// Applied to linear scanner values (colour reversal).
inline constexpr ColorMatrix kReversalMatrix{{
    {1.19428, -0.08552, 0.03316, -34.732},
    {-0.27304, 1.39032, -0.10932, 53.901},
    {-0.00696, -0.4572, 1.57184, -17.463},
}};

// Add 0.5 and truncate toward zero, then clamp to 0..16383; NaN gives 0, +infinity 16383. Branch-free so that the
// loops around it vectorise; a NaN fails the first comparison and becomes 0.
inline uint16_t ClampTo14(double value) {
  double t = value + 0.5;
  t = t >= 0.0 ? t : 0.0;
  t = t <= 16383.0 ? t : 16383.0;
  return static_cast<uint16_t>(static_cast<int32_t>(t));
}

// The process-wide table of 65536 densities indexed by the full 16-bit sample: entry 0 is 16858, entry i is
// 3500 x log10(65535 / i) rounded and clamped to 0..16858. Built once, on the first call (which logs it).
const uint16_t* BuildDensityLut();

// Converts the planar buffer (R, G, B planes of width x height samples) in place by film type and logs one line.
// Values outside the four film types convert as colour negative.
void ApplyFilmColor(uint16_t* planes, int32_t width, int32_t height, FilmColor filmColor);

// The per-type conversions over three planes of n samples each; the planes must not overlap.
void ApplyColorNegative(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n);
void ApplyColorReversal(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n);
// Integer mean of the three densities into all planes, not clamped: up to 16858.
void ApplyBlackWhite(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n);
// Mean of the three unclamped negative-matrix results, rounded and clamped, into all planes.
void ApplyBlackWhiteC41(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n);

}  // namespace ColorCorrection
