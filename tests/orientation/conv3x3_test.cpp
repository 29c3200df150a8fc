// Every stem and dense 3x3 member on every instruction-set path, at its real arena and store positions, against
// the reference convolution.
#include "orientation/kernels/conv3x3.h"

#include <gtest/gtest.h>

#include "tests/orientation/kernel_harness.h"

namespace {

using namespace OrientTest;
using OrientReference::Tensor;

// Each parameter pairs an index into orient_conv3x3_members with an instruction-set path, and both
// are read back through GetParam().
class Conv3x3Members : public ::testing::TestWithParam<PathCase> {};

TEST_P(Conv3x3Members, MatchTheReferenceAndWriteOnlyTheirOutputAndTemporaries) {
  const orient_conv3x3_member& m = orient_conv3x3_members[GetParam().member];
  ORIENT_USE_PATH(GetParam().isa);
  const orient_step& step = StepOf(m.name);
  // Example: a stride-2 member with in_size 384 writes a 192x192 output; the integer division
  // assumes in_size is a multiple of the stride.
  const int outSize = m.in_size / m.stride;
  const size_t inFloats = size_t(m.in_channels) * m.in_size * m.in_size;
  const size_t outFloats = size_t(m.out_channels) * outSize * outSize;
  // Three input channels marks the stem, whose input is interleaved per pixel and not in the
  // channel-quad layout, which changes both the padded size and how the reference input is
  // rebuilt.
  const bool stem = m.in_channels == 3;
  // Stride 1 pads one pixel on each side (+2), stride 2 only one extra row and column (+1); for
  // example, 384 at stride 2 gives 385.
  const int padded = m.stride == 1 ? m.in_size + 2 : m.in_size + 1;
  const uint64_t paddedBytes = stem ? uint64_t(padded) * padded * 3 * 4 : uint64_t(m.in_channels) * padded * padded * 4;
  // The input is filled in [-2, 2); the kernel may write only its output, its padded copy, a row
  // buffer of 16 bytes per output column and a 384-byte tile.
  CheckKernel(
      m.name, {{step.args[0], inFloats, -2.0f, 2.0f}},
      [&](Arena& a) { return m.kernel(a.at(step.args[0]), a.at(step.args[1]), LiveStore(), a.base()); }, step.args[1],
      outFloats,
      [&](Arena& a) {
        Tensor<float> in(m.in_channels, m.in_size, m.in_size);
        const float* source = a.at(step.args[0]);
        if (stem) {  // interleaved [y][x][channel]
          for (int c = 0; c < 3; ++c) {
            // Element p of plane c comes from interleaved position p*3+c.
            for (int p = 0; p < m.in_size * m.in_size; ++p) in.plane(c)[p] = source[p * 3 + c];
          }
        } else {
          in = FromBlocked(source, m.in_channels, m.in_size, m.in_size);
        }
        const auto layer = OrientReference::ReadLayer(LiveStore(), m.layer, m.out_channels, m.in_channels, 3);
        return ToBlockedVector(OrientReference::Conv3x3(in, layer, m.stride, m.residual));
      },
      {{step.args[1], outFloats * 4}, {m.padded, paddedBytes}, {m.row_buffer, uint64_t(outSize) * 16}, {m.tile, 384}});
}

INSTANTIATE_TEST_SUITE_P(Members, Conv3x3Members,
                         ::testing::ValuesIn(AllPaths(std::size(orient_conv3x3_members),
                                                      [](size_t i) {
                                                        // Members with the same channels/stride/residual key
                                                        // count as one shape, so sanitizer builds test only
                                                        // the first of them.
                                                        const auto& m = orient_conv3x3_members[i];
                                                        return std::to_string(m.in_channels) + "/" +
                                                               std::to_string(m.stride) + "/" +
                                                               std::to_string(m.residual);
                                                      })),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           return CaseName(orient_conv3x3_members[info.param.member].name, info.param.isa);
                         });

}  // namespace
