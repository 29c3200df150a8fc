/*
 * Implements the reference colour operations on three planar 16-bit planes stored back to back: R,
 * then G, then B, each width × height samples. It also provides a streaming variant that works
 * over interleaved rows. FrameChain runs FilmColor, GrayWorld and StretchTo16Bit in that order:
 * FilmColor turns raw samples into 14-bit values through the density table and a 3x4 matrix, and
 * the later steps read each sample through Reading14, which clamps it to 16383. Stretch and
 * StreamingCorrection both find low and high cut points in a 16384-bin histogram by skipping a
 * 0.1% tail at each end, then rescale to 0..65535. StreamingCorrection gathers its statistics in a
 * first pass over the rows and applies them in a second.
 */
#include "tests/imaging/color_reference.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace ColorReference {
namespace {

// Row k holds the weights for R, G and B in columns 0 to 2 and a constant offset in column 3.
// Matrix evaluates one row. The non-reversal paths apply this matrix to densities, not to raw
// samples.
const double kNegative[3][4] = {
    {1.11882, -0.1013, -0.01161, -82.603},
    {-0.20096, 1.10082, 0.11698, -586.91},
    {-0.11657, 0.04834, 1.08274, -707.787},
};
const double kReversal[3][4] = {
    {1.19428, -0.08552, 0.03316, -34.732},
    {-0.27304, 1.39032, -0.10932, 53.901},
    {-0.00696, -0.4572, 1.57184, -17.463},
};

// Saturates to the int32 range before truncating, so huge, infinite or NaN inputs never reach an
// out-of-range double-to-integer conversion. For example, 3e9 gives 2147483647, and -2.7 truncates
// toward zero to -2.
int64_t TruncateSaturated(double t) {
  if (std::isnan(t)) return 0;
  if (t >= 2147483647.0) return 2147483647;
  if (t <= -2147483648.0) return -2147483648LL;
  return static_cast<int64_t>(std::trunc(t));
}

double Matrix(const double m[3][4], int k, double r, double g, double b) {
  return m[k][0] * r + m[k][1] * g + m[k][2] * b + m[k][3];
}

// Histogram stretch of one plane measured on a region, as the stretch operations describe it.
void Stretch(uint16_t* plane, int width, int height, int mx, int my) {
  // There is one bin per 14-bit value, and Reading14 sends samples above 16383 into the top bin.
  std::vector<int64_t> histogram(16384, 0);
  int64_t count = 0;
  // The measured region leaves out mx columns on each side and my rows at the top and bottom. When
  // the margins meet or cross, the loops run zero times and count stays 0.
  for (int y = my; y < height - my; ++y) {
    for (int x = mx; x < width - mx; ++x) {
      histogram[Reading14(plane[static_cast<int64_t>(y) * width + x])] += 1;
      count += 1;
    }
  }
  // The tail is 0.1% of the region, truncated: 1,000,000 counted samples give t = 1000. With fewer
  // than 1000 samples t is 0, so bin 0 already satisfies cumulative >= 0 and the range becomes
  // 0..16383.
  const int64_t t = count / 1000;
  int low = -1, high = -1;
  int64_t cumulative = 0;
  for (int b = 0; b < 16384 && low < 0; ++b) {
    cumulative += histogram[b];
    if (cumulative >= t) low = b;
  }
  cumulative = 0;
  for (int b = 16383; b >= 0 && high < 0; --b) {
    cumulative += histogram[b];
    if (cumulative >= t) high = b;
  }
  // Falls back to the full 14-bit range when the cut points collapse. For example, a constant
  // plane gives low == high, which would otherwise divide by zero in scale.
  if (low < 0 || high < 0 || high <= low) {
    low = 0;
    high = 16383;
  }
  const double scale = 65535.0 / (high - low);
  const int64_t n = static_cast<int64_t>(width) * height;
  // Every sample is rescaled, margins included, so that low maps to 0 and high to 65535, and Round
  // clamps anything outside. Example: low 1000 and high 9000 give scale 65535/8000; sample 5000
  // becomes 4000 × 8.191875 = 32767.5, which rounds to 32768.
  for (int64_t i = 0; i < n; ++i) plane[i] = Round((Reading14(plane[i]) - low) * scale, 65535);
}

// Smooths the curve with a normalized Gaussian of radius round(3 sigma), clamping indices at both
// ends. It then makes the curve non-decreasing by carrying the running maximum forward, and rounds
// it back into 0..16383. Sigma 4 gives radius 12, that is 25 weights.
void SmoothCurve(std::vector<int>& curve, double sigma) {
  const int r = static_cast<int>(3 * sigma + 0.5);
  // A sigma below about 1/6 gives radius 0 and leaves the curve untouched.
  if (r <= 0) return;
  const int length = static_cast<int>(curve.size());
  std::vector<double> w(2 * r + 1);
  double sum = 0;
  for (int j = 0; j <= 2 * r; ++j) {
    w[j] = std::exp(-((j - r) * static_cast<double>(j - r)) / (2.0 * sigma * sigma));
    sum += w[j];
  }
  for (int j = 0; j <= 2 * r; ++j) w[j] = w[j] / sum;
  std::vector<double> out(length);
  for (int i = 0; i < length; ++i) {
    double v = 0.0;
    for (int j = 0; j <= 2 * r; ++j) {
      int at = i + j - r;
      if (at < 0) at = 0;
      if (at > length - 1) at = length - 1;
      v = v + curve[at] * w[j];
    }
    out[i] = v;
  }
  // The running maximum keeps a larger input from mapping below a smaller one after the lookup.
  for (int i = 1; i < length; ++i) {
    if (out[i - 1] > out[i]) out[i] = out[i - 1];
  }
  for (int i = 0; i < length; ++i) curve[i] = Round(out[i], 16383);
}

// Builds a two-segment tone curve through the point (1550, 1550). Samples below the pivot and
// samples at or above it form two groups, and each group's standard deviation sets its slope
// toward a spread of 190 below and 270 above. Gains are capped at 1.33333 and 2.0 and floored at
// 0.3. A group with fewer than two samples, or with a spread of at most 1, keeps gain 1. Example:
// a low spread of 95 asks for 2.0 and is capped at 1.33333; a high spread of 540 gives 0.5.
void TonePlane(uint16_t* plane, int64_t n) {
  const int pivot = 1550;
  double sumLow = 0, sumHigh = 0;
  int64_t countLow = 0, countHigh = 0;
  for (int64_t i = 0; i < n; ++i) {
    const int v = Reading14(plane[i]);
    if (v < pivot) {
      sumLow += v;
      countLow++;
    } else {
      sumHigh += v;
      countHigh++;
    }
  }
  const double meanLow = countLow ? sumLow / countLow : 0, meanHigh = countHigh ? sumHigh / countHigh : 0;
  double squaresLow = 0, squaresHigh = 0;
  for (int64_t i = 0; i < n; ++i) {
    const int v = Reading14(plane[i]);
    if (v < pivot) {
      squaresLow += (v - meanLow) * (v - meanLow);
    } else {
      squaresHigh += (v - meanHigh) * (v - meanHigh);
    }
  }
  const double sdLow = countLow < 2 ? 190.0 : std::sqrt(squaresLow / countLow);
  const double sdHigh = countHigh < 2 ? 270.0 : std::sqrt(squaresHigh / countHigh);
  double gainLow = 1.0, gainHigh = 1.0;
  if (sdLow > 1.0) gainLow = 190.0 / sdLow < 1.33333 ? 190.0 / sdLow : 1.33333;
  if (sdHigh > 1.0) gainHigh = 270.0 / sdHigh < 2.0 ? 270.0 / sdHigh : 2.0;
  if (gainLow < 0.3) gainLow = 0.3;
  if (gainHigh < 0.3) gainHigh = 0.3;
  std::vector<int> curve(16384);
  for (int i = 0; i < 16384; ++i) {
    // With gainLow 1.2, input 550 maps to 1550 − 1000 × 1.2 = 350, and input 0 maps to 1550 − 1860
    // = −310, which clamps to 0.
    const double v = i <= pivot ? pivot + (i - pivot) * gainLow : pivot + (i - pivot) * gainHigh;
    curve[i] = v < 0 ? 0 : v > 16383 ? 16383 : static_cast<int>(TruncateSaturated(v + 0.5));
  }
  SmoothCurve(curve, 4.0);
  // Samples are looked up at their 14-bit clamped value, so the output stays within 0..16383.
  for (int64_t i = 0; i < n; ++i) plane[i] = static_cast<uint16_t>(curve[Reading14(plane[i])]);
}

}  // namespace

uint16_t Round(double value, int max) {
  int64_t v = TruncateSaturated(value + 0.5);
  if (v < 0) v = 0;
  if (v > max) v = max;
  return static_cast<uint16_t>(v);
}

// Builds one 65536-entry table on the first call, through function-local static initialization.
// Sample i maps to 3500 × log10(65535 / i), rounded and capped at 16858. Entry 0 would be
// infinite, so it is set to the cap directly. Examples: 65535 gives 0, 6553 gives 3500, 2 gives
// 15804, and 1 gives 16857.7, which rounds to 16858.
uint16_t Density(uint16_t sample) {
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(65536);
    t[0] = 16858;
    for (int i = 1; i < 65536; ++i) t[i] = Round(3500.0 * std::log10(65535.0 / i), 16858);
    return t;
  }();
  return table[sample];
}

uint16_t Reading14(uint16_t sample) { return sample > 16383 ? 16383 : sample; }

// Film type 2 applies the reversal matrix to the raw samples. Type 4 averages the three densities.
// Type 8 averages the three unrounded negative-matrix rows and rounds once. Every other value
// applies the negative matrix to the densities, rounding each channel separately.
void FilmColor(uint16_t* planes, int width, int height, int filmColor) {
  const int64_t n = static_cast<int64_t>(width) * height;
  uint16_t* r = planes;
  uint16_t* g = planes + n;
  uint16_t* b = planes + 2 * n;
  for (int64_t i = 0; i < n; ++i) {
    if (filmColor == 2) {
      const double lr = r[i], lg = g[i], lb = b[i];
      r[i] = Round(Matrix(kReversal, 0, lr, lg, lb), 16383);
      g[i] = Round(Matrix(kReversal, 1, lr, lg, lb), 16383);
      b[i] = Round(Matrix(kReversal, 2, lr, lg, lb), 16383);
      continue;
    }
    const double dr = Density(r[i]), dg = Density(g[i]), db = Density(b[i]);
    if (filmColor == 4) {
      // Integer division truncates: densities 9858, 3500 and 0 sum to 13358, giving 4452. Nothing
      // clamps this to 16383, so a black pixel keeps density 16858.
      const uint16_t v = static_cast<uint16_t>((Density(r[i]) + Density(g[i]) + Density(b[i])) / 3);
      r[i] = g[i] = b[i] = v;
    } else if (filmColor == 8) {
      const double mean = (Matrix(kNegative, 0, dr, dg, db) + Matrix(kNegative, 1, dr, dg, db) +
                           Matrix(kNegative, 2, dr, dg, db)) /
                          3.0;
      r[i] = g[i] = b[i] = Round(mean, 16383);
    } else {
      r[i] = Round(Matrix(kNegative, 0, dr, dg, db), 16383);
      g[i] = Round(Matrix(kNegative, 1, dr, dg, db), 16383);
      b[i] = Round(Matrix(kNegative, 2, dr, dg, db), 16383);
    }
  }
}

// Measures channel means over the centre region, with margins of width/20 and height/20. It then
// scales each whole plane so its mean moves to the average of the three means. Example: means
// 2000, 3000 and 4000 give gains 1.5, 1 and 0.75. A channel whose mean is 10 or less keeps gain 1.
void GrayWorld(uint16_t* planes, int width, int height) {
  const int64_t n = static_cast<int64_t>(width) * height;
  const int mx = width / 20, my = height / 20;
  double sums[3] = {0, 0, 0};
  int64_t count = 0;
  for (int y = my; y < height - my; ++y) {
    for (int x = mx; x < width - mx; ++x) {
      for (int c = 0; c < 3; ++c) sums[c] += Reading14(planes[c * n + static_cast<int64_t>(y) * width + x]);
      count++;
    }
  }
  // Only a frame with no rows or no columns has an empty region, and then the planes are left
  // unchanged.
  if (count == 0) return;
  double means[3], gains[3];
  for (int c = 0; c < 3; ++c) means[c] = sums[c] / count;
  const double target = (means[0] + means[1] + means[2]) / 3;
  for (int c = 0; c < 3; ++c) gains[c] = means[c] > 10 ? target / means[c] : 1.0;
  for (int c = 0; c < 3; ++c) {
    for (int64_t i = 0; i < n; ++i) planes[c * n + i] = Round(Reading14(planes[c * n + i]) * gains[c], 16383);
  }
}

// Computes the same gray-world gain but over the whole plane, with no margin and no lower limit on
// the mean. It then stretches each plane without margins.
void AutoWhiteBalance(uint16_t* planes, int width, int height) {
  const int64_t n = static_cast<int64_t>(width) * height;
  double means[3];
  for (int c = 0; c < 3; ++c) {
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += Reading14(planes[c * n + i]);
    means[c] = sum / n;
  }
  const double target = (means[0] + means[1] + means[2]) / 3;
  for (int c = 0; c < 3; ++c) {
    const double gain = target / means[c];
    for (int64_t i = 0; i < n; ++i) planes[c * n + i] = Round(Reading14(planes[c * n + i]) * gain, 16383);
  }
  for (int c = 0; c < 3; ++c) Stretch(planes + c * n, width, height, 0, 0);
}

void StretchTo16Bit(uint16_t* planes, int width, int height) {
  const int64_t n = static_cast<int64_t>(width) * height;
  for (int c = 0; c < 3; ++c) Stretch(planes + c * n, width, height, width / 20, height / 20);
}

void ToneCurve(uint16_t* planes, int width, int height) {
  const int64_t n = static_cast<int64_t>(width) * height;
  for (int c = 0; c < 3; ++c) TonePlane(planes + c * n, n);
}

void Gamma(uint16_t* planes, int width, int height, double gamma) {
  const int64_t n = static_cast<int64_t>(width) * height;
  // Works on the full 16-bit range without the 14-bit clamp. Gamma 0.5 maps 16384 to about 0.5 ×
  // 65535, which rounds to 32768.
  for (int64_t i = 0; i < 3 * n; ++i) planes[i] = Round(std::pow(planes[i] / 65535.0, gamma) * 65535.0, 65535);
}

// GrayWorld and the stretch clamp every sample to 14 bits when they read it. That fits FilmColor's
// output, but raw 16-bit input would be flattened above 16383.
void FrameChain(uint16_t* planes, int width, int height, int filmColor) {
  FilmColor(planes, width, height, filmColor);
  GrayWorld(planes, width, height);
  StretchTo16Bit(planes, width, height);
}

}  // namespace ColorReference

namespace ColorReference {
namespace {

// One pixel through the streaming correction's film settings: density, matrix with per-channel rounding, integer
// mean; unknown types get the density only.
void StreamingPixel(int filmColor, int value[3]) {
  const bool density = filmColor != 2;
  // The negative matrix serves types 1 and 8 and the reversal matrix serves type 2; type 4 and
  // unrecognised types get no matrix.
  const double(*matrix)[4] = filmColor == 1 || filmColor == 8 ? kNegative : filmColor == 2 ? kReversal : nullptr;
  const bool mean = filmColor == 4 || filmColor == 8;
  if (density) {
    for (int c = 0; c < 3; ++c) value[c] = Density(static_cast<uint16_t>(value[c]));
  }
  if (matrix != nullptr) {
    const double r = value[0], g = value[1], b = value[2];
    for (int k = 0; k < 3; ++k) value[k] = Round(Matrix(matrix, k, r, g, b), 16383);
  }
  // The mean is taken over channels that are already rounded and clamped, and integer division
  // truncates it.
  if (mean) value[0] = value[1] = value[2] = (value[0] + value[1] + value[2]) / 3;
}

}  // namespace

// Pass one converts each pixel of the centre region, limited to the rows present, and accumulates
// per-channel sums and 14-bit histograms. The gray-world gains and the stretch cut points are
// derived from these. Pass two converts every pixel again and applies the gain, then the stretch.
std::vector<uint16_t> StreamingCorrection(const std::vector<uint16_t>& samples, int width, int height, int rows,
                                          int channels, int filmColor) {
  const int mx = width / 20, my = height / 20;
  double sums[3] = {0, 0, 0};
  std::vector<std::vector<int64_t>> histograms(3, std::vector<int64_t>(16384, 0));
  int64_t count = 0;
  // The condition y < rows stops the region at the rows actually held, so a partial set of rows is
  // measured only over those rows.
  for (int y = my; y < height - my && y < rows; ++y) {
    for (int x = mx; x < width - mx; ++x) {
      int value[3];
      for (int c = 0; c < 3; ++c) value[c] = samples[(static_cast<size_t>(y) * width + x) * channels + c];
      StreamingPixel(filmColor, value);
      for (int c = 0; c < 3; ++c) {
        sums[c] += Reading14(static_cast<uint16_t>(value[c]));
        histograms[c][Reading14(static_cast<uint16_t>(value[c]))] += 1;
      }
    }
    // Adds the region's width for each row, which equals the number of pixels the inner loop just
    // counted.
    count += width - 2 * mx;
  }
  if (count == 0) return {};
  double gains[3];
  const double target = (sums[0] / count + sums[1] / count + sums[2] / count) / 3;
  for (int c = 0; c < 3; ++c) gains[c] = target / (sums[c] / count);
  int low[3], high[3];
  double scale[3];
  for (int c = 0; c < 3; ++c) {
    std::vector<int64_t> remapped(16384, 0);
    // Instead of building a second histogram, each bin i moves to bin Round(i × gain), the
    // histogram the stretch would see after the gain. With gain 1.5, bin 1000 goes to 1500, and
    // every bin from 10922 upward lands in 16383.
    for (int i = 0; i < 16384; ++i) remapped[Round(i * gains[c], 16383)] += histograms[c][i];
    const int64_t t = count / 1000;
    low[c] = high[c] = -1;
    int64_t cumulative = 0;
    for (int b = 0; b < 16384 && low[c] < 0; ++b) {
      cumulative += remapped[b];
      if (cumulative >= t) low[c] = b;
    }
    cumulative = 0;
    for (int b = 16383; b >= 0 && high[c] < 0; --b) {
      cumulative += remapped[b];
      if (cumulative >= t) high[c] = b;
    }
    if (low[c] < 0 || high[c] < 0 || high[c] <= low[c]) {
      low[c] = 0;
      high[c] = 16383;
    }
    scale[c] = 65535.0 / (high[c] - low[c]);
  }
  std::vector<uint16_t> out;
  // The output covers every row and column, margins included, as R, G and B per pixel whatever
  // `channels` is.
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < width; ++x) {
      int value[3];
      for (int c = 0; c < 3; ++c) value[c] = samples[(static_cast<size_t>(y) * width + x) * channels + c];
      StreamingPixel(filmColor, value);
      for (int c = 0; c < 3; ++c) {
        // Gain and the 14-bit clamp come first, then the channel's stretch, mirroring gray world
        // followed by the stretch.
        const int w = Round(Reading14(static_cast<uint16_t>(value[c])) * gains[c], 16383);
        out.push_back(Round((w - low[c]) * scale[c], 65535));
      }
    }
  }
  return out;
}

}  // namespace ColorReference
