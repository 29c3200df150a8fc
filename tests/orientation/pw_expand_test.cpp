// Every pointwise expansion and the head on every instruction-set path, at their real arena and store positions,
// against the reference 1x1 convolution.
#include "orientation/kernels/pw_expand.h"

#include <gtest/gtest.h>

#include "tests/orientation/kernel_harness.h"

namespace {

using namespace OrientTest;

class PwExpandMembers : public ::testing::TestWithParam<PathCase> {};

TEST_P(PwExpandMembers, MatchTheReferenceAndWriteOnlyTheirOutputAndTemporaries) {
  // The member comes from the kernel's table, and the case's isa selects the path before the
  // kernel runs.
  const orient_pw_expand_member& m = orient_pw_expand_members[GetParam().member];
  ORIENT_USE_PATH(GetParam().isa);
  // The schedule step supplies the arena offsets: args[0] is read as input, args[1] as output.
  const orient_step& step = StepOf(m.name);
  const size_t pixels = size_t(m.size) * m.size;
  // Inputs are filled uniformly in -2..2. The last list names the only regions the kernel may
  // write: its output (4 bytes per float) and its accumulator.
  CheckKernel(
      m.name, {{step.args[0], pixels * m.in_channels, -2.0f, 2.0f}},
      [&](Arena& a) { return m.kernel(a.at(step.args[0]), a.at(step.args[1]), LiveStore(), a.base()); }, step.args[1],
      pixels * m.out_channels,
      [&](Arena& a) {
        // The blocked arena layout is converted to a plain tensor for the reference, and the
        // result is converted back so it compares element by element.
        const auto in = FromBlocked(a.at(step.args[0]), m.in_channels, m.size, m.size);
        const auto layer = OrientReference::ReadLayer(LiveStore(), m.layer, m.out_channels, m.in_channels, 1);
        // The flag is true, as in the reference network's expand and head layers.
        return ToBlockedVector(OrientReference::Pointwise(in, OrientReference::Matrix<float>(layer), m.out_channels,
                                                          layer.bias, true, nullptr));
      },
      {{step.args[1], pixels * m.out_channels * 4}, {m.accumulator, m.accumulator_bytes()}});
}

// AllPaths gives one case for each member on each path. The lambda labels a member by its input
// channels, output channels and size.
INSTANTIATE_TEST_SUITE_P(Members, PwExpandMembers,
                         ::testing::ValuesIn(AllPaths(std::size(orient_pw_expand_members),
                                                      [](size_t i) {
                                                        const auto& m = orient_pw_expand_members[i];
                                                        return std::to_string(m.in_channels) + "/" +
                                                               std::to_string(m.out_channels) + "/" +
                                                               std::to_string(m.size);
                                                      })),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           // Test names join the member's name with its path.
                           return CaseName(orient_pw_expand_members[info.param.member].name, info.param.isa);
                         });

}  // namespace
