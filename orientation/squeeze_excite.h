// The two dense layers of every squeeze-excite block and the flatten copy before the classifier. The reduce layer
// maps the pooled block features to h (no activation); the expand layer maps h through the weights that the SiLU
// fold scaled by sigmoid(h_i) to the channel gate sigmoid(bias + sum), so that it computes the expand layer of
// SiLU(h). Each sum runs over the inputs in ascending order from +0, the bias added after it.
#pragma once

#include "orientation/kernels/kernel_types.h"

struct orient_se_reduce_member {
  const char* name;
  orient_kernel4 kernel;  // (pooled, h, weights, scratch)
  const char* layer;      // "<layer>.w" output-quad blocked [Csq/4][Cexp][4], "<layer>.b"
  uint32_t weights;
  uint32_t bias;
  int32_t expanded;  // inputs
  int32_t squeezed;  // outputs
  uint32_t accumulators;  // byte offset of the four accumulators the kernel may use (kept in registers here)
};

struct orient_se_expand_member {
  const char* name;
  orient_kernel5 kernel;  // (h, folded weights, gate, weights, scratch)
  const char* layer;      // "<layer>.w" is the plain source of the fold; "<layer>.b" the bias read here
  uint32_t source;
  uint32_t bias;
  int32_t squeezed;  // inputs
  int32_t expanded;  // outputs
  uint32_t accumulators;
};

// name, layer, inputs, outputs, accumulators
#define ORIENT_SE_REDUCE_MEMBERS(X) \
  X(se_reduce_256to16_stage4_b1, "stage4_b1.se_reduce", 256, 16, 0x3FA440) \
  X(se_reduce_512to32_stage4_b2, "stage4_b2.se_reduce", 512, 32, 0x41A880) \
  X(se_reduce_512to32_stage4_b3, "stage4_b3.se_reduce", 512, 32, 0x3DB080) \
  X(se_reduce_512to32_stage4_b4, "stage4_b4.se_reduce", 512, 32, 0x3DB080) \
  X(se_reduce_512to32_stage4_b5, "stage4_b5.se_reduce", 512, 32, 0x3DB080) \
  X(se_reduce_512to32_stage4_b6, "stage4_b6.se_reduce", 512, 32, 0x433880) \
  X(se_reduce_768to32_stage5_b1, "stage5_b1.se_reduce", 768, 32, 0x423C80) \
  X(se_reduce_960to40_stage5_b2, "stage5_b2.se_reduce", 960, 40, 0x6EFAA0) \
  X(se_reduce_960to40_stage5_b3, "stage5_b3.se_reduce", 960, 40, 0x6EFAA0) \
  X(se_reduce_960to40_stage5_b4, "stage5_b4.se_reduce", 960, 40, 0x6EFAA0) \
  X(se_reduce_960to40_stage5_b5, "stage5_b5.se_reduce", 960, 40, 0x7143A0) \
  X(se_reduce_960to40_stage5_b6, "stage5_b6.se_reduce", 960, 40, 0x6EFAA0) \
  X(se_reduce_960to40_stage5_b7, "stage5_b7.se_reduce", 960, 40, 0x6EFAA0) \
  X(se_reduce_960to40_stage5_b8, "stage5_b8.se_reduce", 960, 40, 0x6EFAA0) \
  X(se_reduce_960to40_stage5_b9, "stage5_b9.se_reduce", 960, 40, 0x6EFAA0) \
  X(se_reduce_960to40_stage6_b1, "stage6_b1.se_reduce", 960, 40, 0x2F76A0) \
  X(se_reduce_1536to64_stage6_b2, "stage6_b2.se_reduce", 1536, 64, 0x4B3100) \
  X(se_reduce_1536to64_stage6_b3, "stage6_b3.se_reduce", 1536, 64, 0x4B3100) \
  X(se_reduce_1536to64_stage6_b4, "stage6_b4.se_reduce", 1536, 64, 0x4B3100) \
  X(se_reduce_1536to64_stage6_b5, "stage6_b5.se_reduce", 1536, 64, 0x4B3100) \
  X(se_reduce_1536to64_stage6_b6, "stage6_b6.se_reduce", 1536, 64, 0x4B3100) \
  X(se_reduce_1536to64_stage6_b7, "stage6_b7.se_reduce", 1536, 64, 0x4B3100) \
  X(se_reduce_1536to64_stage6_b8, "stage6_b8.se_reduce", 1536, 64, 0x4B3100) \
  X(se_reduce_1536to64_stage6_b9, "stage6_b9.se_reduce", 1536, 64, 0x4B3100) \
  X(se_reduce_1536to64_stage6_b10, "stage6_b10.se_reduce", 1536, 64, 0x4B3100) \
  X(se_reduce_1536to64_stage6_b11, "stage6_b11.se_reduce", 1536, 64, 0x4B3100) \
  X(se_reduce_1536to64_stage6_b12, "stage6_b12.se_reduce", 1536, 64, 0x4B3100) \
  X(se_reduce_1536to64_stage6_b13, "stage6_b13.se_reduce", 1536, 64, 0x4B3100) \
  X(se_reduce_1536to64_stage6_b14, "stage6_b14.se_reduce", 1536, 64, 0x4B3100) \
  X(se_reduce_1536to64_stage6_b15, "stage6_b15.se_reduce", 1536, 64, 0x4B3100)

// name, layer, inputs, outputs, accumulators
#define ORIENT_SE_EXPAND_MEMBERS(X) \
  X(se_expand_16to256_stage4_b1, "stage4_b1.se_expand", 16, 256, 0x3FA440) \
  X(se_expand_32to512_stage4_b2, "stage4_b2.se_expand", 32, 512, 0x41A880) \
  X(se_expand_32to512_stage4_b3, "stage4_b3.se_expand", 32, 512, 0x3DB080) \
  X(se_expand_32to512_stage4_b4, "stage4_b4.se_expand", 32, 512, 0x3DB080) \
  X(se_expand_32to512_stage4_b5, "stage4_b5.se_expand", 32, 512, 0x3DB080) \
  X(se_expand_32to512_stage4_b6, "stage4_b6.se_expand", 32, 512, 0x433880) \
  X(se_expand_32to768_stage5_b1, "stage5_b1.se_expand", 32, 768, 0x423C80) \
  X(se_expand_40to960_stage5_b2, "stage5_b2.se_expand", 40, 960, 0x6EFAA0) \
  X(se_expand_40to960_stage5_b3, "stage5_b3.se_expand", 40, 960, 0x6EFAA0) \
  X(se_expand_40to960_stage5_b4, "stage5_b4.se_expand", 40, 960, 0x6EFAA0) \
  X(se_expand_40to960_stage5_b5, "stage5_b5.se_expand", 40, 960, 0x7143A0) \
  X(se_expand_40to960_stage5_b6, "stage5_b6.se_expand", 40, 960, 0x6EFAA0) \
  X(se_expand_40to960_stage5_b7, "stage5_b7.se_expand", 40, 960, 0x6EFAA0) \
  X(se_expand_40to960_stage5_b8, "stage5_b8.se_expand", 40, 960, 0x6EFAA0) \
  X(se_expand_40to960_stage5_b9, "stage5_b9.se_expand", 40, 960, 0x6EFAA0) \
  X(se_expand_40to960_stage6_b1, "stage6_b1.se_expand", 40, 960, 0x2F76A0) \
  X(se_expand_64to1536_stage6_b2, "stage6_b2.se_expand", 64, 1536, 0x4B3100) \
  X(se_expand_64to1536_stage6_b3, "stage6_b3.se_expand", 64, 1536, 0x4B3100) \
  X(se_expand_64to1536_stage6_b4, "stage6_b4.se_expand", 64, 1536, 0x4B3100) \
  X(se_expand_64to1536_stage6_b5, "stage6_b5.se_expand", 64, 1536, 0x4B3100) \
  X(se_expand_64to1536_stage6_b6, "stage6_b6.se_expand", 64, 1536, 0x4B3100) \
  X(se_expand_64to1536_stage6_b7, "stage6_b7.se_expand", 64, 1536, 0x4B3100) \
  X(se_expand_64to1536_stage6_b8, "stage6_b8.se_expand", 64, 1536, 0x4B3100) \
  X(se_expand_64to1536_stage6_b9, "stage6_b9.se_expand", 64, 1536, 0x4B3100) \
  X(se_expand_64to1536_stage6_b10, "stage6_b10.se_expand", 64, 1536, 0x4B3100) \
  X(se_expand_64to1536_stage6_b11, "stage6_b11.se_expand", 64, 1536, 0x4B3100) \
  X(se_expand_64to1536_stage6_b12, "stage6_b12.se_expand", 64, 1536, 0x4B3100) \
  X(se_expand_64to1536_stage6_b13, "stage6_b13.se_expand", 64, 1536, 0x4B3100) \
  X(se_expand_64to1536_stage6_b14, "stage6_b14.se_expand", 64, 1536, 0x4B3100) \
  X(se_expand_64to1536_stage6_b15, "stage6_b15.se_expand", 64, 1536, 0x4B3100)

#define ORIENT_SE_REDUCE_DECLARE(name, ...) \
  int name(const float* pooled, float* h, const float* weights, float* scratch);
ORIENT_SE_REDUCE_MEMBERS(ORIENT_SE_REDUCE_DECLARE)
#undef ORIENT_SE_REDUCE_DECLARE
#define ORIENT_SE_EXPAND_DECLARE(name, ...) \
  int name(const float* h, const float* folded, float* gate, const float* weights, float* scratch);
ORIENT_SE_EXPAND_MEMBERS(ORIENT_SE_EXPAND_DECLARE)
#undef ORIENT_SE_EXPAND_DECLARE

#define ORIENT_SE_DENSE_ROW(name, layer, ...) \
  {#name, &name, layer, orient_layer_offset(layer, ".w"), orient_layer_offset(layer, ".b"), __VA_ARGS__},
inline constexpr orient_se_reduce_member orient_se_reduce_members[] = {ORIENT_SE_REDUCE_MEMBERS(ORIENT_SE_DENSE_ROW)};
inline constexpr orient_se_expand_member orient_se_expand_members[] = {ORIENT_SE_EXPAND_MEMBERS(ORIENT_SE_DENSE_ROW)};
#undef ORIENT_SE_DENSE_ROW

// Copies the 1280 pooled head features, in ascending order, from `source` to `destination` (the classifier's
// input); reads neither base.
int flatten_1280(const float* source, float* destination, const float* weights, float* scratch);
