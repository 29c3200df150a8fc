// One instruction-set path of the kernels: every family body, with the member's shape as an argument. The named
// kernels and the forward schedule reach the active path through orient_active_kernels; tests and benchmarks also
// reach each path directly.
#pragma once

#include <cstddef>
#include <cstdint>

struct orient_conv3x3_member;
struct orient_pw_expand_member;
struct orient_pw_project_member;
struct orient_dwconv3x3_member;

struct orient_isa_kernels {
  int (*conv3x3)(const orient_conv3x3_member& member, const float* input, float* output, const float* weights,
                 float* scratch);
  int (*pw_expand)(const orient_pw_expand_member& member, const float* input, float* output, const float* weights);
  // folded: the arena copy of the weights for members that do not read them from the store; residual may be null.
  int (*pw_project)(const orient_pw_project_member& member, const float* input, const float* folded,
                    const float* residual, float* output, const float* weights);
  int (*dwconv3x3)(const orient_dwconv3x3_member& member, const float* input, float* output, const float* weights,
                   float* scratch);
  // Phase 1: sums[c] = samples of channel c (channel-quad layout) added in order from +0; phase 2: output[c] =
  // sums[c] x multiplier. The output is written only after phase 1, so it may lie inside the input.
  void (*avgpool)(const float* input, float* output, float* sums, int32_t channels, int32_t positions,
                  float multiplier);
  // destination (o, i) = sigmoid(h[i]) x source[o][i], grouped [expanded / 4][squeezed][4].
  void (*se_fold_silu)(const float* h, float* destination, const float* source, int32_t squeezed, int32_t expanded);
  // destination (o, c) = source[o][c] x gate[c], grouped [outputs / 4][expanded][4].
  void (*se_fold_gate)(const float* gate, float* destination, const float* source, int32_t expanded,
                       int32_t outputs);
  // out[o] = (sum over i ascending of w(o, i) x x[i], from +0) + bias[o], w grouped [outputs / 4][inputs][4]; then
  // the sigmoid of that when asked. out must not overlap x.
  void (*dense)(const float* x, const float* w, const float* bias, float* out, int32_t inputs, int32_t outputs,
                bool sigmoid);
  // logits[o] = (sum over i ascending of w[i][o] x x[i], from +0) + bias[o], o = 0..3.
  void (*fc)(const float* x, const float* w, const float* bias, float* logits, int32_t features);
  // Element by element over count floats (a multiple of 4), for tests and benchmarks: (float)exp((double)t),
  // sigmoid and SiLU as the kernels compute them.
  void (*exp_to_float)(const float* input, float* output, size_t count);
  void (*sigmoid)(const float* input, float* output, size_t count);
  void (*silu)(const float* input, float* output, size_t count);
};

extern const orient_isa_kernels orient_kernels_sse2;
extern const orient_isa_kernels orient_kernels_avx2;
extern const orient_isa_kernels orient_kernels_avx512;

// The active path (orientation/kernels/isa.h chooses it).
extern const orient_isa_kernels* orient_active_kernels;
