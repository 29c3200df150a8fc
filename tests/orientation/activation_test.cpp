// The kernels' exponential, sigmoid and SiLU on every instruction-set path against the C library's exp and the
// reference's scalar sequence, bit for bit: a sweep over the float arguments (every 61st pattern; all of them
// with ORIENT_EXHAUSTIVE_EXP=1, about a minute per path) and the edge values the arithmetic rules list.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "orientation/kernels/isa.h"
#include "orientation/kernels/isa_kernels.h"
#include "tests/orientation/kernel_harness.h"
#include "tests/orientation/reference_ops.h"
#include "tools/orient_weight_generator.h"

namespace {

using namespace OrientTest;

const orient_isa_kernels& KernelsOf(orient_isa isa) {
  return isa == orient_isa::avx512 ? orient_kernels_avx512
         : isa == orient_isa::avx2 ? orient_kernels_avx2
                                   : orient_kernels_sse2;
}

class Activation : public ::testing::TestWithParam<orient_isa> {};

// Arguments from -104 (where the float result becomes zero) past 708 (where the approximation hands every lane to
// exp; the float result is infinite from 88.72), both signs of zero, subnormals: the approximation must round
// exactly as exp does, including the rare lanes near a float midpoint that it hands to exp itself.
TEST_P(Activation, ExpRoundsToFloatAsTheLibraryDoes) {
  ORIENT_USE_PATH(GetParam());
  const bool exhaustive = std::getenv("ORIENT_EXHAUSTIVE_EXP") != nullptr;
  const uint32_t stride = exhaustive ? 1 : 61;
  std::vector<float> in, out, expected;
  in.reserve(1 << 20);
  auto flush = [&] {
    in.resize((in.size() + 3) / 4 * 4, 0.0f);
    out.resize(in.size());
    KernelsOf(GetParam()).exp_to_float(in.data(), out.data(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      const float e = float(std::exp(double(in[i])));
      ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(e)) << "exp(" << in[i] << ")";
    }
    in.clear();
  };
  for (const auto& [first, last] : {std::pair<uint32_t, uint32_t>{0x00000000u, 0x44320000u},     // +0 to 712
                                    std::pair<uint32_t, uint32_t>{0x80000000u, 0xC2D00000u}}) {  // -0 to -104
    for (uint64_t bits = first; bits <= last; bits += stride) {
      in.push_back(std::bit_cast<float>(uint32_t(bits)));
      if (in.size() == (1u << 20)) flush();
    }
  }
  flush();
}

// The sigmoid and SiLU of the kernels equal the reference's scalar sequence, bit for bit, at the cut-offs the
// rules list and on random values.
TEST_P(Activation, SigmoidAndSiluFollowTheSequence) {
  ORIENT_USE_PATH(GetParam());
  std::vector<float> in = {0.0f,    -0.0f,    16.635532f, 16.63553f, -88.722839f, -88.72283f, -100.0f, 100.0f, 1e-30f,
                           -1e-30f, INFINITY, -INFINITY,  NAN,       87.0f,       -87.0f,     88.0f,   -88.0f, 0.5f};
  SplitMix64 random(3);
  while (in.size() < 4096) in.push_back(float(random.Symmetric() * 40.0));
  in.resize(in.size() / 4 * 4);
  std::vector<float> sigmoid(in.size()), silu(in.size());
  KernelsOf(GetParam()).sigmoid(in.data(), sigmoid.data(), in.size());
  KernelsOf(GetParam()).silu(in.data(), silu.data(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const float s = OrientReference::SigmoidExact(in[i]);
    const float expectedSilu = OrientReference::Silu(in[i]);
    EXPECT_EQ(CompareBits(&sigmoid[i], &s, 1), "") << "sigmoid(" << in[i] << ")";
    EXPECT_EQ(CompareBits(&silu[i], &expectedSilu, 1), "") << "SiLU(" << in[i] << ")";
  }
  // The listed exact values.
  EXPECT_EQ(std::bit_cast<uint32_t>(silu[0]), 0u);  // SiLU(0) = +0, sigmoid exactly 0.5
  EXPECT_EQ(sigmoid[0], 0.5f);
  EXPECT_EQ(silu[2], 16.635532f);                            // from 24 ln 2 up, SiLU(v) = v
  EXPECT_EQ(std::bit_cast<uint32_t>(silu[4]), 0x80000000u);  // overflow: sigmoid +0, SiLU -0
  EXPECT_EQ(std::bit_cast<uint32_t>(silu[6]), 0x80000000u);
  EXPECT_EQ(silu[10], INFINITY);
  EXPECT_TRUE(std::isnan(silu[11]));  // 0 x -infinity
  EXPECT_TRUE(std::isnan(silu[12]));
}

// Every 257th float pattern, NaNs and infinities included: the sigmoid raises arguments below the point where the
// exponential no longer changes 1 + f, and must still give the sequence's bits everywhere.
TEST_P(Activation, SigmoidAndSiluMatchTheSequenceOverAllFloats) {
  ORIENT_USE_PATH(GetParam());
  std::vector<float> in;
  for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 257) in.push_back(std::bit_cast<float>(uint32_t(bits)));
  in.resize(in.size() / 4 * 4);
  std::vector<float> sigmoid(in.size()), silu(in.size());
  KernelsOf(GetParam()).sigmoid(in.data(), sigmoid.data(), in.size());
  KernelsOf(GetParam()).silu(in.data(), silu.data(), in.size());
  size_t checked = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const float s = OrientReference::SigmoidExact(in[i]);
    const float expectedSilu = OrientReference::Silu(in[i]);
    ASSERT_EQ(CompareBits(&sigmoid[i], &s, 1), "") << "sigmoid(" << in[i] << ")";
    ASSERT_EQ(CompareBits(&silu[i], &expectedSilu, 1), "") << "SiLU(" << in[i] << ")";
    ++checked;
  }
  EXPECT_GT(checked, 16000000u);
}

INSTANTIATE_TEST_SUITE_P(Paths, Activation, ::testing::Values(orient_isa::sse2, orient_isa::avx2, orient_isa::avx512),
                         [](const ::testing::TestParamInfo<orient_isa>& info) {
                           return std::string(orient_isa_name(info.param));
                         });

// The start-up choice is the widest path the CPU and the OS support; the switch refuses a path they lack.
TEST(InstructionSets, StartUpChoosesTheWidestSupportedPath) {
  orient_isa widest = orient_isa::sse2;
  for (int32_t p = 0; p < orient_isa_count; ++p) {
    if (orient_isa_supported(orient_isa(p))) widest = orient_isa(p);
  }
  EXPECT_EQ(orient_isa_active(), widest);
  EXPECT_TRUE(orient_isa_supported(orient_isa::sse2));
  for (int32_t p = 0; p < orient_isa_count; ++p) {
    const orient_isa isa = orient_isa(p), before = orient_isa_active();
    const bool forced = orient_isa_force(isa);
    EXPECT_EQ(forced, orient_isa_supported(isa)) << orient_isa_name(isa);
    EXPECT_EQ(orient_isa_active(), forced ? isa : before);
  }
  orient_isa_force(widest);
  EXPECT_STREQ(orient_isa_name(orient_isa::avx512), "avx512");
}

}  // namespace
