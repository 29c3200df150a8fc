#include "imaging/white_balance.h"

#include <array>
#include <cmath>
#include <string>

#include "app/console.h"
#include "imaging/color_correction_internal.h"
#include "imaging/decimal_text.h"

namespace ColorCorrection {
namespace {

int64_t PixelCount(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
}

std::string SizeText(int32_t width, int32_t height) {
  return "(" + std::to_string(width) + "x" + std::to_string(height) + ")";
}

// Sum of the readings of a region. Every partial sum is an integer below 2^53, so this equals the double-precision
// sum in any order.
int64_t SumReadings(const uint16_t* plane, int64_t stride, int32_t left, int32_t right, int32_t top, int32_t bottom) {
  int64_t sum = 0;
  for (int32_t y = top; y < bottom; ++y) {
    const uint16_t* row = plane + y * stride;
    uint64_t rowSum = 0;
    for (int32_t x = left; x < right; ++x) rowSum += Reading14(row[x]);
    sum += static_cast<int64_t>(rowSum);
  }
  return sum;
}

void StretchWithHistogram(uint16_t* plane, int64_t n, const LevelHistogram& histogram, int64_t count) {
  const StretchLevels levels = FindStretchLevels(histogram, count);
  LevelTable table;
  BuildStretchTable(levels.Low, 65535.0 / (levels.High - levels.Low), table);
  ApplyLevelTable(plane, n, table);
}

}  // namespace

StretchLevels FindStretchLevels(const LevelHistogram& histogram, int64_t count) {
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
  if (levels.High <= levels.Low) return StretchLevels{};
  return levels;
}

void BuildGainTable(double gain, LevelTable& table) {
  for (int level = 0; level <= kMax14; ++level) table[level] = ClampTo14(level * gain);
}

void BuildStretchTable(int low, double scale, LevelTable& table) {
  for (int level = 0; level <= kMax14; ++level) table[level] = ClampTo16((level - low) * scale);
}

void ApplyLevelTable(uint16_t* plane, int64_t n, const LevelTable& table) {
  for (int64_t i = 0; i < n; ++i) plane[i] = table[Reading14(plane[i])];
}

void CountLevels(const uint16_t* plane, int64_t stride, int32_t left, int32_t right, int32_t top, int32_t bottom,
                 LevelHistogram& histogram) {
  for (int32_t y = top; y < bottom; ++y) {
    const uint16_t* row = plane + y * stride;
    for (int32_t x = left; x < right; ++x) ++histogram[Reading14(row[x])];
  }
}

void GrayWorldWhiteBalance(uint16_t* planes, int32_t width, int32_t height) {
  const int64_t n = PixelCount(width, height);
  if (n == 0) return;
  const int32_t mx = width / 20, my = height / 20;
  const int64_t count = static_cast<int64_t>(width - 2 * mx) * (height - 2 * my);
  if (count <= 0) return;
  std::array<double, 3> means{};
  for (int c = 0; c < 3; ++c) {
    means[c] = static_cast<double>(SumReadings(planes + c * n, width, mx, width - mx, my, height - my)) / count;
  }
  const double target = (means[0] + means[1] + means[2]) / 3;
  std::array<double, 3> gains{};
  for (int c = 0; c < 3; ++c) gains[c] = means[c] > 10 ? target / means[c] : 1.0;

  const int64_t p = 100 - static_cast<int64_t>(mx) * 200 / width;
  const int64_t q = 100 - static_cast<int64_t>(my) * 200 / height;
  Console::WriteLine("[COLOR] GrayWorld WB (inner " + std::to_string(p) + "%x" + std::to_string(q) + "%): means=(" +
                     FormatFixed(means[0], 1) + "," + FormatFixed(means[1], 1) + "," + FormatFixed(means[2], 1) +
                     ") target=" + FormatFixed(target, 1));
  Console::WriteLine("[COLOR] GrayWorld WB: gains=(" + FormatFixed(gains[0], 4) + "," + FormatFixed(gains[1], 4) +
                     "," + FormatFixed(gains[2], 4) + ")");
  LevelTable table;
  for (int c = 0; c < 3; ++c) {
    BuildGainTable(gains[c], table);
    ApplyLevelTable(planes + c * n, n, table);
  }
}

void AutoWhiteBalance(uint16_t* planes, int32_t width, int32_t height) {
  const int64_t n = PixelCount(width, height);
  std::array<double, 3> means{}, gains{};
  for (int c = 0; c < 3; ++c) {
    int64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += Reading14(planes[c * n + i]);
    means[c] = static_cast<double>(sum) / static_cast<double>(n);
  }
  const double target = (means[0] + means[1] + means[2]) / 3;
  for (int c = 0; c < 3; ++c) gains[c] = target / means[c];
  Console::WriteLine("[COLOR] Gray-world: R_mean=" + FormatFixed(means[0], 1) + " G_mean=" + FormatFixed(means[1], 1) +
                     " B_mean=" + FormatFixed(means[2], 1) + " target=" + FormatFixed(target, 1));
  Console::WriteLine("[COLOR] Gray-world gains: R=" + FormatFixed(gains[0], 4) + " G=" + FormatFixed(gains[1], 4) +
                     " B=" + FormatFixed(gains[2], 4));
  LevelTable table;
  for (int c = 0; c < 3; ++c) {
    BuildGainTable(gains[c], table);
    ApplyLevelTable(planes + c * n, n, table);
  }
  for (int c = 0; c < 3; ++c) StretchPlane(planes + c * n, n);
  Console::WriteLine("[COLOR] Auto white-balance applied to " + std::to_string(n) + " pixels " +
                     SizeText(width, height));
}

void StretchPlane(uint16_t* plane, int64_t n) {
  LevelHistogram histogram{};
  for (int64_t i = 0; i < n; ++i) ++histogram[Reading14(plane[i])];
  StretchWithHistogram(plane, n, histogram, n > 0 ? n : 0);
}

void StretchPlaneInner(uint16_t* plane, int32_t width, int32_t height, int32_t mx, int32_t my) {
  const int64_t n = PixelCount(width, height);
  LevelHistogram histogram{};
  int64_t count = 0;
  if (n > 0 && width - 2 * mx > 0 && height - 2 * my > 0) {
    CountLevels(plane, width, mx, width - mx, my, height - my, histogram);
    count = static_cast<int64_t>(width - 2 * mx) * (height - 2 * my);
  }
  StretchWithHistogram(plane, n, histogram, count);
}

void StretchTo16Bit(uint16_t* planes, int32_t width, int32_t height) {
  const int64_t n = PixelCount(width, height);
  for (int c = 0; c < 3; ++c) StretchPlaneInner(planes + c * n, width, height, width / 20, height / 20);
  Console::WriteLine("[COLOR] Stretched to 16-bit (inner 90%): " + std::to_string(n) + " pixels " +
                     SizeText(width, height));
}

void ApplyGamma(uint16_t* planes, int32_t width, int32_t height, double gamma) {
  const int64_t n = PixelCount(width, height);
  std::array<uint16_t, 65536> table;
  for (int i = 0; i < 65536; ++i) table[i] = ClampTo16(std::pow(i / 65535.0, gamma) * 65535.0);
  for (int64_t i = 0; i < 3 * n; ++i) planes[i] = table[planes[i]];
  Console::WriteLine("[COLOR] Applied gamma=" + FormatFixed(gamma, 2) + " to " + std::to_string(n) + " pixels");
}

}  // namespace ColorCorrection
