// The family bodies of the instruction-set path being compiled (simd.h names its namespace). Included only by the
// sources that are compiled once per path.
#pragma once

#include "orientation/kernels/isa_kernels.h"
#include "orientation/kernels/simd.h"

namespace ORIENT_ISA_NS {

int conv3x3_run(const orient_conv3x3_member& member, const float* input, float* output, const float* weights,
                float* scratch);
// Runs the member's layer as one GemmLayer of a single row of size x size pixels, with the SiLU
// epilogue, and returns 0.
int pw_expand_run(const orient_pw_expand_member& member, const float* input, float* output, const float* weights);
int pw_project_run(const orient_pw_project_member& member, const float* input, const float* folded,
                   const float* residual, float* output, const float* weights);
int dwconv3x3_run(const orient_dwconv3x3_member& member, const float* input, float* output, const float* weights,
                  float* scratch);
void avgpool_run(const float* input, float* output, float* sums, int32_t channels, int32_t positions,
                 float multiplier);
void se_fold_silu_run(const float* h, float* destination, const float* source, int32_t squeezed, int32_t expanded);
void se_fold_gate_run(const float* gate, float* destination, const float* source, int32_t expanded,
                      int32_t outputs);
void dense_run(const float* x, const float* w, const float* bias, float* out, int32_t inputs, int32_t outputs,
               bool sigmoid);
// Keeps the four logits in one 4-float register on every path.
void fc_run(const float* x, const float* w, const float* bias, float* logits, int32_t features);
// These three handle whole groups of four floats only; floats past the last full group are not
// written.
void exp_to_float_run(const float* input, float* output, size_t count);
void sigmoid_run(const float* input, float* output, size_t count);
void silu_run(const float* input, float* output, size_t count);

}  // namespace ORIENT_ISA_NS
