#include "frame_detection/column_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/row_workers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace FrameDetect::ColumnProfile {
namespace {

struct ChannelSums {
  uint64_t sum[3] = {};
  uint64_t squares[3] = {};
};

// Adds samples [from, count) of an interleaved R, G, B run (sample i belongs to channel i % 3).
void AddSamples(const uint16_t* samples, size_t from, size_t count, ChannelSums& sums) {
  for (size_t i = from; i < count; ++i) {
    const uint32_t v = samples[i];
    sums.sum[i % 3] += v;
    sums.squares[i % 3] += static_cast<uint64_t>(v) * v;
  }
}

#if defined(__SSE2__)
// Integer sums are exact, so the vector path gives the scalar result bit for bit. Samples are taken 24 at a time
// (three vectors of eight, a whole number of pixels): lane position p of a group always holds channel p % 3.
// Sums go in 32-bit lanes (at most 65535 x the group count, flushed long before they can overflow); squares need
// 64 bits and take the even and odd 32-bit lanes through two unsigned 32 x 32 -> 64 multiplies. Sums and squares
// run as two passes over the column (it stays in the first-level cache) to keep the accumulators in registers.
constexpr size_t kGroup = 24;
constexpr size_t kGroupsPerFlush = 65536;

ChannelSums SumColumn(const uint16_t* samples, int rows) {
  ChannelSums sums;
  const size_t count = static_cast<size_t>(rows) * 3;
  const size_t groups = count / kGroup;
  const __m128i zero = _mm_setzero_si128();

  for (size_t first = 0; first < groups; first += kGroupsPerFlush) {
    const size_t last = std::min(groups, first + kGroupsPerFlush);
    __m128i sum[6] = {zero, zero, zero, zero, zero, zero};  // positions 4k .. 4k+3
    for (size_t g = first; g < last; ++g) {
      const uint16_t* group = samples + g * kGroup;
      for (int j = 0; j < 3; ++j) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group + 8 * j));
        sum[2 * j] = _mm_add_epi32(sum[2 * j], _mm_unpacklo_epi16(v, zero));
        sum[2 * j + 1] = _mm_add_epi32(sum[2 * j + 1], _mm_unpackhi_epi16(v, zero));
      }
    }
    for (int k = 0; k < 6; ++k) {
      alignas(16) uint32_t lanes[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum[k]);
      for (int lane = 0; lane < 4; ++lane) sums.sum[(4 * k + lane) % 3] += lanes[lane];
    }
  }

  __m128i even[6] = {zero, zero, zero, zero, zero, zero};  // positions 4k and 4k+2
  __m128i odd[6] = {zero, zero, zero, zero, zero, zero};   // positions 4k+1 and 4k+3
  for (size_t g = 0; g < groups; ++g) {
    const uint16_t* group = samples + g * kGroup;
    for (int j = 0; j < 3; ++j) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group + 8 * j));
      const __m128i halves[2] = {_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)};
      for (int h = 0; h < 2; ++h) {
        const __m128i shifted = _mm_srli_epi64(halves[h], 32);
        even[2 * j + h] = _mm_add_epi64(even[2 * j + h], _mm_mul_epu32(halves[h], halves[h]));
        odd[2 * j + h] = _mm_add_epi64(odd[2 * j + h], _mm_mul_epu32(shifted, shifted));
      }
    }
  }
  for (int k = 0; k < 6; ++k) {
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), even[k]);
    sums.squares[(4 * k) % 3] += lanes[0];
    sums.squares[(4 * k + 2) % 3] += lanes[1];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), odd[k]);
    sums.squares[(4 * k + 1) % 3] += lanes[0];
    sums.squares[(4 * k + 3) % 3] += lanes[1];
  }
  AddSamples(samples, groups * kGroup, count, sums);
  return sums;
}
#else
ChannelSums SumColumn(const uint16_t* samples, int rows) {
  ChannelSums sums;
  AddSamples(samples, 0, static_cast<size_t>(rows) * 3, sums);
  return sums;
}
#endif

}  // namespace

ProfileData Extract(const IStripSource& source, bool verbose) {
  const int width = source.Width();
  const int height = source.Height();
  ProfileData profile(static_cast<size_t>(std::max(0, width)));
  int trim = height / 10;
  if (height - 2 * trim <= 0) trim = 0;
  const int firstRow = trim;
  const int usedRows = std::max(0, height - 2 * trim);
  const double count = usedRows > 0 ? usedRows : 1;

  if (verbose) {
    for (int chunk = 0; chunk < width; chunk += kChunkColumns) {
      if (chunk % 10000 == 0) {
        Console::WriteLine("  Profiling columns " + std::to_string(chunk) + ".." +
                           std::to_string(std::min(width, chunk + kChunkColumns)));
      }
    }
  }
  // The tiles are divided among the processors in runs; each thread has its own tile buffer and fills its own
  // columns of the profile, and every column is reduced alone, so the profile does not depend on the division.
  const int tiles = width > 0 ? (width + kReadColumns - 1) / kReadColumns : 0;
  if (tiles == 0) return profile;
  RowWorkers workers(std::min(RowWorkers::DefaultHelpers() + 1, tiles));
  workers.Start(tiles, [&](int firstTile, int lastTile, int /*worker*/) {
    const int tileColumns = std::min(kReadColumns, width);
    std::vector<uint16_t> tile(static_cast<size_t>(tileColumns) * static_cast<size_t>(std::max(height, 0)) * 3);
    for (int t = firstTile; t < lastTile; ++t) {
      const int start = t * kReadColumns;
      const int length = std::min(kReadColumns, width - start);
      source.ReadTile(start, length, tile);
      for (int c = 0; c < length; ++c) {
        const ChannelSums sums =
            SumColumn(tile.data() + (static_cast<size_t>(c) * height + firstRow) * 3, usedRows);
        double mean[3];
        double deviation[3];
        for (int k = 0; k < 3; ++k) {
          mean[k] = static_cast<double>(sums.sum[k]) / count;
          const double variance = static_cast<double>(sums.squares[k]) / count - mean[k] * mean[k];
          deviation[k] = std::sqrt(std::max(0.0, variance));
        }
        const size_t x = static_cast<size_t>(start + c);
        profile.meanR[x] = mean[0];
        profile.meanG[x] = mean[1];
        profile.meanB[x] = mean[2];
        profile.meanBrightness[x] = (mean[0] + mean[1] + mean[2]) / 3;
        profile.localVariance[x] = (deviation[0] + deviation[1] + deviation[2]) / 3;
      }
    }
  });
  workers.Wait();
  return profile;
}

void ComputeMaskDistance(ProfileData& profile, const DminCalibration& dmin) {
  for (size_t x = 0; x < profile.ColumnCount(); ++x) {
    const double r = profile.meanR[x] - dmin.R;
    const double g = profile.meanG[x] - dmin.G;
    const double b = profile.meanB[x] - dmin.B;
    profile.maskDistance[x] = std::sqrt(r * r + g * g + b * b);
  }
}

}  // namespace FrameDetect::ColumnProfile
