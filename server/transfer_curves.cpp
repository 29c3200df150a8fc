/*
 * Learns one lookup table per channel that maps 14-bit working samples to 16-bit output by
 * imitating an 8-bit reference rendering of the same pixels. BuildCurves groups each channel's
 * samples into bins of 32 levels and sums the reference bytes per bin. BuildCurve averages the
 * bins, FillEmptyBins fills empty ones from their neighbours, and each of the kLevels inputs then
 * gets a value interpolated between bins. ApplyCurves replaces each sample by its table entry.
 * Both buffers hold the channels as consecutive planes, with channel c starting at c × Width ×
 * Height.
 */
#include "server/transfer_curves.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "base/console.h"
#include "base/decimal_text.h"
#include "imaging/color_levels.h"

namespace TransferCurves {
namespace {

// Non-positive dimensions give 0 pixels, so nothing is read or written.
int64_t PixelCount(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
}

}  // namespace

Curves BuildCurves(const uint16_t* working, const uint8_t* reference, int64_t referenceBytes, int32_t width,
                   int32_t height) {
  const int64_t n = PixelCount(width, height);
  if (referenceBytes < 3 * n) {
    throw std::invalid_argument("Reference rendering of " + std::to_string(referenceBytes) + " bytes, " +
                                std::to_string(3 * n) + " needed for " + std::to_string(width) + "x" +
                                std::to_string(height));
  }
  Curves curves;
  for (int c = 0; c < 3; ++c) {
    std::array<double, kBins> sums{};
    std::array<int32_t, kBins> counts{};
    const uint16_t* samples = working + c * n;
    const uint8_t* model = reference + c * n;
    for (int64_t i = 0; i < n; ++i) {
      // Only the low 14 bits count: sample 1000 falls in bin 31, and 16383 falls in bin 511.
      const int bin = (samples[i] & 0x3FFF) / 32;
      sums[bin] += model[i];
      ++counts[bin];
    }
    curves[c] = BuildCurve(sums, counts, c);
  }
  return curves;
}

Curve BuildCurve(const std::array<double, kBins>& sums, const std::array<int32_t, kBins>& counts, int channel) {
  std::array<double, kBins> means{};
  int populated = 0;
  for (int b = 0; b < kBins; ++b) {
    // -1 marks an empty bin for FillEmptyBins.
    means[b] = counts[b] > 0 ? sums[b] / counts[b] : -1;
    if (counts[b] > 0) ++populated;
  }
  FillEmptyBins(means);
  Curve curve(kLevels);
  for (int i = 0; i < kLevels; ++i) {
    // Spreads levels 0 to 16383 over bins 0 to 511. For example, level 8192 gives pos ≈ 255.52, so
    // k is 255 and f ≈ 0.52.
    const double pos = i * 511.0 / 16383;
    int k = static_cast<int>(pos);
    double f = pos - k;
    // The top level gives pos exactly 511, where k + 1 would be past the end; k 510 with f 1
    // yields means[511] instead.
    if (k >= 511) {
      k = 510;
      f = 1.0;
    }
    // Multiplying by 257 maps an 8-bit mean onto 16 bits: 255 gives 65535.
    curve[i] = ColorCorrection::ClampTo16((means[k] + (means[k + 1] - means[k]) * f) * 257);
  }
  static const char* kNames[] = {"R", "G", "B"};
  Console::WriteLine(std::string("[XFER] Curve[") + kNames[channel] + "]: " + std::to_string(populated) + "/" +
                     std::to_string(kBins) + " bins populated, range [" + FormatFixed(means[0], 1) + ".." +
                     FormatFixed(means[kBins - 1], 1) + "] (8-bit)");
  return curve;
}

// A forward pass copies each populated mean into the empty bins after it, and a backward pass
// fills the leading empty bins. For example, [-1, 10, -1, 20] becomes [-1, 10, 10, 20] and then
// [10, 10, 10, 20]. With no populated bin, an identity ramp from 0 to 255 is used.
void FillEmptyBins(std::array<double, kBins>& means) {
  double last = -1;
  for (int b = 0; b < kBins; ++b) {
    if (means[b] >= 0) {
      last = means[b];
    } else if (last >= 0) {
      means[b] = last;
    }
  }
  last = -1;
  for (int b = kBins - 1; b >= 0; --b) {
    if (means[b] >= 0) {
      last = means[b];
    } else if (last >= 0) {
      means[b] = last;
    }
  }
  if (last < 0) {
    for (int b = 0; b < kBins; ++b) means[b] = b * 255.0 / 511;
  }
}

void ApplyCurves(uint16_t* working, int32_t width, int32_t height, const Curves& curves) {
  const int64_t n = PixelCount(width, height);
  for (int c = 0; c < 3; ++c) {
    uint16_t* samples = working + c * n;
    const uint16_t* curve = curves[c].data();
    // Four samples per 64-bit load and store: the looked-up values are gathered in a register rather than stored
    // one by one behind loads the processor cannot move past them.
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
      uint64_t word;
      // memcpy avoids alignment and aliasing limits on the 64-bit access. Each 16-bit lane is
      // stored back where it was read, so the machine's byte order does not matter.
      std::memcpy(&word, samples + i, 8);
      const uint64_t mapped = uint64_t{curve[word & 0x3FFF]} | uint64_t{curve[(word >> 16) & 0x3FFF]} << 16 |
                              uint64_t{curve[(word >> 32) & 0x3FFF]} << 32 |
                              uint64_t{curve[(word >> 48) & 0x3FFF]} << 48;
      std::memcpy(samples + i, &mapped, 8);
    }
    // Handles the last n mod 4 samples one at a time.
    for (; i < n; ++i) samples[i] = curve[samples[i] & 0x3FFF];
  }
  Console::WriteLine("[XFER] Applied transfer curves to " + std::to_string(n) + " pixels (" + std::to_string(width) +
                     "x" + std::to_string(height) + ")");
}

}  // namespace TransferCurves
