#include "frame_detection/column_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/console.h"

namespace FrameDetect::ColumnProfile {
namespace {

struct ChannelSums {
  uint64_t sum[3] = {};
  uint64_t squares[3] = {};
};

// Integer sums are exact (a 4000-row column's squares stay below 2^53), so they equal the double sums in any
// order; the split into two pixels per step only lets the additions overlap.
ChannelSums SumColumn(const uint16_t* samples, int rows) {
  ChannelSums a, b;
  int r = 0;
  for (; r + 1 < rows; r += 2) {
    const uint16_t* p = samples + static_cast<size_t>(r) * 3;
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = p[c];
      const uint32_t w = p[3 + c];
      a.sum[c] += v;
      a.squares[c] += v * v;
      b.sum[c] += w;
      b.squares[c] += w * w;
    }
  }
  if (r < rows) {
    const uint16_t* p = samples + static_cast<size_t>(r) * 3;
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = p[c];
      a.sum[c] += v;
      a.squares[c] += v * v;
    }
  }
  for (int c = 0; c < 3; ++c) {
    a.sum[c] += b.sum[c];
    a.squares[c] += b.squares[c];
  }
  return a;
}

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

  const int chunk = std::min(kChunkColumns, std::max(width, 1));
  std::vector<uint16_t> tile(static_cast<size_t>(chunk) * static_cast<size_t>(std::max(height, 0)) * 3);
  for (int start = 0; start < width; start += kChunkColumns) {
    const int length = std::min(kChunkColumns, width - start);
    if (verbose && start % 10000 == 0) {
      Console::WriteLine("  Profiling columns " + std::to_string(start) + ".." + std::to_string(start + length));
    }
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
