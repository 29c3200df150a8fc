// The pointwise expansions and the head convolution. Compiled once per instruction-set path; the baseline pass also
// defines the named kernels, which run the member's row on the active path.
#include "orientation/kernels/pw_expand.h"

#include "orientation/kernels/gemm.h"
#include "orientation/kernels/isa_pass.h"

namespace ORIENT_ISA_NS {

int pw_expand_run(const orient_pw_expand_member& m, const float* input, float* output, const float* weights) {
  const ptrdiff_t plane = ptrdiff_t(m.size) * m.size * 4;
  GemmLayer g{};
  g.input = input;
  g.inputQuad = plane;
  g.inputQuads = m.in_channels / 4;
  g.weights = weights + m.weights;
  g.weightQuad = ptrdiff_t(m.in_channels) * 4;
  g.bias = weights + m.bias;
  g.output = output;
  g.outputQuad = plane;
  g.outputQuads = m.out_channels / 4;
  g.rows = 1;  // no border: the H x W pixels of a quad are one contiguous run
  g.columns = m.size * m.size;
  DispatchGemm<4, 1, 1, Epilogue::Silu>(g);
  return 0;
}

}  // namespace ORIENT_ISA_NS

#if ORIENT_ISA_BASELINE
namespace {
consteval bool MembersMatchTheLayout() {
  for (const orient_pw_expand_member& m : orient_pw_expand_members) {
    if (!orient_layer_has_shape(m.layer, m.out_channels, m.in_channels, 1)) return false;
  }
  return true;
}
static_assert(MembersMatchTheLayout());
}  // namespace

#define ORIENT_PW_EXPAND_DEFINE(name, ...)                                                           \
  int name(const float* input, float* output, const float* weights, float*) {                        \
    constexpr size_t kRow = orient_member_index(orient_pw_expand_members, #name);                    \
    return orient_active_kernels->pw_expand(orient_pw_expand_members[kRow], input, output, weights); \
  }
ORIENT_PW_EXPAND_MEMBERS(ORIENT_PW_EXPAND_DEFINE)
#endif
