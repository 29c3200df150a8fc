// Every pooling kernel on every instruction-set path at its real positions (the head's writes its output inside
// its own input), against the reference; and the exact values the multipliers give.
#include "orientation/kernels/avgpool.h"

#include <gtest/gtest.h>

#include <bit>

#include "orientation/kernels/isa_kernels.h"
#include "tests/orientation/kernel_harness.h"

namespace {

using namespace OrientTest;

// Each case pairs one entry of orient_avgpool_members with one instruction-set path; an entry
// gives the layer's name, size, channels, arena positions and kernel.
class AvgPoolMembers : public ::testing::TestWithParam<PathCase> {};

TEST_P(AvgPoolMembers, MatchTheReferenceAndWriteOnlyTheirOutputAndSums) {
  const orient_avgpool_member& m = orient_avgpool_members[GetParam().member];
  ORIENT_USE_PATH(GetParam().isa);
  // The input holds size x size pixels of m.channels values each, filled in -4..4.
  const size_t pixels = size_t(m.size) * m.size;
  CheckKernel(
      m.name, {{m.input, pixels * m.channels, -4.0f, 4.0f}},
      [&](Arena& a) { return m.kernel(a.at(m.input), a.at(m.output), LiveStore(), a.base()); }, m.output,
      size_t(m.channels),
      [&](Arena& a) {
        // The reference pools the input after FromBlocked unpacks its blocked layout.
        return OrientReference::AveragePool(FromBlocked(a.at(m.input), m.channels, m.size, m.size)).data;
      },
      {{m.output, m.sums_bytes()}, {m.sums, m.sums_bytes()}});
}

// One case per member and path, named from the member and the path.
INSTANTIATE_TEST_SUITE_P(Members, AvgPoolMembers, ::testing::ValuesIn(AllPaths(std::size(orient_avgpool_members))),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           return CaseName(orient_avgpool_members[info.param.member].name, info.param.isa);
                         });

// The multiplier lies one unit below 1 / (H x W) and the running sum rounds at every step.
struct ExactPoolCase {
  const char* name;
  int size;
  float value;
  uint32_t mean;
};

void PrintTo(const ExactPoolCase& c, std::ostream* os) { *os << c.name; }

class ExactPool : public ::testing::TestWithParam<ExactPoolCase> {};

TEST_P(ExactPool, GivesTheListedBitsOnEveryPath) {
  const ExactPoolCase& c = GetParam();
  // The multiplier goes in as raw bits, so every path receives the very same float.
  const uint32_t multiplier = c.size == 24 ? 0x3AE38E38u : 0x3BE38E38u;
  for (const orient_isa_kernels* kernels : {&orient_kernels_sse2, &orient_kernels_avx2, &orient_kernels_avx512}) {
    const orient_isa isa = kernels == &orient_kernels_sse2   ? orient_isa::sse2
                           : kernels == &orient_kernels_avx2 ? orient_isa::avx2
                                                             : orient_isa::avx512;
    // Paths the CPU or OS lacks are skipped, so a machine without them checks fewer paths.
    if (!orient_isa_supported(isa)) continue;
    std::vector<float> in(size_t(32) * c.size * c.size, c.value), sums(32), out(32);
    // 32 channels, each holding size x size copies of c.value; the kernel writes one mean per
    // channel.
    kernels->avgpool(in.data(), out.data(), sums.data(), 32, c.size * c.size, std::bit_cast<float>(multiplier));
    // Ones give the largest float below 1. Tenths differ between sizes 24 and 12 because the
    // running sum rounds over 576 and 144 steps respectively.
    for (float v : out) EXPECT_EQ(std::bit_cast<uint32_t>(v), c.mean) << orient_isa_name(isa);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ExactPool,
    ::testing::Values(ExactPoolCase{"Ones24", 24, 1.0f, 0x3F7FFFFF}, ExactPoolCase{"Ones12", 12, 1.0f, 0x3F7FFFFF},
                      ExactPoolCase{"Tenths24", 24, 0.1f, 0x3DCCCC85}, ExactPoolCase{"Tenths12", 12, 0.1f, 0x3DCCCCDD},
                      ExactPoolCase{"Zeros12", 12, 0.0f, 0}),
    [](const ::testing::TestParamInfo<ExactPoolCase>& info) { return std::string(info.param.name); });

}  // namespace
