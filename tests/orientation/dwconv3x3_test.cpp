// Every depthwise member on every instruction-set path at its real positions, where the schedule passes the same
// or an overlapping region as input and output: the result must equal the reference's, which reads a separate
// input, and the live block input must stay untouched.
#include "orientation/kernels/dwconv3x3.h"

#include <gtest/gtest.h>

#include "tests/orientation/kernel_harness.h"

namespace {

using namespace OrientTest;

class DwConv3x3Members : public ::testing::TestWithParam<PathCase> {};

TEST_P(DwConv3x3Members, InPlaceCallsMatchTheReferenceAndWriteOnlyTheirOutputAndTemporaries) {
  const orient_dwconv3x3_member& m = orient_dwconv3x3_members[GetParam().member];
  ORIENT_USE_PATH(GetParam().isa);
  const orient_step& step = StepOf(m.name);
  const int out = m.out_size();
  const size_t outFloats = size_t(m.channels) * out * out;
  std::vector<Input> inputs = {{step.args[0], size_t(m.channels) * m.in_size * m.in_size, -3.0f, 3.0f}};
  if (m.live != orient_no_offset) inputs.push_back({m.live, 1024, -1.0f, 1.0f});  // must survive the call
  CheckKernel(
      m.name, inputs, [&](Arena& a) { return m.kernel(a.at(step.args[0]), a.at(step.args[1]), LiveStore(), a.base()); },
      step.args[1], outFloats,
      [&](Arena& a) {
        const auto in = FromBlocked(a.at(step.args[0]), m.channels, m.in_size, m.in_size);
        const auto layer = OrientReference::ReadLayer(LiveStore(), m.layer, m.channels, 1, 3);
        return ToBlockedVector(OrientReference::Depthwise(in, layer, m.stride));
      },
      {{step.args[1], outFloats * 4}, {0, m.padded_bytes()}, {m.accumulator, m.accumulator_bytes()}});
}

INSTANTIATE_TEST_SUITE_P(Members, DwConv3x3Members,
                         ::testing::ValuesIn(AllPaths(std::size(orient_dwconv3x3_members),
                                                      [](size_t i) {
                                                        const auto& m = orient_dwconv3x3_members[i];
                                                        return std::to_string(m.channels) + "/" +
                                                               std::to_string(m.stride);
                                                      })),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           return CaseName(orient_dwconv3x3_members[info.param.member].name, info.param.isa);
                         });

}  // namespace
