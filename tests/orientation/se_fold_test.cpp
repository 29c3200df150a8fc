// Every squeeze-excite fold on every instruction-set path at its real positions, against the reference folds in
// the projection kernels' grouped layout; and the factors' exact edge values.
#include "orientation/kernels/se_fold.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "orientation/kernels/isa_kernels.h"
#include "tests/orientation/kernel_harness.h"

namespace {

using namespace OrientTest;
using OrientReference::Tensor;

// Each parameter pairs an index into orient_se_fold_silu_members with one instruction-set path, so
// every member runs once on every path that AllPaths yields.
class SeFoldSiluMembers : public ::testing::TestWithParam<PathCase> {};

TEST_P(SeFoldSiluMembers, MatchTheReferenceAndWriteOnlyTheirDestination) {
  const orient_se_fold_silu_member& m = orient_se_fold_silu_members[GetParam().member];
  // The rest of the test, including the kernel call inside CheckKernel, runs on the case's
  // instruction-set path.
  ORIENT_USE_PATH(GetParam().isa);
  // The only input is the member's h vector of m.squeezed floats, between -8 and 8. The kernel's
  // output is read back as destination_bytes / 4 floats. The last argument lists the one byte
  // range the kernel may write: its destination.
  CheckKernel(
      m.name, {{m.h, size_t(m.squeezed), -8.0f, 8.0f}},
      [&](Arena& a) { return m.kernel(a.at(m.h), a.at(m.destination), LiveStore(), a.base()); }, m.destination,
      size_t(m.destination_bytes / 4),
      [&](Arena& a) {
        // The expand layer is read from the live store at the member's layer position, with
        // m.expanded outputs and m.squeezed inputs, which are the weights the fold scales.
        const auto expand = OrientReference::ReadLayer(LiveStore(), m.layer, m.expanded, m.squeezed, 1);
        // The reference fold comes out in plain layout, and ToBlockedVector turns it into the
        // grouped layout the kernel writes so the two can be compared element by element.
        return ToBlockedVector(OrientReference::FoldSilu(VectorTensor(a.at(m.h), m.squeezed), expand));
      },
      {{m.destination, m.destination_bytes}});
}

// AllPaths(n) builds the member-by-path cases, and the test name joins the member's name with the
// path's.
INSTANTIATE_TEST_SUITE_P(Members, SeFoldSiluMembers,
                         ::testing::ValuesIn(AllPaths(std::size(orient_se_fold_silu_members))),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           return CaseName(orient_se_fold_silu_members[info.param.member].name, info.param.isa);
                         });

class SeFoldGateMembers : public ::testing::TestWithParam<PathCase> {};

TEST_P(SeFoldGateMembers, MatchTheReferenceAndWriteOnlyTheirDestination) {
  const orient_se_fold_gate_member& m = orient_se_fold_gate_members[GetParam().member];
  ORIENT_USE_PATH(GetParam().isa);
  CheckKernel(
      m.name, {{m.gate, size_t(m.expanded), 0.0f, 1.0f}},
      [&](Arena& a) { return m.kernel(a.at(m.gate), a.at(m.destination), LiveStore(), a.base()); }, m.destination,
      size_t(m.destination_bytes / 4),
      [&](Arena& a) {
        // The projection layer has m.outputs rows over m.expanded inputs, and the gate scales
        // those inputs' columns.
        const auto project = OrientReference::ReadLayer(LiveStore(), m.layer, m.outputs, m.expanded, 1);
        return ToBlockedVector(OrientReference::FoldGate(project, VectorTensor(a.at(m.gate), m.expanded)));
      },
      {{m.destination, m.destination_bytes}});
}

INSTANTIATE_TEST_SUITE_P(Members, SeFoldGateMembers,
                         ::testing::ValuesIn(AllPaths(std::size(orient_se_fold_gate_members))),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           return CaseName(orient_se_fold_gate_members[info.param.member].name, info.param.isa);
                         });

// h = 0 halves the column exactly, h = 20 keeps it bit for bit (the factor is exactly 1), h = -100 zeroes it
// keeping each weight's sign; a gate of 1 keeps a column, 0 zeroes it.
TEST(SeFoldEdges, FactorsAreExact) {
  // One h value per input column: column 3's value of 3 is folded but never checked.
  const float h[4] = {0.0f, 20.0f, -100.0f, 3.0f};
  // The source holds 8 outputs by 4 inputs, row by row, so the weight of output o and input i sits
  // at source[o * 4 + i].
  std::vector<float> source(8 * 4);
  // Magnitudes 0.25, 1.25, 2.25, … alternate in sign, so no weight is zero and the sign of a
  // zeroed result can be seen: source[1] is -1.25, source[2] is 2.25.
  for (size_t i = 0; i < source.size(); ++i) source[i] = (i % 2 ? -1.0f : 1.0f) * (0.25f + float(i));
  // Paths that this machine does not support are skipped rather than failed.
  for (int32_t p = 0; p < orient_isa_count; ++p) {
    if (!orient_isa_supported(orient_isa(p))) continue;
    ORIENT_USE_PATH(orient_isa(p));
    std::vector<float> folded(source.size());
    orient_active_kernels->se_fold_silu(h, folded.data(), source.data(), 4, 8);
    for (int o = 0; o < 8; ++o) {
      // The grouped layout keeps 16 floats for each four outputs, with input i of output o at
      // block[i * 4 + o % 4]. For o = 5 the block starts at 16, and input 1 is at 16 + 4 + 1 = 21.
      const float* block = folded.data() + (o / 4) * 16;
      EXPECT_EQ(block[0 * 4 + o % 4], source[o * 4 + 0] * 0.5f);
      // Comparing bits means even a last-bit rounding difference fails the check.
      EXPECT_EQ(std::bit_cast<uint32_t>(block[1 * 4 + o % 4]), std::bit_cast<uint32_t>(source[o * 4 + 1]));
      // For the odd outputs the weight is negative, so the expected value is -0.0, and only a bit
      // comparison tells it from +0.0.
      EXPECT_EQ(std::bit_cast<uint32_t>(block[2 * 4 + o % 4]), std::bit_cast<uint32_t>(0.0f * source[o * 4 + 2]));
    }
    // Only columns 0 and 1 are checked below; the 0.5 and 1 gates of columns 2 and 3 just fill the
    // call.
    const float gate[4] = {1.0f, 0.0f, 0.5f, 1.0f};
    // This writes over the same buffer as the SiLU fold, so every checked element must come from
    // this call.
    orient_active_kernels->se_fold_gate(gate, folded.data(), source.data(), 4, 8);
    for (int o = 0; o < 8; ++o) {
      const float* block = folded.data() + (o / 4) * 16;
      // A gate of 1 must leave the weight bit for bit unchanged.
      EXPECT_EQ(std::bit_cast<uint32_t>(block[o % 4]), std::bit_cast<uint32_t>(source[o * 4]));
      // A gate of 0 must give the signed zero that multiplying by zero gives.
      EXPECT_EQ(std::bit_cast<uint32_t>(block[4 + o % 4]), std::bit_cast<uint32_t>(source[o * 4 + 1] * 0.0f));
    }
  }
}

}  // namespace
