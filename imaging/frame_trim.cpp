#include "imaging/frame_trim.h"

namespace ColorCorrection {
namespace {

// Sum of R + G + B over `count` pixels starting at `start`, `step` samples apart.
int64_t EdgeWeight(const uint16_t* r, const uint16_t* g, const uint16_t* b, int64_t start, int64_t step,
                   int32_t count) {
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t at = start + i * step;
    sum += int64_t{r[at]} + g[at] + b[at];
  }
  return sum;
}

}  // namespace

OddTrim TrimOddDimensions(const uint16_t* r, const uint16_t* g, const uint16_t* b, int32_t width, int32_t height) {
  OddTrim trim{0, width, height};
  bool dropLeft = false, dropTop = false;
  if (width % 2 != 0) {
    trim.Width = width - 1;
    const int64_t left = EdgeWeight(r, g, b, 0, width, height);
    const int64_t right = EdgeWeight(r, g, b, width - 1, width, height);
    dropLeft = right >= left;
  }
  if (height % 2 != 0) {
    trim.Height = height - 1;
    const int64_t top = EdgeWeight(r, g, b, 0, 1, width);
    const int64_t bottom = EdgeWeight(r, g, b, static_cast<int64_t>(height - 1) * width, 1, width);
    dropTop = bottom >= top;
  }
  trim.StartOffset = (dropTop ? width : 0) + (dropLeft ? 1 : 0);
  return trim;
}

WidthTrim TrimWidth(const uint16_t* r, const uint16_t* g, const uint16_t* b, int32_t width, int32_t height,
                    int32_t stride, int32_t targetWidth) {
  const int32_t excess = width - targetWidth;
  if (excess <= 0) return WidthTrim{0, width};
  const int64_t left = EdgeWeight(r, g, b, 0, stride, height);
  const int64_t right = EdgeWeight(r, g, b, width - 1, stride, height);
  // The drops alternate sides without measuring again, so only the side of the first drop matters.
  const bool firstLeft = right >= left;
  return WidthTrim{firstLeft ? (excess + 1) / 2 : excess / 2, targetWidth};
}

}  // namespace ColorCorrection
