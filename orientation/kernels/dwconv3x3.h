// The depthwise 3x3 convolutions of stages 4 to 6 with bias and SiLU. Each kernel first copies its whole input
// into a zero-bordered copy at arena offset 0, which ends where the input begins, and only then writes: so the
// schedule may pass overlapping (or equal) input and output positions.
#pragma once

#include "orientation/kernels/kernel_types.h"

struct orient_dwconv3x3_member {
  const char* name;
  orient_kernel4 kernel;
  const char* layer;  // store tensors "<layer>.w" ([C/4][3][3][4]) and "<layer>.b"
  uint32_t weights;  // float indices in the store
  uint32_t bias;
  int32_t channels;
  int32_t in_size;  // rows = columns of the input
  int32_t stride;
  uint32_t accumulator;  // byte offset of the accumulator row the kernel may use (kept in registers here)
  int32_t step;
  uint32_t input;
  uint32_t output;
  uint32_t live;  // block input that stays live across the call, or orient_no_offset

  constexpr int32_t out_size() const { return in_size / stride; }
  // Zero border on all sides at stride 1; top and left only at stride 2 (the last tap row and column never pass
  // the input's end).
  constexpr int32_t padded_size() const { return stride == 1 ? in_size + 2 : in_size + 1; }
  constexpr uint32_t padded_bytes() const { return uint32_t(channels) * uint32_t(padded_size() * padded_size()) * 4; }
  constexpr uint32_t accumulator_bytes() const { return uint32_t(out_size()) * 16; }
};

// name, layer, channels, input size, stride, accumulator row, step, input, output, live block input
#define ORIENT_DWCONV3X3_MEMBERS(X) \
  X(dwconv3x3_s2_256_stage4_b1, "stage4_b1.dw", 256, 48, 2, 0x2E8400, 21, 0x258400, 0x258400, orient_no_offset) \
  X(dwconv3x3_512_stage4_b2, "stage4_b2.dw", 512, 24, 1, 0x3DA000, 27, 0x152000, 0x152000, 0x392000) \
  X(dwconv3x3_512_stage4_b3, "stage4_b3.dw", 512, 24, 1, 0x392000, 35, 0x152000, 0x152000, 0x34A000) \
  X(dwconv3x3_512_stage4_b4, "stage4_b4.dw", 512, 24, 1, 0x34A000, 43, 0x152000, 0x152000, 0x302000) \
  X(dwconv3x3_512_stage4_b5, "stage4_b5.dw", 512, 24, 1, 0x302000, 51, 0x152000, 0x152000, 0x2BA000) \
  X(dwconv3x3_512_stage4_b6, "stage4_b6.dw", 512, 24, 1, 0x2BA000, 59, 0x152000, 0x152000, 0x272000) \
  X(dwconv3x3_768_stage5_b1, "stage5_b1.dw", 768, 24, 1, 0x3AB000, 67, 0x1FB000, 0x1FB000, orient_no_offset) \
  X(dwconv3x3_960_stage5_b2, "stage5_b2.dw", 960, 24, 1, 0x639C00, 75, 0x279C00, 0x279C00, 0x5DFC00) \
  X(dwconv3x3_960_stage5_b3, "stage5_b3.dw", 960, 24, 1, 0x5DFC00, 83, 0x279C00, 0x279C00, 0x585C00) \
  X(dwconv3x3_960_stage5_b4, "stage5_b4.dw", 960, 24, 1, 0x585C00, 91, 0x279C00, 0x279C00, 0x52BC00) \
  X(dwconv3x3_960_stage5_b5, "stage5_b5.dw", 960, 24, 1, 0x6EDC00, 99, 0x279C00, 0x279C00, 0x693C00) \
  X(dwconv3x3_960_stage5_b6, "stage5_b6.dw", 960, 24, 1, 0x693C00, 107, 0x279C00, 0x279C00, 0x639C00) \
  X(dwconv3x3_960_stage5_b7, "stage5_b7.dw", 960, 24, 1, 0x639C00, 115, 0x279C00, 0x279C00, 0x5DFC00) \
  X(dwconv3x3_960_stage5_b8, "stage5_b8.dw", 960, 24, 1, 0x5DFC00, 123, 0x279C00, 0x279C00, 0x585C00) \
  X(dwconv3x3_960_stage5_b9, "stage5_b9.dw", 960, 24, 1, 0x585C00, 131, 0x279C00, 0x279C00, 0x52BC00) \
  X(dwconv3x3_s2_960_stage6_b1, "stage6_b1.dw", 960, 24, 2, 0x2D0F00, 139, 0x249F00, 0x249F00, orient_no_offset) \
  X(dwconv3x3_1536_stage6_b2, "stage6_b2.dw", 1536, 12, 1, 0x4B0000, 147, 0x126000, 0x180000, 0x48C000) \
  X(dwconv3x3_1536_stage6_b3, "stage6_b3.dw", 1536, 12, 1, 0x48C000, 155, 0x126000, 0x180000, 0x468000) \
  X(dwconv3x3_1536_stage6_b4, "stage6_b4.dw", 1536, 12, 1, 0x468000, 163, 0x126000, 0x180000, 0x444000) \
  X(dwconv3x3_1536_stage6_b5, "stage6_b5.dw", 1536, 12, 1, 0x444000, 171, 0x126000, 0x180000, 0x420000) \
  X(dwconv3x3_1536_stage6_b6, "stage6_b6.dw", 1536, 12, 1, 0x420000, 179, 0x126000, 0x180000, 0x3FC000) \
  X(dwconv3x3_1536_stage6_b7, "stage6_b7.dw", 1536, 12, 1, 0x3FC000, 187, 0x126000, 0x180000, 0x3D8000) \
  X(dwconv3x3_1536_stage6_b8, "stage6_b8.dw", 1536, 12, 1, 0x3D8000, 195, 0x126000, 0x180000, 0x3B4000) \
  X(dwconv3x3_1536_stage6_b9, "stage6_b9.dw", 1536, 12, 1, 0x3B4000, 203, 0x126000, 0x180000, 0x390000) \
  X(dwconv3x3_1536_stage6_b10, "stage6_b10.dw", 1536, 12, 1, 0x390000, 211, 0x126000, 0x180000, 0x36C000) \
  X(dwconv3x3_1536_stage6_b11, "stage6_b11.dw", 1536, 12, 1, 0x36C000, 219, 0x126000, 0x180000, 0x348000) \
  X(dwconv3x3_1536_stage6_b12, "stage6_b12.dw", 1536, 12, 1, 0x348000, 227, 0x126000, 0x180000, 0x324000) \
  X(dwconv3x3_1536_stage6_b13, "stage6_b13.dw", 1536, 12, 1, 0x324000, 235, 0x126000, 0x180000, 0x300000) \
  X(dwconv3x3_1536_stage6_b14, "stage6_b14.dw", 1536, 12, 1, 0x300000, 243, 0x126000, 0x180000, 0x2DC000) \
  X(dwconv3x3_1536_stage6_b15, "stage6_b15.dw", 1536, 12, 1, 0x2DC000, 251, 0x126000, 0x180000, 0x2B8000)

#define ORIENT_DWCONV3X3_DECLARE(name, ...) \
  int name(const float* input, float* output, const float* weights, float* scratch);
ORIENT_DWCONV3X3_MEMBERS(ORIENT_DWCONV3X3_DECLARE)
#undef ORIENT_DWCONV3X3_DECLARE

#define ORIENT_DWCONV3X3_ROW(name, layer, ...) \
  {#name, &name, layer, orient_layer_offset(layer, ".w"), orient_layer_offset(layer, ".b"), __VA_ARGS__},
inline constexpr orient_dwconv3x3_member orient_dwconv3x3_members[] = {ORIENT_DWCONV3X3_MEMBERS(ORIENT_DWCONV3X3_ROW)};
#undef ORIENT_DWCONV3X3_ROW
