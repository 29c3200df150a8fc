// Which edge columns and rows of a frame to drop. Only the crop is computed; the caller moves its window. The edge
// whose R + G + B sum is smaller or equal goes first.
#pragma once

#include <cstdint>

namespace ColorCorrection {

struct OddTrim {
  int32_t StartOffset = 0;  // index of the first kept sample within each plane; rows keep the input width as stride
  int32_t Width = 0;
  int32_t Height = 0;
};

struct WidthTrim {
  int32_t LeftOffset = 0;  // columns dropped on the left
  int32_t Width = 0;
};

// Makes width and height even by dropping one edge column and/or row of planes with rows of `width` samples.
OddTrim TrimOddDimensions(const uint16_t* r, const uint16_t* g, const uint16_t* b, int32_t width, int32_t height);
// Brings width down to targetWidth by dropping columns from both sides in turn, the darker side first. Row y of
// each plane starts at y x stride.
WidthTrim TrimWidth(const uint16_t* r, const uint16_t* g, const uint16_t* b, int32_t width, int32_t height,
                    int32_t stride, int32_t targetWidth);

}  // namespace ColorCorrection
