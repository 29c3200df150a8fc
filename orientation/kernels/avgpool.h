// Global average pooling, one kernel per input shape, shared by the blocks of that shape: every channel's samples
// summed row by row from +0 in single precision into a sum buffer, then each sum multiplied by a constant one
// unit in the last place below 1 / (H x W). The output, a plain vector, is written only after every sum is
// complete, so it may lie inside the input (the head's pooling does).
#pragma once

#include "orientation/kernels/kernel_types.h"

struct orient_avgpool_member {
  const char* name;
  orient_kernel4 kernel;
  int32_t size;  // rows = columns
  int32_t channels;
  uint32_t multiplier;  // bit pattern of the single-precision multiplier
  uint32_t sums;        // byte offset of the sum buffer (channels floats)
  uint32_t input;
  uint32_t output;
  int32_t steps[14];  // the schedule's calls, 0 after the last

  constexpr uint32_t sums_bytes() const { return uint32_t(channels) * 4; }
};

// 0x3AE38E38 and 0x3BE38E38: one unit in the last place below the floats nearest to 1/576 and 1/144.
// name, size, channels, multiplier, sum buffer, input, output, steps
#define ORIENT_AVGPOOL_MEMBERS(X) \
  X(avgpool_24x24x512, 24, 512, 0x3AE38E38, 0x3DA000, 0x152000, 0x3DA800, 28, 36, 44, 52, 60) \
  X(avgpool_24x24x768, 24, 768, 0x3AE38E38, 0x3ABC00, 0x1FB000, 0x3AB000, 68) \
  X(avgpool_24x24x960, 24, 960, 0x3AE38E38, 0x6EDC00, 0x279C00, 0x6EEB00, 76, 84, 92, 100, 108, 116, 124, 132) \
  X(avgpool_12x12x960, 12, 960, 0x3BE38E38, 0x2D1E00, 0x249F00, 0x2D0F00, 140) \
  X(avgpool_12x12x1536, 12, 1536, 0x3BE38E38, 0x4B0000, 0x180000, 0x4B1800, 148, 156, \
      164, 172, 180, 188, 196, 204, 212, 220, 228, 236, 244, 252) \
  X(avgpool_12x12x1280, 12, 1280, 0x3BE38E38, 0xB4000, 0x000000, 0x001400, 259)

#define ORIENT_AVGPOOL_DECLARE(name, ...) \
  int name(const float* input, float* output, const float* weights, float* scratch);
ORIENT_AVGPOOL_MEMBERS(ORIENT_AVGPOOL_DECLARE)
#undef ORIENT_AVGPOOL_DECLARE

#define ORIENT_AVGPOOL_ROW(name, size, channels, multiplier, sums, input, output, ...) \
  {#name, &name, size, channels, multiplier, sums, input, output, {__VA_ARGS__}},
inline constexpr orient_avgpool_member orient_avgpool_members[] = {ORIENT_AVGPOOL_MEMBERS(ORIENT_AVGPOOL_ROW)};
#undef ORIENT_AVGPOOL_ROW
