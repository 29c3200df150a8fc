// The classifier layer. Compiled once per instruction-set path; the baseline pass also defines the named kernel.
#include "orientation/kernels/fc.h"

#include "orientation/kernels/isa_pass.h"

namespace ORIENT_ISA_NS {

// The four logits' sums side by side in one register: feature i's four weights are adjacent in the store.
void fc_run(const float* x, const float* w, const float* bias, float* logits, int32_t features) {
  __m128 acc = V4::Zero();
  for (int32_t i = 0; i < features; ++i) acc = V4::Add(V4::Mul(V4::Load(w + 4 * i), V4::Broadcast(x + i)), acc);
  V4::Store(logits, V4::Add(acc, V4::Load(bias)));
}

}  // namespace ORIENT_ISA_NS

#if ORIENT_ISA_BASELINE
static_assert(orient_layer_has_shape(orient_fc_members[0].layer, 4, orient_fc_members[0].features, 1));

#define ORIENT_FC_DEFINE(name, ...)                                                                                \
  int name(const float* input, float* logits, const float* weights, float*) {                                      \
    constexpr orient_fc_member kMember = orient_fc_members[orient_member_index(orient_fc_members, #name)];         \
    orient_active_kernels->fc(input, weights + kMember.weights, weights + kMember.bias, logits, kMember.features); \
    return 0;                                                                                                      \
  }
ORIENT_FC_MEMBERS(ORIENT_FC_DEFINE)
#endif
