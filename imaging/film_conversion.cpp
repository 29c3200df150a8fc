#include "imaging/film_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/console.h"
#include "imaging/film_conversion_internal.h"

namespace ColorCorrection {
namespace {

// Pixels per block. The density look-ups and the copies to and from the caller's planes run per pixel; the
// arithmetic between them runs over whole blocks with a fixed trip count, which GCC vectorises at -O2. A short last
// block computes its unused tail from stale but finite values and drops the results.
constexpr int kBlock = 256;

std::unique_ptr<uint16_t[]> MakeDensityLut() {
  auto table = std::make_unique<uint16_t[]>(65536);
  table[0] = kDensityMax;
  for (int i = 1; i < 65536; ++i) {
    const double density = 3500.0 * std::log10(65535.0 / i) + 0.5;
    table[i] = static_cast<uint16_t>(std::clamp(static_cast<int>(density), 0, kDensityMax));
  }
  Console::WriteLine("[COLOR] Density LUT built (65536 entries, 16-bit range)");
  return table;
}

struct Block {
  double in[3][kBlock];
  double out[3][kBlock];
  uint16_t samples[3][kBlock];
};

// One block per thread, kept for the thread's life: the streaming correction converts row by row, and a fresh block
// per row would cost more than the row. Static storage starts zeroed, so even the first short block computes from
// finite values.
thread_local Block t_block;

void MatrixRow(const double (&row)[4], const double* __restrict r, const double* __restrict g,
               const double* __restrict b, double* __restrict out) {
  const double m0 = row[0], m1 = row[1], m2 = row[2], m3 = row[3];
  for (int i = 0; i < kBlock; ++i) out[i] = m0 * r[i] + m1 * g[i] + m2 * b[i] + m3;
}

void MatrixBlock(const ColorMatrix& m, Block& block) {
  for (int k = 0; k < 3; ++k) {
    const double row[4] = {m[k][0], m[k][1], m[k][2], m[k][3]};
    MatrixRow(row, block.in[0], block.in[1], block.in[2], block.out[k]);
  }
}

// ClampTo14 over a block of matrix results. Those come from 16-bit inputs, so they stay far inside the 32-bit range
// and are never NaN: the SSE2 path may truncate to 32 bits first and clamp in 16 bits (the saturating pack keeps
// every out-of-range value on its side of the range), which gives exactly ClampTo14's results. Unaligned access:
// the 32-bit Windows heap aligns blocks to 8 bytes only.
void Clamp14Block(const double* values, uint16_t* samples) {
#if defined(__SSE2__)
  const __m128d half = _mm_set1_pd(0.5);
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi16(kMax14);
  for (int i = 0; i < kBlock; i += 8) {
    const __m128i a = _mm_cvttpd_epi32(_mm_add_pd(_mm_loadu_pd(values + i), half));
    const __m128i b = _mm_cvttpd_epi32(_mm_add_pd(_mm_loadu_pd(values + i + 2), half));
    const __m128i c = _mm_cvttpd_epi32(_mm_add_pd(_mm_loadu_pd(values + i + 4), half));
    const __m128i d = _mm_cvttpd_epi32(_mm_add_pd(_mm_loadu_pd(values + i + 6), half));
    const __m128i packed = _mm_packs_epi32(_mm_unpacklo_epi64(a, b), _mm_unpacklo_epi64(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + i), _mm_min_epi16(_mm_max_epi16(packed, zero), top));
  }
#else
  for (int i = 0; i < kBlock; ++i) samples[i] = ClampTo14(values[i]);
#endif
}

void ToDoubles(const uint16_t* __restrict samples, double* __restrict values) {
  for (int i = 0; i < kBlock; ++i) values[i] = samples[i];
}

// Densities of `count` pixels of the three planes into the block's inputs.
void LoadDensities(const uint16_t* lut, uint16_t* const planes[3], int count, Block& block) {
  for (int c = 0; c < 3; ++c) {
    uint16_t* densities = block.samples[c];
    const uint16_t* plane = planes[c];
    for (int i = 0; i < count; ++i) densities[i] = lut[plane[i]];
    ToDoubles(densities, block.in[c]);
  }
}

void LoadLinear(uint16_t* const planes[3], int count, Block& block) {
  for (int c = 0; c < 3; ++c) {
    std::memcpy(block.samples[c], planes[c], static_cast<size_t>(count) * sizeof(uint16_t));
    ToDoubles(block.samples[c], block.in[c]);
  }
}

void StoreClamped(Block& block, int count, uint16_t* const planes[3]) {
  for (int c = 0; c < 3; ++c) {
    if (count == kBlock) {
      Clamp14Block(block.out[c], planes[c]);
      continue;
    }
    // A short block must not write past the planes' end.
    Clamp14Block(block.out[c], block.samples[c]);
    std::memcpy(planes[c], block.samples[c], static_cast<size_t>(count) * sizeof(uint16_t));
  }
}

// Runs `convert` over the planes block by block: it receives the block's three plane pointers and pixel count.
template <typename Convert>
void ForEachBlock(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n, Convert convert) {
  for (int64_t start = 0; start < n; start += kBlock) {
    uint16_t* const planes[3] = {r + start, g + start, b + start};
    convert(planes, static_cast<int>(std::min<int64_t>(kBlock, n - start)));
  }
}

// Samples of `count` interleaved pixels (R, G, B little-endian first), through the density table when asked.
template <bool kDensity>
void LoadInterleaved(const uint8_t* pixel, size_t pixelBytes, int count, const uint16_t* densityLut, Block& block) {
  for (int i = 0; i < count; ++i, pixel += pixelBytes) {
    for (int c = 0; c < 3; ++c) {
      const uint16_t sample = LoadU16LE(pixel + 2 * c);
      block.samples[c][i] = kDensity ? densityLut[sample] : sample;
    }
  }
  for (int c = 0; c < 3; ++c) ToDoubles(block.samples[c], block.in[c]);
}

// The matrix over a loaded block, then ClampTo14 per channel, or the integer mean of the clamped channels.
void FinishMatrixBlock(const ColorMatrix& matrix, bool mean, int count, uint16_t* const planes[3], Block& block) {
  MatrixBlock(matrix, block);
  if (!mean) {
    StoreClamped(block, count, planes);
    return;
  }
  for (int c = 0; c < 3; ++c) Clamp14Block(block.out[c], block.samples[c]);
  for (int i = 0; i < count; ++i) {
    const uint16_t v = static_cast<uint16_t>((block.samples[0][i] + block.samples[1][i] + block.samples[2][i]) / 3);
    planes[0][i] = v;
    planes[1][i] = v;
    planes[2][i] = v;
  }
}

// The paths without a matrix, one loop per combination so that no test is left inside the loop.
template <bool kDensity, bool kMean>
void ConvertWithoutMatrix(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n, const uint16_t* densityLut) {
  for (int64_t i = 0; i < n; ++i) {
    uint16_t vr = r[i], vg = g[i], vb = b[i];
    if constexpr (kDensity) {
      vr = densityLut[vr];
      vg = densityLut[vg];
      vb = densityLut[vb];
    }
    if constexpr (kMean) vr = vg = vb = static_cast<uint16_t>((vr + vg + vb) / 3);
    r[i] = vr;
    g[i] = vg;
    b[i] = vb;
  }
}

}  // namespace

const uint16_t* BuildDensityLut() {
  // A function-local static: built once even when two threads ask at the same time.
  static const std::unique_ptr<uint16_t[]> table = MakeDensityLut();
  return table.get();
}

void ConvertPlanes(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n, const uint16_t* densityLut,
                   const ColorMatrix* matrix, bool mean) {
  if (matrix == nullptr) {
    if (densityLut == nullptr) {
      if (mean) ConvertWithoutMatrix<false, true>(r, g, b, n, densityLut);
    } else if (mean) {
      ConvertWithoutMatrix<true, true>(r, g, b, n, densityLut);
    } else {
      ConvertWithoutMatrix<true, false>(r, g, b, n, densityLut);
    }
    return;
  }
  Block* block = &t_block;
  ForEachBlock(r, g, b, n, [&](uint16_t* const planes[3], int count) {
    if (densityLut != nullptr) {
      LoadDensities(densityLut, planes, count, *block);
    } else {
      LoadLinear(planes, count, *block);
    }
    FinishMatrixBlock(*matrix, mean, count, planes, *block);
  });
}

void ConvertInterleaved(const uint8_t* row, int32_t channels, int64_t n, uint16_t* r, uint16_t* g, uint16_t* b,
                        const uint16_t* densityLut, const ColorMatrix* matrix, bool mean) {
  const size_t pixelBytes = static_cast<size_t>(channels) * 2;
  if (matrix == nullptr) {
    for (int64_t x = 0; x < n; ++x) {
      const uint8_t* pixel = row + x * pixelBytes;
      r[x] = LoadU16LE(pixel);
      g[x] = LoadU16LE(pixel + 2);
      b[x] = LoadU16LE(pixel + 4);
    }
    ConvertPlanes(r, g, b, n, densityLut, matrix, mean);
    return;
  }
  // With a matrix the samples go from the interleaved row straight into the block, without a planar copy first.
  Block* block = &t_block;
  ForEachBlock(r, g, b, n, [&](uint16_t* const planes[3], int count) {
    const uint8_t* pixel = row + (planes[0] - r) * pixelBytes;
    if (densityLut != nullptr) {
      LoadInterleaved<true>(pixel, pixelBytes, count, densityLut, *block);
    } else {
      LoadInterleaved<false>(pixel, pixelBytes, count, densityLut, *block);
    }
    FinishMatrixBlock(*matrix, mean, count, planes, *block);
  });
}

void ApplyColorNegative(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n) {
  ConvertPlanes(r, g, b, n, BuildDensityLut(), &kNegativeMatrix, false);
}

void ApplyColorReversal(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n) {
  ConvertPlanes(r, g, b, n, nullptr, &kReversalMatrix, false);
}

void ApplyBlackWhite(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n) {
  ConvertPlanes(r, g, b, n, BuildDensityLut(), nullptr, true);
}

void ApplyBlackWhiteC41(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n) {
  const uint16_t* lut = BuildDensityLut();
  Block* block = &t_block;
  ForEachBlock(r, g, b, n, [&](uint16_t* const planes[3], int count) {
    LoadDensities(lut, planes, count, *block);
    MatrixBlock(kNegativeMatrix, *block);
    double* mean = block->in[0];  // the inputs are spent
    for (int i = 0; i < kBlock; ++i) mean[i] = (block->out[0][i] + block->out[1][i] + block->out[2][i]) / 3.0;
    Clamp14Block(mean, block->samples[0]);
    for (int c = 0; c < 3; ++c) {
      std::memcpy(planes[c], block->samples[0], static_cast<size_t>(count) * sizeof(uint16_t));
    }
  });
}

void ApplyFilmColor(uint16_t* planes, int32_t width, int32_t height, FilmColor filmColor) {
  const int64_t n = width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
  uint16_t* r = planes;
  uint16_t* g = planes + n;
  uint16_t* b = planes + 2 * n;
  const char* text;
  switch (filmColor) {
    case FilmColor::ColorReversal:
      ApplyColorReversal(r, g, b, n);
      text = "[COLOR] ColorRev: reversal matrix (no density) \xE2\x86\x92 ";
      break;
    case FilmColor::BW:
      ApplyBlackWhite(r, g, b, n);
      text = "[COLOR] B&W: density LUT + mono \xE2\x86\x92 ";
      break;
    case FilmColor::BWC41:
      ApplyBlackWhiteC41(r, g, b, n);
      text = "[COLOR] B&W C-41: density LUT + matrix + mono \xE2\x86\x92 ";
      break;
    default:
      ApplyColorNegative(r, g, b, n);
      text = "[COLOR] ColorNeg: density LUT + matrix \xE2\x86\x92 ";
      break;
  }
  Console::WriteLine(text + std::to_string(n) + "px (" + std::to_string(width) + "x" + std::to_string(height) + ")");
}

}  // namespace ColorCorrection
