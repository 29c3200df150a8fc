// The squeeze-excite dense layers and the flatten copy. Compiled once per instruction-set path; the baseline pass
// also defines the named kernels, which run the member's row on the active path.
#include "orientation/squeeze_excite.h"

#include <cstring>

#include "orientation/kernels/isa_pass.h"

namespace ORIENT_ISA_NS {
namespace {

// One input vector against many output quads: each register holds V::kQuads output quads and sums its products in
// input order; kGroups registers run side by side so that their addition chains overlap.
template <class V, int kGroups>
int32_t DenseGroups(const float* x, const float* w, const float* bias, float* out, int32_t inputs, int32_t quads,
                    int32_t q0, bool sigmoid) {
  using T = typename V::T;
  constexpr int32_t kStep = kGroups * V::kQuads;
  // Weights are blocked per output quad as [inputs][4]: the 512-input reduce layers give 2,048
  // floats per quad.
  const ptrdiff_t weightQuad = ptrdiff_t(inputs) * 4;
  // Runs only while a whole step of kStep quads fits; the quads left over are returned for a
  // narrower call.
  for (; q0 + kStep <= quads; q0 += kStep) {
    T acc[kGroups];
#pragma GCC unroll 8
    for (int g = 0; g < kGroups; ++g) acc[g] = V::Zero();
    const float* wq = w + q0 * weightQuad;
    // Each accumulator takes its products in input order 0, 1, 2, ..., which fixes the rounding
    // the header requires.
    for (int32_t i = 0; i < inputs; ++i) {
      const T xi = V::Broadcast(x + i);
#pragma GCC unroll 8
      for (int g = 0; g < kGroups; ++g) {
        // Loads the four weights of input i for each of V::kQuads consecutive output quads, whose
        // blocks lie weightQuad floats apart.
        acc[g] = V::Add(acc[g], V::Mul(V::LoadQuads(wq + g * V::kQuads * weightQuad + 4 * i, weightQuad), xi));
      }
    }
#pragma GCC unroll 8
    for (int g = 0; g < kGroups; ++g) {
      const int32_t channel = 4 * (q0 + g * V::kQuads);
      // The bias joins only after the full sum, as the header's order requires.
      const T v = V::Add(acc[g], V::Load(bias + channel));
      // Only the expand layers pass sigmoid, turning the sum into the channel gate.
      V::Store(out + channel, sigmoid ? Sigmoid<V>(v) : v);
    }
  }
  // First quad not yet written, where the next call starts.
  return q0;
}

}  // namespace

// Walks from the widest vectors and four groups down to single V4 groups, each call resuming at
// the quad the last returned, so no quad is written twice; with a four-group step of four quads, a
// 40-output layer's 10 quads run 0 to 7, then 8 and 9 singly.
void dense_run(const float* x, const float* w, const float* bias, float* out, int32_t inputs, int32_t outputs,
               bool sigmoid) {
  // Truncates; every member's output count (16 to 1536) is a multiple of four.
  const int32_t quads = outputs / 4;
  int32_t q = 0;
#if ORIENT_HAS_512
  q = DenseGroups<V16, 4>(x, w, bias, out, inputs, quads, q, sigmoid);
  q = DenseGroups<V16, 1>(x, w, bias, out, inputs, quads, q, sigmoid);
#endif
#if ORIENT_HAS_256
  q = DenseGroups<V8, 4>(x, w, bias, out, inputs, quads, q, sigmoid);
  q = DenseGroups<V8, 1>(x, w, bias, out, inputs, quads, q, sigmoid);
#endif
  q = DenseGroups<V4, 4>(x, w, bias, out, inputs, quads, q, sigmoid);
  DenseGroups<V4, 1>(x, w, bias, out, inputs, quads, q, sigmoid);
}

}  // namespace ORIENT_ISA_NS

#if ORIENT_ISA_BASELINE
namespace {
// Compile-time check of each row against the weight layout: reduce stores squeezed x expanded,
// expand stores expanded x squeezed.
consteval bool MembersMatchTheLayout() {
  for (const orient_se_reduce_member& m : orient_se_reduce_members) {
    if (!orient_layer_has_shape(m.layer, m.squeezed, m.expanded, 1)) return false;
  }
  for (const orient_se_expand_member& m : orient_se_expand_members) {
    if (!orient_layer_has_shape(m.layer, m.expanded, m.squeezed, 1)) return false;
  }
  return true;
}
static_assert(MembersMatchTheLayout());
}  // namespace

// Reads both weights and bias from the store and leaves h without activation; the SiLU reaches the
// expand layer only through its folded weights.
#define ORIENT_SE_REDUCE_DEFINE(name, ...)                                                                       \
  int name(const float* pooled, float* h, const float* weights, float*) {                                        \
    constexpr orient_se_reduce_member kMember =                                                                  \
        orient_se_reduce_members[orient_member_index(orient_se_reduce_members, #name)];                          \
    orient_active_kernels->dense(pooled, weights + kMember.weights, weights + kMember.bias, h, kMember.expanded, \
                                 kMember.squeezed, false);                                                       \
    return 0;                                                                                                    \
  }
ORIENT_SE_REDUCE_MEMBERS(ORIENT_SE_REDUCE_DEFINE)

#define ORIENT_SE_EXPAND_DEFINE(name, ...)                                                                           \
  int name(const float* h, const float* folded, float* gate, const float* weights, float*) {                         \
    constexpr orient_se_expand_member kMember =                                                                      \
        orient_se_expand_members[orient_member_index(orient_se_expand_members, #name)];                              \
    orient_active_kernels->dense(h, folded, weights + kMember.bias, gate, kMember.squeezed, kMember.expanded, true); \
    return 0;                                                                                                        \
  }
ORIENT_SE_EXPAND_MEMBERS(ORIENT_SE_EXPAND_DEFINE)

int flatten_1280(const float* source, float* destination, const float*, float*) {
  std::memcpy(destination, source, 1280 * sizeof(float));  // the two regions are adjacent, never overlapping
  return 0;
}
#endif
