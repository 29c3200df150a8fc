/*
 * Color finishing steps, all in place, on a planar R, G, B buffer of n = width x height samples
 * per plane. The gray-world functions sum each plane with SumReadings, derive per-plane gains
 * toward the common mean, and apply them through one lookup table per plane. The stretch functions
 * fill a LevelCounter, take low and high levels from FindStretchLevels, and remap through a
 * stretch table. Each function logs its figures through Console.
 */
#include "imaging/white_balance.h"

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "base/console.h"
#include "base/decimal_text.h"
#include "imaging/color_levels.h"

namespace ColorCorrection {
namespace {

// Non-positive sizes yield 0 so callers skip the work; the product is formed in 64 bits.
int64_t PixelCount(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
}

std::string SizeText(int32_t width, int32_t height) {
  return "(" + std::to_string(width) + "x" + std::to_string(height) + ")";
}

// One table serves all three planes; it is rebuilt from each gain before the plane at planes + c *
// n is remapped.
void ApplyGains(uint16_t* planes, int64_t n, const std::array<double, 3>& gains) {
  auto table = std::make_unique<SampleTable>();
  for (int c = 0; c < 3; ++c) {
    BuildGainTable(gains[c], *table);
    ApplySampleTable(planes + c * n, n, *table);
  }
}

void StretchCounted(uint16_t* plane, int64_t n, LevelCounter& counter) {
  const StretchLevels levels = FindStretchLevels(counter.Histogram(), counter.Count());
  auto table = std::make_unique<SampleTable>();
  // The scale maps Low to 0 and High to 65535: with levels 1000 and 15000 it is 65535 / 14000,
  // about 4.68.
  BuildStretchTable(levels.Low, 65535.0 / (levels.High - levels.Low), *table);
  ApplySampleTable(plane, n, *table);
}

}  // namespace

void GrayWorldWhiteBalance(uint16_t* planes, int32_t width, int32_t height) {
  const int64_t n = PixelCount(width, height);
  if (n == 0) return;
  // Example 4000 x 3000: the margins are 200 and 150, so the sums cover columns 200..3799 of rows
  // 150..2849, and count is 3600 x 2700.
  const int32_t mx = width / 20, my = height / 20;
  const int64_t count = static_cast<int64_t>(width - 2 * mx) * (height - 2 * my);
  std::array<double, 3> means{};
  for (int c = 0; c < 3; ++c) {
    means[c] = static_cast<double>(SumReadings(planes + c * n, width, mx, width - mx, my, height - my)) / count;
  }
  const double target = (means[0] + means[1] + means[2]) / 3;
  std::array<double, 3> gains{};
  // Means of 1000, 2000 and 3000 give a target of 2000 and gains of 2, 1 and about 0.667.
  for (int c = 0; c < 3; ++c) gains[c] = means[c] > 10 ? target / means[c] : 1.0;

  // These are the percent of each side that is measured: a margin of 200 on a width of 4000 gives
  // 100 - 10 = 90.
  const int64_t p = 100 - static_cast<int64_t>(mx) * 200 / width;
  const int64_t q = 100 - static_cast<int64_t>(my) * 200 / height;
  Console::WriteLine("[COLOR] GrayWorld WB (inner " + std::to_string(p) + "%x" + std::to_string(q) + "%): means=(" +
                     FormatFixed(means[0], 1) + "," + FormatFixed(means[1], 1) + "," + FormatFixed(means[2], 1) +
                     ") target=" + FormatFixed(target, 1));
  Console::WriteLine("[COLOR] GrayWorld WB: gains=(" + FormatFixed(gains[0], 4) + "," + FormatFixed(gains[1], 4) +
                     "," + FormatFixed(gains[2], 4) + ")");
  ApplyGains(planes, n, gains);
}

void AutoWhiteBalance(uint16_t* planes, int32_t width, int32_t height) {
  const int64_t n = PixelCount(width, height);
  std::array<double, 3> means{}, gains{};
  for (int c = 0; c < 3; ++c) {
    // Row by row: a whole plane may hold more samples than a 32-bit column index reaches.
    int64_t sum = 0;
    for (int32_t y = 0; y < height && n > 0; ++y) sum += SumReadings(planes + c * n, width, 0, width, y, y + 1);
    means[c] = static_cast<double>(sum) / static_cast<double>(n);
  }
  const double target = (means[0] + means[1] + means[2]) / 3;
  for (int c = 0; c < 3; ++c) gains[c] = target / means[c];
  Console::WriteLine("[COLOR] Gray-world: R_mean=" + FormatFixed(means[0], 1) + " G_mean=" + FormatFixed(means[1], 1) +
                     " B_mean=" + FormatFixed(means[2], 1) + " target=" + FormatFixed(target, 1));
  Console::WriteLine("[COLOR] Gray-world gains: R=" + FormatFixed(gains[0], 4) + " G=" + FormatFixed(gains[1], 4) +
                     " B=" + FormatFixed(gains[2], 4));
  ApplyGains(planes, n, gains);
  // The stretch levels are counted after the gains, on the balanced samples.
  for (int c = 0; c < 3; ++c) StretchPlane(planes + c * n, n);
  Console::WriteLine("[COLOR] Auto white-balance applied to " + std::to_string(n) + " pixels " +
                     SizeText(width, height));
}

void StretchPlane(uint16_t* plane, int64_t n) {
  LevelCounter counter;
  counter.Add(plane, n);
  StretchCounted(plane, n, counter);
}

void StretchPlaneInner(uint16_t* plane, int32_t width, int32_t height, int32_t mx, int32_t my) {
  const int64_t n = PixelCount(width, height);
  LevelCounter counter;
  if (n > 0) counter.AddRegion(plane, width, mx, width - mx, my, height - my);
  StretchCounted(plane, n, counter);
}

void StretchTo16Bit(uint16_t* planes, int32_t width, int32_t height) {
  const int64_t n = PixelCount(width, height);
  for (int c = 0; c < 3; ++c) StretchPlaneInner(planes + c * n, width, height, width / 20, height / 20);
  Console::WriteLine("[COLOR] Stretched to 16-bit (inner 90%): " + std::to_string(n) + " pixels " +
                     SizeText(width, height));
}

void ApplyGamma(uint16_t* planes, int32_t width, int32_t height, double gamma) {
  const int64_t n = PixelCount(width, height);
  auto table = std::make_unique<SampleTable>();
  // The table is built once for all 65536 values. The three planes lie back to back, so one pass
  // over 3 * n samples covers them all. With gamma 0.5, i = 16384 maps to about 32767.8 before
  // ClampTo16.
  for (int i = 0; i < 65536; ++i) (*table)[i] = ClampTo16(std::pow(i / 65535.0, gamma) * 65535.0);
  ApplySampleTable(planes, 3 * n, *table);
  Console::WriteLine("[COLOR] Applied gamma=" + FormatFixed(gamma, 2) + " to " + std::to_string(n) + " pixels");
}

}  // namespace ColorCorrection
