// The classifier layer: 1280 pooled head features to the four orientation logits, bias, no activation. Each logit
// is the sum of its 1280 products in ascending feature order from +0, then the bias.
#pragma once

#include "orientation/kernels/kernel_types.h"

struct orient_fc_member {
  const char* name;
  orient_kernel4 kernel;
  const char* layer;  // "<layer>.w" feature-major [1280][4], "<layer>.b"
  uint32_t weights;
  uint32_t bias;
  int32_t features;
  uint32_t accumulators;  // byte offset of the four accumulators the kernel may use (kept in a register here)
  int32_t step;
  uint32_t input;
};

// name, layer, features, accumulators, step, input (the output is the caller's logits)
#define ORIENT_FC_MEMBERS(X) X(fc_1280to4_classifier, "classifier", 1280, 0x1400, 261, 0x0)

#define ORIENT_FC_DECLARE(name, ...) int name(const float* input, float* logits, const float* weights, float* scratch);
ORIENT_FC_MEMBERS(ORIENT_FC_DECLARE)
#undef ORIENT_FC_DECLARE

#define ORIENT_FC_ROW(name, layer, ...) \
  {#name, &name, layer, orient_layer_offset(layer, ".w"), orient_layer_offset(layer, ".b"), __VA_ARGS__},
inline constexpr orient_fc_member orient_fc_members[] = {ORIENT_FC_MEMBERS(ORIENT_FC_ROW)};
#undef ORIENT_FC_ROW
