// The classifier layer on every instruction-set path at its real positions, against the reference; it writes
// exactly four logits into the caller's buffer and nothing into the arena.
#include "orientation/kernels/fc.h"

#include <gtest/gtest.h>

#include <bit>

#include "tests/orientation/kernel_harness.h"

namespace {

using namespace OrientTest;

class FcMembers : public ::testing::TestWithParam<PathCase> {};

TEST_P(FcMembers, MatchTheReferenceAndWriteOnlyTheLogits) {
  const orient_fc_member& m = orient_fc_members[GetParam().member];
  ORIENT_USE_PATH(GetParam().isa);
  Arena& arena = SharedArena();
  // The seed 9 gives the arena a known poison pattern before the features are filled.
  arena.Poison(9);
  arena.Fill(m.input, size_t(m.features), 77, -3.0f, 3.0f);
  OrientReference::Tensor<float> features(m.features, 1, 1);
  // The features are copied out before the kernel runs, so the reference sees the filled input.
  features.data.assign(arena.at(m.input), arena.at(m.input) + m.features);
  const auto expected =
      OrientReference::Classify(features, OrientReference::ReadLayer(LiveStore(), m.layer, 4, m.features, 1));
  // The snapshot is taken after the fill, so only the kernel's own writes are judged.
  arena.Snapshot();
  float logits[12];
  // The kernel writes into the middle four of twelve floats; the eight floats around them hold a
  // fixed pattern that shows any write past either end.
  for (float& v : logits) v = std::bit_cast<float>(0x7FC0BEEFu);
  ASSERT_EQ(m.kernel(arena.at(m.input), logits + 4, LiveStore(), arena.base()), 0);
  EXPECT_EQ(CompareBits(logits + 4, expected.data(), 4), "");
  // This compares raw bits, so any write to these slots shows, whatever value it stores.
  for (int i : {0, 1, 2, 3, 8, 9, 10, 11}) EXPECT_EQ(std::bit_cast<uint32_t>(logits[i]), 0x7FC0BEEFu);
  // The only arena change allowed is 16 bytes at m.accumulators; the logits themselves are outside
  // the arena.
  EXPECT_EQ(arena.ChangedOutside({{m.accumulators, 16}}), "");
}

INSTANTIATE_TEST_SUITE_P(Members, FcMembers, ::testing::ValuesIn(AllPaths(std::size(orient_fc_members))),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           return CaseName(orient_fc_members[info.param.member].name, info.param.isa);
                         });

}  // namespace
