// Every projection on every instruction-set path at the positions the schedule passes, against the reference 1x1
// convolution: store weights (stages 2 and 3) or the folded arena copy (stages 4 to 6), with and without the
// residual.
#include "orientation/pw_project.h"

#include <gtest/gtest.h>

#include "tests/orientation/kernel_harness.h"

namespace {

using namespace OrientTest;

class PwProjectMembers : public ::testing::TestWithParam<PathCase> {};

TEST_P(PwProjectMembers, MatchTheReferenceAndWriteOnlyTheirOutputAndTemporaries) {
  const orient_pw_project_member& m = orient_pw_project_members[GetParam().member];
  ORIENT_USE_PATH(GetParam().isa);
  const orient_step& step = StepOf(m.name);
  const size_t pixels = size_t(m.size) * m.size;
  const uint32_t x = step.args[0];
  // Members that read weights straight from the store take no folded arena input. The others find
  // it at args[1].
  const uint32_t folded = m.from_store() ? orient_no_offset : step.args[1];
  // The residual, when present, is the second-to-last argument and the output is always the last.
  // This holds whether or not a folded argument comes first.
  const uint32_t residual = m.residual ? step.args[step.arg_count - 2] : orient_no_offset;
  const uint32_t y = step.args[step.arg_count - 1];
  std::vector<Input> inputs = {{x, pixels * m.in_channels, -2.0f, 2.0f}};
  // Folded weights get a small range (-0.1..0.1) and are in_channels x out_channels floats.
  if (folded != orient_no_offset) inputs.push_back({folded, size_t(m.in_channels) * m.out_channels, -0.1f, 0.1f});
  if (residual != orient_no_offset) inputs.push_back({residual, pixels * m.out_channels, -2.0f, 2.0f});
  CheckKernel(
      m.name, inputs,
      [&](Arena& a) {
        const float* in = a.at(x);
        float* out = a.at(y);
        // The first non-null entry point is used, and folded_res is the fallback for members with
        // none of the other three.
        if (m.store != nullptr) return m.store(in, out, LiveStore(), a.base());
        if (m.store_res != nullptr) return m.store_res(in, a.at(residual), out, LiveStore(), a.base());
        if (m.folded != nullptr) return m.folded(in, a.at(folded), out, LiveStore(), a.base());
        return m.folded_res(in, a.at(folded), a.at(residual), out, LiveStore(), a.base());
      },
      y, pixels * m.out_channels,
      [&](Arena& a) {
        const auto layer = OrientReference::ReadLayer(LiveStore(), m.layer, m.out_channels, m.in_channels, 1);
        std::vector<float> weights = OrientReference::Matrix<float>(layer);
        // For example, with 64 inputs, output 5 and input 2 are read from f[(1 * 64 + 2) * 4 + 1]
        // = f[265].
        if (folded != orient_no_offset) {  // grouped [Cout/4][Cin][4] to plain [Cout][Cin]
          const float* f = a.at(folded);
          for (int o = 0; o < m.out_channels; ++o) {
            for (int i = 0; i < m.in_channels; ++i) {
              weights[size_t(o) * m.in_channels + i] = f[(size_t(o / 4) * m.in_channels + i) * 4 + o % 4];
            }
          }
        }
        const auto in = FromBlocked(a.at(x), m.in_channels, m.size, m.size);
        OrientReference::Tensor<float> r;
        // r is filled only when there is a residual, and it is passed by pointer only then.
        if (residual != orient_no_offset) r = FromBlocked(a.at(residual), m.out_channels, m.size, m.size);
        // The flag is false, as in the reference network's projections.
        return ToBlockedVector(OrientReference::Pointwise(in, weights, m.out_channels, layer.bias, false,
                                                          residual != orient_no_offset ? &r : nullptr));
      },
      {{y, pixels * m.out_channels * 4},
       {m.accumulators, m.size == 96   ? 1536u
                        : m.size == 48 ? 768u
                                       : 384u}});
}

// Labels members by input channels, output channels and residual flag (0 or 1).
INSTANTIATE_TEST_SUITE_P(Members, PwProjectMembers,
                         ::testing::ValuesIn(AllPaths(std::size(orient_pw_project_members),
                                                      [](size_t i) {
                                                        const auto& m = orient_pw_project_members[i];
                                                        return std::to_string(m.in_channels) + "/" +
                                                               std::to_string(m.out_channels) + "/" +
                                                               std::to_string(m.residual);
                                                      })),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           return CaseName(orient_pw_project_members[info.param.member].name, info.param.isa);
                         });

}  // namespace
