// The table of the instruction-set path being compiled (this source is compiled once per path), and the
// element-wise entry points that tests and benchmarks use to check the activation against the C library.
#include "orientation/kernels/isa_pass.h"

#if defined(ORIENT_ISA_AVX512)
#define ORIENT_ISA_TABLE orient_kernels_avx512
#elif defined(ORIENT_ISA_AVX2)
#define ORIENT_ISA_TABLE orient_kernels_avx2
#else
#define ORIENT_ISA_TABLE orient_kernels_sse2
#endif

namespace ORIENT_ISA_NS {
namespace {

#if ORIENT_HAS_512
using Widest = V16;
#elif ORIENT_HAS_256
using Widest = V8;
#else
using Widest = V4;
#endif

template <class Op>
void ElementWise(const float* input, float* output, size_t count, Op op) {
  size_t i = 0;
  for (; i + 4 * Widest::kQuads <= count; i += 4 * Widest::kQuads)
    Widest::Store(output + i, op(Widest{}, Widest::Load(input + i)));
  for (; i + 4 <= count; i += 4) V4::Store(output + i, op(V4{}, V4::Load(input + i)));
}

}  // namespace

void exp_to_float_run(const float* input, float* output, size_t count) {
  ElementWise(input, output, count, [](auto v, auto x) { return ExpToFloat<decltype(v)>(x); });
}

void sigmoid_run(const float* input, float* output, size_t count) {
  ElementWise(input, output, count, [](auto v, auto x) { return Sigmoid<decltype(v)>(x); });
}

void silu_run(const float* input, float* output, size_t count) {
  ElementWise(input, output, count, [](auto v, auto x) { return Silu<decltype(v)>(x); });
}

}  // namespace ORIENT_ISA_NS

extern const orient_isa_kernels ORIENT_ISA_TABLE = {
    &ORIENT_ISA_NS::conv3x3_run,      &ORIENT_ISA_NS::pw_expand_run, &ORIENT_ISA_NS::pw_project_run,
    &ORIENT_ISA_NS::dwconv3x3_run,    &ORIENT_ISA_NS::avgpool_run,   &ORIENT_ISA_NS::se_fold_silu_run,
    &ORIENT_ISA_NS::se_fold_gate_run, &ORIENT_ISA_NS::dense_run,     &ORIENT_ISA_NS::fc_run,
    &ORIENT_ISA_NS::exp_to_float_run, &ORIENT_ISA_NS::sigmoid_run,   &ORIENT_ISA_NS::silu_run,
};
