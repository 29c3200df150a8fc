// The 1x1 expansion convolutions of stages 4 to 6 and the head convolution, with bias and SiLU. Each output is its
// Cin products summed from +0 in ascending input channel, then the bias, then SiLU.
#pragma once

#include "orientation/kernels/kernel_types.h"

// One row per layer, built by ORIENT_PW_EXPAND_ROW from ORIENT_PW_EXPAND_MEMBERS. The store
// offsets are looked up from the layer name at compile time, and pw_expand.cpp static_asserts
// every row's channels against the layout.
struct orient_pw_expand_member {
  // Must equal the function's name, since orient_member_index finds the row by this string at
  // compile time.
  const char* name;
  // The named function, which passes this row to the active path's pw_expand.
  orient_kernel4 kernel;
  const char* layer;  // store tensors "<layer>.w" (output-quad blocked) and "<layer>.b"
  // pw_expand_run adds these to the weights base. An unknown layer would give orient_no_offset,
  // but the shape check rejects that at compile time.
  uint32_t weights;  // float indices in the store
  uint32_t bias;
  // pw_expand_run walks in_channels / 4 input quads and out_channels / 4 output quads, so both
  // must be multiples of 4.
  int32_t in_channels;
  int32_t out_channels;
  // One quad plane holds size x size x 4 floats; at 24 that is 2304 floats between quads. The size
  // x size pixels form one row, which must be a multiple of the tile width: 48 x 48 = 2304, 24 x
  // 24 = 576 and 12 x 12 = 144 are all multiples of 24, 12 and 6.
  int32_t size;         // rows = columns
  uint32_t accumulator;  // byte offset of the accumulator block the kernel may use (kept in registers here)
  int32_t step;
  uint32_t input;
  uint32_t output;

  // Only stage4_b1 has size 48 and so gets 768 bytes; every other row gets 384.
  constexpr uint32_t accumulator_bytes() const { return size == 48 ? 768 : 384; }
};

// name, layer, in and out channels, size, accumulator block, step, input, output
#define ORIENT_PW_EXPAND_MEMBERS(X) \
  X(pw_expand_64to256_stage4_b1, "stage4_b1.expand", 64, 256, 48, 0x528400, 20, 0x498400, 0x258400) \
  X(pw_expand_128to512_stage4_b2, "stage4_b2.expand", 128, 512, 24, 0x3DA000, 26, 0x392000, 0x152000) \
  X(pw_expand_128to512_stage4_b3, "stage4_b3.expand", 128, 512, 24, 0x392000, 34, 0x34A000, 0x152000) \
  X(pw_expand_128to512_stage4_b4, "stage4_b4.expand", 128, 512, 24, 0x34A000, 42, 0x302000, 0x152000) \
  X(pw_expand_128to512_stage4_b5, "stage4_b5.expand", 128, 512, 24, 0x302000, 50, 0x2BA000, 0x152000) \
  X(pw_expand_128to512_stage4_b6, "stage4_b6.expand", 128, 512, 24, 0x2BA000, 58, 0x272000, 0x152000) \
  X(pw_expand_128to768_stage5_b1, "stage5_b1.expand", 128, 768, 24, 0x3F3000, 66, 0x3AB000, 0x1FB000) \
  X(pw_expand_160to960_stage5_b2, "stage5_b2.expand", 160, 960, 24, 0x639C00, 74, 0x5DFC00, 0x279C00) \
  X(pw_expand_160to960_stage5_b3, "stage5_b3.expand", 160, 960, 24, 0x5DFC00, 82, 0x585C00, 0x279C00) \
  X(pw_expand_160to960_stage5_b4, "stage5_b4.expand", 160, 960, 24, 0x585C00, 90, 0x52BC00, 0x279C00) \
  X(pw_expand_160to960_stage5_b5, "stage5_b5.expand", 160, 960, 24, 0x6EDC00, 98, 0x693C00, 0x279C00) \
  X(pw_expand_160to960_stage5_b6, "stage5_b6.expand", 160, 960, 24, 0x693C00, 106, 0x639C00, 0x279C00) \
  X(pw_expand_160to960_stage5_b7, "stage5_b7.expand", 160, 960, 24, 0x639C00, 114, 0x5DFC00, 0x279C00) \
  X(pw_expand_160to960_stage5_b8, "stage5_b8.expand", 160, 960, 24, 0x5DFC00, 122, 0x585C00, 0x279C00) \
  X(pw_expand_160to960_stage5_b9, "stage5_b9.expand", 160, 960, 24, 0x585C00, 130, 0x52BC00, 0x279C00) \
  X(pw_expand_160to960_stage6_b1, "stage6_b1.expand", 160, 960, 24, 0x5DFC00, 138, 0x585C00, 0x249F00) \
  X(pw_expand_256to1536_stage6_b2, "stage6_b2.expand", 256, 1536, 12, 0x4B0000, 146, 0x48C000, 0x126000) \
  X(pw_expand_256to1536_stage6_b3, "stage6_b3.expand", 256, 1536, 12, 0x48C000, 154, 0x468000, 0x126000) \
  X(pw_expand_256to1536_stage6_b4, "stage6_b4.expand", 256, 1536, 12, 0x468000, 162, 0x444000, 0x126000) \
  X(pw_expand_256to1536_stage6_b5, "stage6_b5.expand", 256, 1536, 12, 0x444000, 170, 0x420000, 0x126000) \
  X(pw_expand_256to1536_stage6_b6, "stage6_b6.expand", 256, 1536, 12, 0x420000, 178, 0x3FC000, 0x126000) \
  X(pw_expand_256to1536_stage6_b7, "stage6_b7.expand", 256, 1536, 12, 0x3FC000, 186, 0x3D8000, 0x126000) \
  X(pw_expand_256to1536_stage6_b8, "stage6_b8.expand", 256, 1536, 12, 0x3D8000, 194, 0x3B4000, 0x126000) \
  X(pw_expand_256to1536_stage6_b9, "stage6_b9.expand", 256, 1536, 12, 0x3B4000, 202, 0x390000, 0x126000) \
  X(pw_expand_256to1536_stage6_b10, "stage6_b10.expand", 256, 1536, 12, 0x390000, 210, 0x36C000, 0x126000) \
  X(pw_expand_256to1536_stage6_b11, "stage6_b11.expand", 256, 1536, 12, 0x36C000, 218, 0x348000, 0x126000) \
  X(pw_expand_256to1536_stage6_b12, "stage6_b12.expand", 256, 1536, 12, 0x348000, 226, 0x324000, 0x126000) \
  X(pw_expand_256to1536_stage6_b13, "stage6_b13.expand", 256, 1536, 12, 0x324000, 234, 0x300000, 0x126000) \
  X(pw_expand_256to1536_stage6_b14, "stage6_b14.expand", 256, 1536, 12, 0x300000, 242, 0x2DC000, 0x126000) \
  X(pw_expand_256to1536_stage6_b15, "stage6_b15.expand", 256, 1536, 12, 0x2DC000, 250, 0x2B8000, 0x126000) \
  X(pw_conv_256to1280_head, "head", 256, 1280, 12, 0x300000, 258, 0x2DC000, 0x000000)

// The fourth argument only fits orient_kernel4; the definitions in pw_expand.cpp leave it unnamed
// and never read it.
#define ORIENT_PW_EXPAND_DECLARE(name, ...) \
  int name(const float* input, float* output, const float* weights, float* scratch);
// These declarations must come before the table, whose rows take each function's address.
ORIENT_PW_EXPAND_MEMBERS(ORIENT_PW_EXPAND_DECLARE)
#undef ORIENT_PW_EXPAND_DECLARE

#define ORIENT_PW_EXPAND_ROW(name, layer, ...) \
  {#name, &name, layer, orient_layer_offset(layer, ".w"), orient_layer_offset(layer, ".b"), __VA_ARGS__},
inline constexpr orient_pw_expand_member orient_pw_expand_members[] = {ORIENT_PW_EXPAND_MEMBERS(ORIENT_PW_EXPAND_ROW)};
#undef ORIENT_PW_EXPAND_ROW
