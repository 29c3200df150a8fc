// The pointwise projections. Compiled once per instruction-set path; the baseline pass also defines the named
// kernels, which run the member's row on the active path.
#include "orientation/pw_project.h"

#include "orientation/kernels/gemm.h"
#include "orientation/kernels/isa_pass.h"

namespace ORIENT_ISA_NS {

// Hands the member's projection to the shared GEMM driver and always returns 0; maps are kept in
// channel quads of size * size * 4 floats.
int pw_project_run(const orient_pw_project_member& m, const float* input, const float* folded, const float* residual,
                   float* output, const float* weights) {
  // At size 24 a quad holds 24 * 24 * 4 = 2,304 floats.
  const ptrdiff_t plane = ptrdiff_t(m.size) * m.size * 4;
  GemmLayer g{};
  g.input = input;
  g.inputQuad = plane;
  g.inputQuads = m.in_channels / 4;
  // Runtime rows carry orient_no_offset and read the folded copy; store rows ignore folded, which
  // their wrappers pass as null.
  g.weights = m.from_store() ? weights + m.weights : folded;
  // Weights are blocked per output quad as Cin x 4 floats: 512 inputs give 2,048 floats per output
  // quad.
  g.weightQuad = ptrdiff_t(m.in_channels) * 4;
  g.bias = weights + m.bias;
  g.residual = residual;
  g.output = output;
  g.outputQuad = plane;
  g.outputQuads = m.out_channels / 4;
  g.rows = 1;
  g.columns = m.size * m.size;
  // Residual rows add the block input after the bias; the other rows get a null residual from
  // their wrappers.
  if (m.residual) {
    DispatchGemm<4, 1, 1, Epilogue::BiasResidual>(g);
  } else {
    DispatchGemm<4, 1, 1, Epilogue::Bias>(g);
  }
  return 0;
}

}  // namespace ORIENT_ISA_NS

#if ORIENT_ISA_BASELINE
namespace {
// Checked at compile time: a row whose layer shape in the weight layout is not out x in x 1 stops
// the build.
consteval bool MembersMatchTheLayout() {
  for (const orient_pw_project_member& m : orient_pw_project_members) {
    if (!orient_layer_has_shape(m.layer, m.out_channels, m.in_channels, 1)) return false;
  }
  return true;
}
static_assert(MembersMatchTheLayout());

// Calls through the active kernel table, so each named kernel runs the instruction-set path chosen
// at run time.
template <size_t kRow>
int Project(const float* input, const float* folded, const float* residual, float* output, const float* weights) {
  return orient_active_kernels->pw_project(orient_pw_project_members[kRow], input, folded, residual, output, weights);
}
}  // namespace

#define ORIENT_PW_PROJECT_ROW_OF(name) orient_member_index(orient_pw_project_members, #name)
#define ORIENT_PW_PROJECT_DEFINE_store(name)                                                  \
  int name(const float* input, float* output, const float* weights, float*) {                 \
    return Project<ORIENT_PW_PROJECT_ROW_OF(name)>(input, nullptr, nullptr, output, weights); \
  }
#define ORIENT_PW_PROJECT_DEFINE_store_res(name)                                                     \
  int name(const float* input, const float* residual, float* output, const float* weights, float*) { \
    return Project<ORIENT_PW_PROJECT_ROW_OF(name)>(input, nullptr, residual, output, weights);       \
  }
#define ORIENT_PW_PROJECT_DEFINE_runtime(name)                                                     \
  int name(const float* input, const float* folded, float* output, const float* weights, float*) { \
    return Project<ORIENT_PW_PROJECT_ROW_OF(name)>(input, folded, nullptr, output, weights);       \
  }
#define ORIENT_PW_PROJECT_DEFINE_runtime_res(name)                                                              \
  int name(const float* input, const float* folded, const float* residual, float* output, const float* weights, \
           float*) {                                                                                            \
    return Project<ORIENT_PW_PROJECT_ROW_OF(name)>(input, folded, residual, output, weights);                   \
  }
// Picks the definer by variant, so each kernel gets its declared signature; the scratch argument
// goes unused.
#define ORIENT_PW_PROJECT_DEFINE(variant, name, ...) ORIENT_PW_PROJECT_DEFINE_##variant(name)
ORIENT_PW_PROJECT_MEMBERS(ORIENT_PW_PROJECT_DEFINE)
#endif
