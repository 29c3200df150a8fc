// Level statistics and per-sample tables shared by the colour stages of this library (white balance, stretch,
// tone curve, streaming correction).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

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

// One 64-bit counter per 14-bit level, so a region of any size counts right.
using LevelHistogram = std::array<int64_t, kMax14 + 1>;

// Counts readings into a LevelHistogram. Counting runs on 32-bit counters indexed by the raw sample (no clamp in
// the hot loop), which are folded into the 64-bit levels before they could overflow and when asked for.
class LevelCounter {
 public:
  LevelCounter();
  void Add(const uint16_t* samples, int64_t count);
  // Columns [left, right) of rows [top, bottom) of a plane with rows of `stride` samples.
  void AddRegion(const uint16_t* plane, int64_t stride, int32_t left, int32_t right, int32_t top, int32_t bottom);
  const LevelHistogram& Histogram();
  int64_t Count() const { return total_; }

 private:
  void Fold();
  std::vector<uint32_t> pending_;
  int64_t pendingCount_ = 0;
  int64_t total_ = 0;
  LevelHistogram levels_{};
};

// The 0.1% / 99.9% levels of `count` samples counted in `histogram`: low is the smallest level whose cumulative
// count from level 0 reaches count / 1000, high the largest whose cumulative count from the top reaches it. When
// high <= low the stretch covers the whole range: 0 and 16383.
struct StretchLevels {
  int Low = 0;
  int High = kMax14;
};
StretchLevels FindStretchLevels(const LevelHistogram& histogram, int64_t count);

// A function of the reading, tabulated for every raw 16-bit sample: a look-up needs no clamp.
using SampleTable = std::array<uint16_t, 65536>;
// table[s] = ClampTo14(Reading14(s) x gain).
void BuildGainTable(double gain, SampleTable& table);
// table[s] = ClampTo16((Reading14(s) - low) x scale).
void BuildStretchTable(int low, double scale, SampleTable& table);
void ApplySampleTable(uint16_t* samples, int64_t n, const SampleTable& table);

// Sum of the readings of columns [left, right) of rows [top, bottom). Every partial sum is an integer below 2^53,
// so this equals a double-precision sum in any order.
int64_t SumReadings(const uint16_t* plane, int64_t stride, int32_t left, int32_t right, int32_t top, int32_t bottom);

}  // namespace ColorCorrection
