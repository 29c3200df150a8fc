// The stem and the dense 3x3 convolutions. Compiled once per instruction-set path; the baseline pass also defines
// the named kernels, which run the member's row on the active path.
#include "orientation/kernels/conv3x3.h"

#include "orientation/kernels/gemm.h"
#include "orientation/kernels/isa_pass.h"
#include "orientation/kernels/padding.h"

namespace ORIENT_ISA_NS {

int conv3x3_run(const orient_conv3x3_member& m, const float* input, float* output, const float* weights,
                float* scratch) {
  float* padded = scratch + m.padded / 4;
  const int32_t outSize = m.in_size / m.stride;
  GemmLayer g{};
  g.input = padded;
  g.weights = weights + m.weights;
  g.bias = weights + m.bias;
  g.output = output;
  g.outputQuad = ptrdiff_t(outSize) * outSize * 4;
  g.outputQuads = m.out_channels / 4;
  g.rows = outSize;
  g.columns = outSize;
  if (m.in_channels == 3) {
    // The stem: interleaved input, weights [out quad][ky][kx][channel][lane], the three channels as the lanes of
    // a single input step group.
    PadInterleaved(input, padded, m.in_size);
    g.inputRow = ptrdiff_t(m.in_size + 1) * 3;
    g.inputQuads = 1;
    g.weightQuad = 9 * 3 * 4;
    DispatchGemm<3, 3, 2, Epilogue::Silu>(g);
    return 0;
  }
  const int32_t paddedSize = m.stride == 1 ? m.in_size + 2 : m.in_size + 1;
  PadQuads(input, padded, m.in_channels / 4, m.in_size, paddedSize);
  g.inputQuad = ptrdiff_t(paddedSize) * paddedSize * 4;
  g.inputRow = ptrdiff_t(paddedSize) * 4;
  g.inputQuads = m.in_channels / 4;
  g.weightQuad = ptrdiff_t(m.in_channels / 4) * 9 * 16;
  if (m.residual) {
    g.residual = input;  // read again element by element; input and output are disjoint
    DispatchGemm<4, 3, 1, Epilogue::SiluResidual>(g);
  } else if (m.stride == 1) {
    DispatchGemm<4, 3, 1, Epilogue::Silu>(g);
  } else {
    DispatchGemm<4, 3, 2, Epilogue::Silu>(g);
  }
  return 0;
}

}  // namespace ORIENT_ISA_NS

#if ORIENT_ISA_BASELINE
namespace {
consteval bool MembersMatchTheLayout() {
  for (const orient_conv3x3_member& m : orient_conv3x3_members) {
    if (!orient_layer_has_shape(m.layer, m.out_channels, m.in_channels, 3)) return false;
  }
  return true;
}
static_assert(MembersMatchTheLayout());
}  // namespace

#define ORIENT_CONV3X3_DEFINE(name, ...)                                                                  \
  int name(const float* input, float* output, const float* weights, float* scratch) {                     \
    constexpr size_t kRow = orient_member_index(orient_conv3x3_members, #name);                           \
    return orient_active_kernels->conv3x3(orient_conv3x3_members[kRow], input, output, weights, scratch); \
  }
ORIENT_CONV3X3_MEMBERS(ORIENT_CONV3X3_DEFINE)
#endif
