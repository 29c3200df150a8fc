#include "imaging/film_conversion.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "app/console.h"

namespace ColorCorrection {
namespace {

// Pixels per block: the table look-ups fill small double arrays, and the matrix then runs over them as a loop the
// compiler can vectorise (lookups and stores to the caller's planes do not).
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

// out = m x (r, g, b) for `count` pixels; the inputs are densities or linear values as doubles.
void MatrixBlock(const ColorMatrix& m, const double* __restrict r, const double* __restrict g,
                 const double* __restrict b, double* __restrict outR, double* __restrict outG,
                 double* __restrict outB, int count) {
  for (int i = 0; i < count; ++i) {
    outR[i] = m[0][0] * r[i] + m[0][1] * g[i] + m[0][2] * b[i] + m[0][3];
    outG[i] = m[1][0] * r[i] + m[1][1] * g[i] + m[1][2] * b[i] + m[1][3];
    outB[i] = m[2][0] * r[i] + m[2][1] * g[i] + m[2][2] * b[i] + m[2][3];
  }
}

// Walks the planes in blocks: `load` fills three double arrays from pixels [start, start + count), `store` writes
// the matrix results back.
template <typename Load, typename Store>
void ForEachMatrixBlock(const ColorMatrix& m, int64_t n, Load load, Store store) {
  alignas(32) double in[3][kBlock];
  alignas(32) double out[3][kBlock];
  for (int64_t start = 0; start < n; start += kBlock) {
    const int count = static_cast<int>(std::min<int64_t>(kBlock, n - start));
    load(start, count, in[0], in[1], in[2]);
    MatrixBlock(m, in[0], in[1], in[2], out[0], out[1], out[2], count);
    store(start, count, out[0], out[1], out[2]);
  }
}

void LoadDensities(const uint16_t* lut, const uint16_t* r, const uint16_t* g, const uint16_t* b, int64_t start,
                   int count, double* dr, double* dg, double* db) {
  for (int i = 0; i < count; ++i) {
    dr[i] = lut[r[start + i]];
    dg[i] = lut[g[start + i]];
    db[i] = lut[b[start + i]];
  }
}

}  // namespace

const uint16_t* BuildDensityLut() {
  // A function-local static: built once even when two threads ask at the same time.
  static const std::unique_ptr<uint16_t[]> table = MakeDensityLut();
  return table.get();
}

void ApplyColorNegative(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n) {
  const uint16_t* lut = BuildDensityLut();
  ForEachMatrixBlock(
      kNegativeMatrix, n,
      [&](int64_t start, int count, double* dr, double* dg, double* db) {
        LoadDensities(lut, r, g, b, start, count, dr, dg, db);
      },
      [&](int64_t start, int count, const double* outR, const double* outG, const double* outB) {
        for (int i = 0; i < count; ++i) {
          r[start + i] = ClampTo14(outR[i]);
          g[start + i] = ClampTo14(outG[i]);
          b[start + i] = ClampTo14(outB[i]);
        }
      });
}

void ApplyColorReversal(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n) {
  ForEachMatrixBlock(
      kReversalMatrix, n,
      [&](int64_t start, int count, double* lr, double* lg, double* lb) {
        for (int i = 0; i < count; ++i) {
          lr[i] = r[start + i];
          lg[i] = g[start + i];
          lb[i] = b[start + i];
        }
      },
      [&](int64_t start, int count, const double* outR, const double* outG, const double* outB) {
        for (int i = 0; i < count; ++i) {
          r[start + i] = ClampTo14(outR[i]);
          g[start + i] = ClampTo14(outG[i]);
          b[start + i] = ClampTo14(outB[i]);
        }
      });
}

void ApplyBlackWhite(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n) {
  const uint16_t* lut = BuildDensityLut();
  for (int64_t i = 0; i < n; ++i) {
    const uint16_t v = static_cast<uint16_t>((lut[r[i]] + lut[g[i]] + lut[b[i]]) / 3);
    r[i] = v;
    g[i] = v;
    b[i] = v;
  }
}

void ApplyBlackWhiteC41(uint16_t* r, uint16_t* g, uint16_t* b, int64_t n) {
  const uint16_t* lut = BuildDensityLut();
  ForEachMatrixBlock(
      kNegativeMatrix, n,
      [&](int64_t start, int count, double* dr, double* dg, double* db) {
        LoadDensities(lut, r, g, b, start, count, dr, dg, db);
      },
      [&](int64_t start, int count, const double* outR, const double* outG, const double* outB) {
        for (int i = 0; i < count; ++i) {
          const uint16_t v = ClampTo14((outR[i] + outG[i] + outB[i]) / 3.0);
          r[start + i] = v;
          g[start + i] = v;
          b[start + i] = v;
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
