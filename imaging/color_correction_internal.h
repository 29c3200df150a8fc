// Shared pieces of the colour stages (white balance, stretch, streaming correction); private to imaging/.
#pragma once

#include <array>
#include <cstdint>

#include "imaging/film_conversion.h"

namespace ColorCorrection {

// A converted sample as the 14-bit stages read it. Classic black-and-white film reaches 16858; those samples read
// as the brightest level rather than wrapping round to a dark one.
inline uint16_t Reading14(uint16_t sample) { return sample < kMax14 ? sample : static_cast<uint16_t>(kMax14); }

// As ClampTo14, to the full 16-bit range.
inline uint16_t ClampTo16(double value) {
  double t = value + 0.5;
  t = t >= 0.0 ? t : 0.0;
  t = t <= 65535.0 ? t : 65535.0;
  return static_cast<uint16_t>(static_cast<int32_t>(t));
}

// One counter per 14-bit level. 64-bit, so a region of any size counts right.
using LevelHistogram = std::array<int64_t, kMax14 + 1>;
// A table indexed by a 14-bit reading.
using LevelTable = std::array<uint16_t, kMax14 + 1>;

// The 0.1% / 99.9% levels of `count` samples counted in `histogram`: low is the smallest level whose cumulative
// count from level 0 reaches count / 1000, high the largest whose cumulative count from the top reaches it. When
// high <= low the stretch covers the whole range: 0 and 16383.
struct StretchLevels {
  int Low = 0;
  int High = kMax14;
};
StretchLevels FindStretchLevels(const LevelHistogram& histogram, int64_t count);

// table[v] = ClampTo14(v x gain).
void BuildGainTable(double gain, LevelTable& table);
// table[v] = ClampTo16((v - low) x scale).
void BuildStretchTable(int low, double scale, LevelTable& table);
// plane[i] = table[Reading14(plane[i])] for n samples.
void ApplyLevelTable(uint16_t* plane, int64_t n, const LevelTable& table);
// Adds the readings of the rows [top, bottom) and columns [left, right) of a plane with rows of `stride` samples.
void CountLevels(const uint16_t* plane, int64_t stride, int32_t left, int32_t right, int32_t top, int32_t bottom,
                 LevelHistogram& histogram);

}  // namespace ColorCorrection
