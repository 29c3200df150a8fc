/*
 * Counts 16-bit samples into a histogram of 14-bit readings, finds stretch levels in such a
 * histogram, and builds and applies tables indexed by the raw sample. LevelCounter collects counts
 * in one 32-bit counter per raw sample and folds them into its 64-bit levels before they could
 * overflow or when Histogram is asked for. The table builders fill the 16384 levels and copy the
 * top entry over every larger sample, so ApplySampleTable indexes without a clamp.
 */
#include "imaging/color_levels.h"

#include <algorithm>
#include <limits>

namespace ColorCorrection {
namespace {

// Fills the entries above the last reading with its value: every larger sample reads as 16383.
void FillAboveTop(SampleTable& table) { std::fill(table.begin() + kMax14 + 1, table.end(), table[kMax14]); }

}  // namespace

LevelCounter::LevelCounter() : pending_(65536, 0) {}

void LevelCounter::Add(const uint16_t* samples, int64_t count) {
  if (count <= 0) return;
  // No 32-bit counter can exceed the pending total, so folding before that total passes the 32-bit
  // limit keeps every counter from overflowing.
  if (pendingCount_ + count > std::numeric_limits<uint32_t>::max()) Fold();
  uint32_t* counts = pending_.data();
  for (int64_t i = 0; i < count; ++i) ++counts[samples[i]];
  pendingCount_ += count;
  total_ += count;
}

void LevelCounter::AddRegion(const uint16_t* plane, int64_t stride, int32_t left, int32_t right, int32_t top,
                             int32_t bottom) {
  for (int32_t y = top; y < bottom; ++y) Add(plane + y * stride + left, right - left);
}

void LevelCounter::Fold() {
  for (int s = 0; s < 65536; ++s) {
    // Every raw sample at or above 16383 lands in the top level.
    levels_[Reading14(static_cast<uint16_t>(s))] += pending_[s];
    pending_[s] = 0;
  }
  pendingCount_ = 0;
}

const LevelHistogram& LevelCounter::Histogram() {
  if (pendingCount_ > 0) Fold();
  return levels_;
}

StretchLevels FindStretchLevels(const LevelHistogram& histogram, int64_t count) {
  // With fewer than 1000 samples the threshold is 0, so level 0 and level 16383 are taken at once.
  const int64_t threshold = count / 1000;
  StretchLevels levels;
  int64_t cumulative = 0;
  for (int level = 0; level <= kMax14; ++level) {
    cumulative += histogram[level];
    if (cumulative >= threshold) {
      levels.Low = level;
      break;
    }
  }
  cumulative = 0;
  for (int level = kMax14; level >= 0; --level) {
    cumulative += histogram[level];
    if (cumulative >= threshold) {
      levels.High = level;
      break;
    }
  }
  // For example, when every sample sits at one level, both searches stop there and the whole range
  // is returned instead.
  if (levels.High <= levels.Low) return StretchLevels{};
  return levels;
}

void BuildGainTable(double gain, SampleTable& table) {
  for (int level = 0; level <= kMax14; ++level) table[level] = ClampTo14(level * gain);
  FillAboveTop(table);
}

void BuildStretchTable(int low, double scale, SampleTable& table) {
  // Levels below low give negative values, which ClampTo16 turns into 0.
  for (int level = 0; level <= kMax14; ++level) table[level] = ClampTo16((level - low) * scale);
  FillAboveTop(table);
}

void ApplySampleTable(uint16_t* samples, int64_t n, const SampleTable& table) {
  for (int64_t i = 0; i < n; ++i) samples[i] = table[samples[i]];
}

int64_t SumReadings(const uint16_t* plane, int64_t stride, int32_t left, int32_t right, int32_t top,
                    int32_t bottom) {
  // Chunks of a fixed length let GCC vectorise the inner loop at -O2; 64 readings fit a 32-bit partial sum.
  constexpr int kChunk = 64;
  int64_t sum = 0;
  for (int32_t y = top; y < bottom; ++y) {
    const uint16_t* row = plane + y * stride;
    int32_t x = left;
    for (; x + kChunk <= right; x += kChunk) {
      uint32_t chunk = 0;
      for (int k = 0; k < kChunk; ++k) chunk += Reading14(row[x + k]);
      sum += chunk;
    }
    for (; x < right; ++x) sum += Reading14(row[x]);
  }
  return sum;
}

}  // namespace ColorCorrection
