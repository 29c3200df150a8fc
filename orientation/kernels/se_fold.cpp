// The squeeze-excite weight folds. Compiled once per instruction-set path; the baseline pass also defines the named
// kernels, which run the member's row on the active path.
//
// Both folds read a 4 x 4 block of the plain source (four output rows, four inputs), transpose it so that each
// input's four output lanes are adjacent, scale and store it: the destination's 16-float block t holds element
// (4 oq + k, 4 iq + j) at 16 t + 4 j + k. The SiLU fold's factor sigmoid(h_i) is the same float for every output
// row, so it is evaluated once per input channel instead of once per element; the products are the same.
#include "orientation/kernels/se_fold.h"

#include "orientation/kernels/isa_pass.h"

namespace ORIENT_ISA_NS {
namespace {

ORIENT_INLINE void Transpose(__m128& r0, __m128& r1, __m128& r2, __m128& r3) { _MM_TRANSPOSE4_PS(r0, r1, r2, r3); }

template <int J>
ORIENT_INLINE __m128 Splat(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(J, J, J, J));
}

}  // namespace

void se_fold_silu_run(const float* h, float* destination, const float* source, int32_t squeezed, int32_t expanded) {
  const int32_t inQuads = squeezed / 4;
  for (int32_t iq = 0; iq < inQuads; ++iq) {
    const __m128 s = Sigmoid<V4>(V4::Load(h + 4 * iq));
    const __m128 s0 = Splat<0>(s), s1 = Splat<1>(s), s2 = Splat<2>(s), s3 = Splat<3>(s);
    for (int32_t oq = 0; oq < expanded / 4; ++oq) {
      const float* src = source + ptrdiff_t(4 * oq) * squeezed + 4 * iq;
      __m128 r0 = V4::Load(src), r1 = V4::Load(src + squeezed), r2 = V4::Load(src + 2 * squeezed),
             r3 = V4::Load(src + 3 * squeezed);
      Transpose(r0, r1, r2, r3);
      float* dst = destination + (ptrdiff_t(oq) * inQuads + iq) * 16;
      V4::Store(dst, V4::Mul(s0, r0));  // sigmoid(h_i) x E[o][i]
      V4::Store(dst + 4, V4::Mul(s1, r1));
      V4::Store(dst + 8, V4::Mul(s2, r2));
      V4::Store(dst + 12, V4::Mul(s3, r3));
    }
  }
}

void se_fold_gate_run(const float* gate, float* destination, const float* source, int32_t expanded, int32_t outputs) {
  const int32_t inQuads = expanded / 4;
  for (int32_t oq = 0; oq < outputs / 4; ++oq) {
    const float* rows = source + ptrdiff_t(4 * oq) * expanded;
    float* dst = destination + ptrdiff_t(oq) * inQuads * 16;
    for (int32_t cq = 0; cq < inQuads; ++cq) {
      const float* src = rows + 4 * cq;
      __m128 r0 = V4::Load(src), r1 = V4::Load(src + expanded), r2 = V4::Load(src + 2 * expanded),
             r3 = V4::Load(src + 3 * expanded);
      Transpose(r0, r1, r2, r3);
      const __m128 g = V4::Load(gate + 4 * cq);
      V4::Store(dst + cq * 16, V4::Mul(r0, Splat<0>(g)));  // P[o][c] x gate[c]
      V4::Store(dst + cq * 16 + 4, V4::Mul(r1, Splat<1>(g)));
      V4::Store(dst + cq * 16 + 8, V4::Mul(r2, Splat<2>(g)));
      V4::Store(dst + cq * 16 + 12, V4::Mul(r3, Splat<3>(g)));
    }
  }
}

}  // namespace ORIENT_ISA_NS

#if ORIENT_ISA_BASELINE
namespace {
consteval bool MembersMatchTheLayout() {
  for (const orient_se_fold_silu_member& m : orient_se_fold_silu_members) {
    if (!orient_layer_has_shape(m.layer, m.expanded, m.squeezed, 1)) return false;
    if (m.destination_bytes != uint32_t(m.expanded * m.squeezed * 4)) return false;
  }
  for (const orient_se_fold_gate_member& m : orient_se_fold_gate_members) {
    if (!orient_layer_has_shape(m.layer, m.outputs, m.expanded, 1)) return false;
    if (m.destination_bytes != uint32_t(m.outputs * m.expanded * 4)) return false;
  }
  return true;
}
static_assert(MembersMatchTheLayout());
}  // namespace

#define ORIENT_SE_FOLD_SILU_DEFINE(name, ...)                                                        \
  int name(const float* h, float* destination, const float* weights, float*) {                       \
    constexpr size_t kRow = orient_member_index(orient_se_fold_silu_members, #name);                 \
    const orient_se_fold_silu_member& m = orient_se_fold_silu_members[kRow];                         \
    orient_active_kernels->se_fold_silu(h, destination, weights + m.source, m.squeezed, m.expanded); \
    return 0;                                                                                        \
  }
ORIENT_SE_FOLD_SILU_MEMBERS(ORIENT_SE_FOLD_SILU_DEFINE)

#define ORIENT_SE_FOLD_GATE_DEFINE(name, ...)                                                          \
  int name(const float* gate, float* destination, const float* weights, float*) {                      \
    constexpr size_t kRow = orient_member_index(orient_se_fold_gate_members, #name);                   \
    const orient_se_fold_gate_member& m = orient_se_fold_gate_members[kRow];                           \
    orient_active_kernels->se_fold_gate(gate, destination, weights + m.source, m.expanded, m.outputs); \
    return 0;                                                                                          \
  }
ORIENT_SE_FOLD_GATE_MEMBERS(ORIENT_SE_FOLD_GATE_DEFINE)
#endif
