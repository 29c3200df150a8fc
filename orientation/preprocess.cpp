#include "orientation/preprocess.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __FAST_MATH__
#error "results are fixed to the bit by IEEE single-precision rounding: never build this with -ffast-math"
#endif

namespace {

constexpr int32_t kResizeTo = 416;
constexpr int32_t kCropOffset = 16;
constexpr int32_t kSide = 384;
constexpr size_t kPlane = size_t(kSide) * kSide;
// One intermediate row: 384 columns of interleaved R, G, B floats (4,608 bytes).
constexpr size_t kIntermediateRowFloats = size_t(kSide) * 3;

}  // namespace

// The arithmetic is single precision in exactly this order (only the ceiling is taken in double): the network's
// input, and so its answer, depends on every rounding here.
int orient_build_resample_table(int32_t in_size, int32_t resize_to, int32_t crop_offset, int32_t out_size,
                                orient_resample_span** spans, float** weights, int32_t* taps) {
  const float scale = float(in_size) / float(resize_to);
  const float support = scale > 1.0f ? scale : 1.0f;
  const float invSupport = 1.0f / support;
  const int32_t tapCount = 2 * int32_t(float(std::ceil(double(support)))) + 1;

  const size_t rows = out_size > 0 ? size_t(out_size) : 0;
  // "+ 1": an empty table or image is not a failed allocation (malloc(0) may answer null).
  auto* spanBlock = static_cast<orient_resample_span*>(std::malloc(rows * sizeof(orient_resample_span) + 1));
  auto* weightBlock = static_cast<float*>(std::calloc(rows * size_t(tapCount) + 1, sizeof(float)));
  if (spanBlock == nullptr || weightBlock == nullptr) {
    std::free(spanBlock);
    std::free(weightBlock);
    return -1;
  }

  for (size_t i = 0; i < rows; ++i) {
    // Input sample k covers [k, k + 1); output sample i of the crop is centred at (crop + i + 0.5) * scale.
    const float center = (float(crop_offset + int32_t(i)) + 0.5f) * scale;
    int32_t first = int32_t((center - support) + 0.5f);
    if (first < 0) first = 0;
    int32_t last = int32_t((center + support) + 0.5f);
    if (last > in_size) last = in_size;
    const int32_t count = last - first;
    spanBlock[i].first = first;
    spanBlock[i].count = count;
    if (count <= 0) continue;

    float* row = weightBlock + i * size_t(tapCount);
    float sum = 0.0f;
    for (int32_t j = 0; j < count; ++j) {
      const float w = 1.0f - std::fabs(((float(first + j) + 0.5f) - center) * invSupport);
      row[j] = w > 0.0f ? w : 0.0f;
      sum += row[j];
    }
    // Taps cut off at the border are dropped and the rest renormalised (by the reciprocal, not by division).
    if (sum > 0.0f) {
      const float r = 1.0f / sum;
      for (int32_t j = 0; j < count; ++j) row[j] = r * row[j];
    }
  }
  *spans = spanBlock;
  *weights = weightBlock;
  *taps = tapCount;
  return 0;
}

void orient_preprocess(const uint8_t* rgb, int32_t width, int32_t height, float* out) {
  orient_resample_span* spansX = nullptr;
  orient_resample_span* spansY = nullptr;
  float* weightsX = nullptr;
  float* weightsY = nullptr;
  int32_t tapsX = 0;
  int32_t tapsY = 0;
  float* intermediate = nullptr;
  const size_t rows = height > 0 ? size_t(height) : 0;
  const size_t columns = width > 0 ? size_t(width) : 0;

  bool ready = orient_build_resample_table(width, kResizeTo, kCropOffset, kSide, &spansX, &weightsX, &tapsX) == 0 &&
               orient_build_resample_table(height, kResizeTo, kCropOffset, kSide, &spansY, &weightsY, &tapsY) == 0;
  if (ready && rows <= SIZE_MAX / (kIntermediateRowFloats * sizeof(float)) - 1) {
    intermediate = static_cast<float*>(std::malloc(rows * kIntermediateRowFloats * sizeof(float) + 1));
  }
  ready = ready && intermediate != nullptr;
  if (!ready) {
    std::memset(out, 0, 3 * kPlane * sizeof(float));
  } else {
    // Horizontal pass over every input row, producing only the 384 columns of the crop.
    for (size_t y = 0; y < rows; ++y) {
      const uint8_t* line = rgb + y * columns * 3;
      float* target = intermediate + y * kIntermediateRowFloats;
      for (int32_t x = 0; x < kSide; ++x) {
        const orient_resample_span span = spansX[x];
        const float* w = weightsX + size_t(x) * size_t(tapsX);
        float r = 0.0f, g = 0.0f, b = 0.0f;
        for (int32_t k = 0; k < span.count; ++k) {
          const uint8_t* p = line + size_t(span.first + k) * 3;
          r += float(p[0]) * w[k];
          g += float(p[1]) * w[k];
          b += float(p[2]) * w[k];
        }
        target[size_t(x) * 3 + 0] = r;
        target[size_t(x) * 3 + 1] = g;
        target[size_t(x) * 3 + 2] = b;
      }
    }
    // Vertical pass for the 384 rows of the crop, then the ImageNet normalisation.
    for (int32_t v = 0; v < kSide; ++v) {
      const orient_resample_span span = spansY[v];
      const float* w = weightsY + size_t(v) * size_t(tapsY);
      for (int32_t x = 0; x < kSide; ++x) {
        float r = 0.0f, g = 0.0f, b = 0.0f;
        for (int32_t k = 0; k < span.count; ++k) {
          const float* q = intermediate + size_t(span.first + k) * kIntermediateRowFloats + size_t(x) * 3;
          r += w[k] * q[0];
          g += w[k] * q[1];
          b += w[k] * q[2];
        }
        const size_t at = size_t(v) * kSide + size_t(x);
        out[at] = ((r / 255.0f) - 0.485f) / 0.229f;
        out[kPlane + at] = ((g / 255.0f) - 0.456f) / 0.224f;
        out[2 * kPlane + at] = ((b / 255.0f) - 0.406f) / 0.225f;
      }
    }
  }
  std::free(intermediate);
  std::free(spansX);
  std::free(spansY);
  std::free(weightsX);
  std::free(weightsY);
}
