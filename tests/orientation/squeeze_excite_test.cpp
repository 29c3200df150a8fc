// Every squeeze-excite reduce and expand kernel on every instruction-set path at the positions the schedule
// passes, against the reference dense layers; the flatten copy; and the gate's exact values.
#include "orientation/squeeze_excite.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "orientation/kernels/isa_kernels.h"
#include "tests/orientation/kernel_harness.h"

namespace {

using namespace OrientTest;
using OrientReference::Tensor;

// Each parameter is one reduce member on one instruction-set path.
class SeReduceMembers : public ::testing::TestWithParam<PathCase> {};

TEST_P(SeReduceMembers, MatchTheReferenceAndWriteOnlyTheirOutput) {
  const orient_se_reduce_member& m = orient_se_reduce_members[GetParam().member];
  ORIENT_USE_PATH(GetParam().isa);
  // StepOf looks the kernel up by name in the schedule. Its args give the arena positions the
  // schedule passes: args[0] is the expanded input, args[1] the squeezed output.
  const orient_step& step = StepOf(m.name);
  // Inputs are between -1 and 1. The kernel may write only its m.squeezed output floats and 16
  // bytes at the member's accumulators.
  CheckKernel(
      m.name, {{step.args[0], size_t(m.expanded), -1.0f, 1.0f}},
      [&](Arena& a) { return m.kernel(a.at(step.args[0]), a.at(step.args[1]), LiveStore(), a.base()); }, step.args[1],
      size_t(m.squeezed),
      [&](Arena& a) {
        // The reduce layer maps m.expanded inputs to m.squeezed outputs and carries its own bias.
        const auto reduce = OrientReference::ReadLayer(LiveStore(), m.layer, m.squeezed, m.expanded, 1);
        // The reference is a plain dense layer over the same input vector. Only its data vector is
        // compared.
        return OrientReference::Dense(VectorTensor(a.at(step.args[0]), m.expanded), OrientReference::Matrix<float>(reduce),
                                      m.squeezed, reduce.bias)
            .data;
      },
      {{step.args[1], uint64_t(m.squeezed) * 4}, {m.accumulators, 16}});
}

INSTANTIATE_TEST_SUITE_P(Members, SeReduceMembers, ::testing::ValuesIn(AllPaths(std::size(orient_se_reduce_members))),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           return CaseName(orient_se_reduce_members[info.param.member].name, info.param.isa);
                         });

class SeExpandMembers : public ::testing::TestWithParam<PathCase> {};

TEST_P(SeExpandMembers, MatchTheReferenceAndWriteOnlyTheirOutput) {
  const orient_se_expand_member& m = orient_se_expand_members[GetParam().member];
  ORIENT_USE_PATH(GetParam().isa);
  const orient_step& step = StepOf(m.name);
  // The schedule passes three positions: the squeezed h vector, the folded weights, and the gate
  // output the kernel writes.
  const uint32_t h = step.args[0], folded = step.args[1], gate = step.args[2];
  CheckKernel(
      m.name, {{h, size_t(m.squeezed), -4.0f, 4.0f}, {folded, size_t(m.squeezed) * m.expanded, -0.5f, 0.5f}},
      [&](Arena& a) { return m.kernel(a.at(h), a.at(folded), a.at(gate), LiveStore(), a.base()); }, gate,
      size_t(m.expanded),
      [&](Arena& a) {
        Tensor<float> plain(m.expanded, m.squeezed, 1);  // the grouped [Cexp/4][Csq][4] copy, unpacked
        const float* f = a.at(folded);
        for (int o = 0; o < m.expanded; ++o) {
          // Output o, input i of the grouped copy sits at ((o / 4) * squeezed + i) * 4 + o % 4.
          // With 16 squeezed inputs, o = 5 and i = 2 give (16 + 2) * 4 + 1 = 73.
          for (int i = 0; i < m.squeezed; ++i) plain.at(o, i, 0) = f[(size_t(o / 4) * m.squeezed + i) * 4 + o % 4];
        }
        // The expand bias comes straight from the live store at m.bias, one value per expanded
        // output.
        const float* bias = LiveStore() + m.bias;
        // GateExact gives the reference gate from h, the unpacked folded weights and the bias.
        return OrientReference::GateExact(VectorTensor(a.at(h), m.squeezed), plain,
                                          std::vector<float>(bias, bias + m.expanded))
            .data;
      },
      {{gate, uint64_t(m.expanded) * 4}, {m.accumulators, 16}});
}

INSTANTIATE_TEST_SUITE_P(Members, SeExpandMembers, ::testing::ValuesIn(AllPaths(std::size(orient_se_expand_members))),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           return CaseName(orient_se_expand_members[info.param.member].name, info.param.isa);
                         });

TEST(Flatten, CopiesTheFeaturesAndNothingElse) {
  // The flatten step's args give its source and destination positions.
  const orient_step& step = StepOf("flatten_1280");
  CheckKernel(
      "flatten_1280", {{step.args[0], 1280, -5.0f, 5.0f}},
      [&](Arena& a) { return flatten_1280(a.at(step.args[0]), a.at(step.args[1]), LiveStore(), a.base()); },
      step.args[1], 1280, [&](Arena& a) { return std::vector<float>(a.at(step.args[0]), a.at(step.args[0]) + 1280); },
      {{step.args[1], 1280 * 4}});
}

// A zero sum with a zero bias gives a gate of exactly 0.5; a very negative sum 0, a large one 1; reduce weights of
// zero give h equal to the bias.
TEST(SqueezeExciteEdges, GateValuesAreExact) {
  // These h values sum to 2.5.
  const float h[4] = {1.0f, -2.0f, 3.0f, 0.5f};
  // The 4 inputs by 8 outputs are kept grouped, like the fold's layout: output o, input i sits at
  // ((o / 4) * 4 + i) * 4 + o % 4. Outputs 5 and 6 are therefore lanes 1 and 2 of group 1.
  std::vector<float> weights(4 * 8, 0.0f);
  // Output 5 gets -100 × 2.5 = -250.
  for (int i = 0; i < 4; ++i) weights[(1 * 4 + i) * 4 + 1] = -100.0f;                  // output 5: sum far below -88
  // Only input 2 (h = 3) has a weight, so output 6 sums to 3 × 30 = 90.
  for (int i = 0; i < 4; ++i) weights[(1 * 4 + i) * 4 + 2] = (i == 2) ? 30.0f : 0.0f;  // output 6: 90
  // Only output 7 has a bias, so it is the one output whose result is not its plain sum.
  const float bias[8] = {0, 0, 0, 0, 0, 0, 0, 0.25f};
  for (int32_t p = 0; p < orient_isa_count; ++p) {
    if (!orient_isa_supported(orient_isa(p))) continue;
    ORIENT_USE_PATH(orient_isa(p));
    float gate[8];
    // With the final flag true, the dense call gives gate values. Output 0 has only zero weights
    // and zero bias, so its sum is 0.
    orient_active_kernels->dense(h, weights.data(), bias, gate, 4, 8, true);
    EXPECT_EQ(gate[0], 0.5f);
    // The bits must be exactly +0.0, so a negative zero or a tiny subnormal would fail.
    EXPECT_EQ(std::bit_cast<uint32_t>(gate[5]), 0u);
    EXPECT_EQ(gate[6], 1.0f);
    float reduced[8];
    // With the flag false, the same weights give plain sums: output 0 stays 0, and output 7 is
    // just its bias of 0.25.
    orient_active_kernels->dense(h, weights.data(), bias, reduced, 4, 8, false);
    EXPECT_EQ(reduced[0], 0.0f);
    EXPECT_EQ(reduced[7], 0.25f);
  }
}

}  // namespace
