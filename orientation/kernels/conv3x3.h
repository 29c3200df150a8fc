// The full 3x3 convolutions with bias and SiLU: the stem (3 to 24 channels, stride 2, on the interleaved network
// input) and the dense convolutions of stages 1 to 3; the two stage-1 members add their input after the
// activation. Each output is its Cin x 9 products summed from +0 in the order input quad, kernel row, kernel
// column, input lane (stem: kernel row, kernel column, input channel), then the bias, then SiLU.
#pragma once

#include "orientation/kernels/kernel_types.h"

struct orient_conv3x3_member {
  const char* name;
  orient_kernel4 kernel;
  const char* layer;  // store tensors "<layer>.w" and "<layer>.b"
  uint32_t weights;  // float indices in the store
  uint32_t bias;
  int32_t in_channels;
  int32_t out_channels;
  int32_t in_size;  // rows = columns of the input
  int32_t stride;
  bool residual;
  // Byte offsets in the arena: the zero-bordered copy of the input, and the row buffer and accumulator tile the
  // kernel may use as temporaries (these kernels keep both in registers).
  uint32_t padded;
  uint32_t row_buffer;
  uint32_t tile;
  // The schedule's call: step (from 1), input and output positions.
  int32_t step;
  uint32_t input;
  uint32_t output;

};

// name, layer, in and out channels, input size, stride, residual, padded copy, row buffer, tile, step, input, output
#define ORIENT_CONV3X3_MEMBERS(X) \
  X(conv3x3_s2_3to24_stem, "stem", 3, 24, 384, 2, false, 0xA32180, 0xBE4590, 0xBE5190, 1, 0xBE4590, 0x6D2180) \
  X(conv3x3_24to24_res_stage1_b1, "stage1_b1.conv", 24, 24, 192, 1, true, 0x0, 0xA32180, \
      0xA32D80, 2, 0x6D2180, 0x372180) \
  X(conv3x3_24to24_res_stage1_b2, "stage1_b2.conv", 24, 24, 192, 1, true, 0x0, 0xA32180, \
      0xA32D80, 3, 0x372180, 0x6D2180) \
  X(conv3x3_s2_24to96_stage2_b1, "stage2_b1.conv", 24, 96, 192, 2, false, 0x0, 0x6C9060, \
      0x6C9660, 4, 0x6D2180, 0x369060) \
  X(conv3x3_48to192_stage2_b2, "stage2_b2.conv", 48, 192, 96, 1, false, 0x6C0000, 0xBE2300, \
      0xBE2900, 6, 0xA32300, 0x0) \
  X(conv3x3_48to192_stage2_b3, "stage2_b3.conv", 48, 192, 96, 1, false, 0x6C0000, 0xA32300, \
      0xA32900, 8, 0x882300, 0x0) \
  X(conv3x3_48to192_stage2_b4, "stage2_b4.conv", 48, 192, 96, 1, false, 0x6C0000, 0xBE2300, \
      0xBE2900, 10, 0xA32300, 0x0) \
  X(conv3x3_s2_48to192_stage3_b1, "stage3_b1.conv", 48, 192, 96, 2, false, 0x0, 0x3690C0, \
      0x3693C0, 12, 0xBE2300, 0x1B90C0) \
  X(conv3x3_64to256_stage3_b2, "stage3_b2.conv", 64, 256, 48, 1, false, 0x240000, 0x48C400, \
      0x48C700, 14, 0x3FC400, 0x0) \
  X(conv3x3_64to256_stage3_b3, "stage3_b3.conv", 64, 256, 48, 1, false, 0x240000, 0x3FC400, \
      0x3FC700, 16, 0x36C400, 0x0) \
  X(conv3x3_64to256_stage3_b4, "stage3_b4.conv", 64, 256, 48, 1, false, 0x240000, 0x36C400, \
      0x36C700, 18, 0x2DC400, 0x0)

#define ORIENT_CONV3X3_DECLARE(name, ...) \
  int name(const float* input, float* output, const float* weights, float* scratch);
ORIENT_CONV3X3_MEMBERS(ORIENT_CONV3X3_DECLARE)
#undef ORIENT_CONV3X3_DECLARE

#define ORIENT_CONV3X3_ROW(name, layer, ...) \
  {#name, &name, layer, orient_layer_offset(layer, ".w"), orient_layer_offset(layer, ".b"), __VA_ARGS__},
inline constexpr orient_conv3x3_member orient_conv3x3_members[] = {ORIENT_CONV3X3_MEMBERS(ORIENT_CONV3X3_ROW)};
#undef ORIENT_CONV3X3_ROW
