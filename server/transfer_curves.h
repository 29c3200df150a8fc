// Tone curves learnt from a reference rendering: for each colour channel, the mean 8-bit reference value of the
// pixels whose 14-bit working value falls into each of 512 bins, filled where empty and interpolated into a
// 16384-entry curve to 16-bit output. Built afresh for every window; nothing is kept.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace TransferCurves {

inline constexpr int kBins = 512;
inline constexpr int kLevels = 16384;

using Curve = std::vector<uint16_t>;  // kLevels entries, indexed by a 14-bit level
using Curves = std::array<Curve, 3>;  // R, G, B

// working: R, G, B planes of width x height samples (read as their low 14 bits); reference: R, G, B planes of
// width x height bytes, pixel for pixel the same scene, referenceBytes long. Throws std::invalid_argument when the
// reference holds fewer than 3 x width x height bytes. Logs one line per curve.
Curves BuildCurves(const uint16_t* working, const uint8_t* reference, int64_t referenceBytes, int32_t width,
                   int32_t height);
// Every sample s of plane c becomes curves[c][s AND 0x3FFF]; then one log line.
void ApplyCurves(uint16_t* working, int32_t width, int32_t height, const Curves& curves);

// One channel: bin means (-1 for empty bins), filled, then interpolated into the curve. `channel` 0, 1, 2 names
// the log line "R", "G", "B".
Curve BuildCurve(const std::array<double, kBins>& sums, const std::array<int32_t, kBins>& counts, int channel);
// Empty bins (-1) take the mean of the nearest populated bin below, else above; with none populated the means
// become the ramp b x 255 / 511.
void FillEmptyBins(std::array<double, kBins>& means);

}  // namespace TransferCurves
