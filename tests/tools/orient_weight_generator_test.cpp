/*
 * Checks the weight generator's helpers: FloatToHalf against numpy's float32-to-float16 cast run
 * in a child python3 process, MakeLiveWeights for determinism per seed and finite values,
 * MakeForcedClassWeights for a single nonzero classifier bias, and WriteSizedFile for exact sizes.
 * The numpy comparison writes and reads its two files in the current working directory and needs
 * /usr/bin/python3 with numpy.
 */
#include "tools/orient_weight_generator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "orientation/weight_layout.h"
#include "orientation/weight_store.h"

namespace {

// numpy's float32 -> float16 cast (round to nearest even, overflow to infinity) over a sweep of every exponent and
// a spread of mantissas, both signs, plus the values around every rounding boundary of the half format.
TEST(FloatToHalf, AgreesWithNumpy) {
  std::vector<uint32_t> patterns;
  // A strided sweep over every non-negative float bit pattern; negative copies are added after all
  // positives are listed.
  for (uint32_t bits = 0; bits < 0x80000000u; bits += 0x1357u) patterns.push_back(bits);
  for (uint32_t h = 0; h < 0x7C00; ++h) {  // each half value and the floats just around half-way to the next
    // For normal halves 0x1000 is half the distance, in float bits, to the next half value, since
    // float keeps 13 more mantissa bits, so mid is the tie; subnormal halves are tried at their
    // exact value.
    const uint32_t mid = std::bit_cast<uint32_t>(orient_fp16_to_float(uint16_t(h))) + (h < 0x400 ? 0 : 0x1000u);
    // Adding 0xFFFFFFFF wraps to mid - 1, so each tie is tried with both neighbours.
    for (uint32_t d : {0u, 1u, 0xFFFFFFFFu}) patterns.push_back(mid + d);
  }
  for (uint32_t special : {0x7F800000u, 0x7FC00000u, 0x477FF000u, 0x477FEFFFu, 0x33000000u, 0x33000001u}) {
    patterns.push_back(special);
  }
  const size_t positives = patterns.size();
  // Only the first `positives` entries are copied, so each pattern gets exactly one negative twin.
  for (size_t i = 0; i < positives; ++i) patterns.push_back(patterns[i] | 0x80000000u);

  const std::string in = "float_to_half_in.bin", out = "float_to_half_out.bin";
  {
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(patterns.data()), std::streamsize(patterns.size() * 4));
  }
  // Debian's interpreter, which has python3-numpy (scripts/install-packages.sh).
  const std::string command = "/usr/bin/python3 -c \"import numpy as np; np.fromfile('" + in +
                              "', dtype='<f4').astype('<f2').tofile('" + out + "')\" 2>/dev/null";
  // Fails when python3 or numpy is missing, since the command then exits nonzero.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<uint16_t> expected(patterns.size());
  {
    std::ifstream file(out, std::ios::binary);
    file.read(reinterpret_cast<char*>(expected.data()), std::streamsize(expected.size() * 2));
    // A short read means numpy wrote fewer halves than floats were given.
    ASSERT_EQ(size_t(file.gcount()), expected.size() * 2);
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  for (size_t i = 0; i < patterns.size(); ++i) {
    const uint16_t actual = FloatToHalf(std::bit_cast<float>(patterns[i]));
    // NaN payloads may differ, so for a NaN only NaN-ness is compared.
    if ((expected[i] & 0x7C00) == 0x7C00 && (expected[i] & 0x3FF) != 0) {
      ASSERT_TRUE((actual & 0x7C00) == 0x7C00 && (actual & 0x3FF) != 0) << "NaN stays NaN: " << patterns[i];
      continue;
    }
    ASSERT_EQ(actual, expected[i]) << "float bits 0x" << std::hex << patterns[i];
  }
}

TEST(LiveWeights, SameSeedSameWeightsAllFinite) {
  const std::vector<uint16_t> a = MakeLiveWeights(5);
  ASSERT_EQ(a.size(), orient_total_weights);
  EXPECT_EQ(a, MakeLiveWeights(5));
  EXPECT_NE(a, MakeLiveWeights(6));
  size_t zeros = 0;
  for (uint16_t h : a) {
    // An all-ones exponent is infinity or NaN.
    ASSERT_NE(h & 0x7C00, 0x7C00) << "not finite";
    // Masking the sign counts both +0 and -0.
    zeros += (h & 0x7FFF) == 0;
  }
  // Fewer than one value in a thousand may be zero.
  EXPECT_LT(zeros, a.size() / 1000);
}

TEST(ForcedClassWeights, ZeroButTheChosenClassifierBias) {
  for (int forced = 0; forced < 4; ++forced) {
    const std::vector<uint16_t> values = MakeForcedClassWeights(forced);
    // Position of the first classifier bias in the flat weight vector; class `forced` sets the one
    // at that position plus forced.
    const size_t bias = orient_tensor_offset(orient_tensor_index("classifier.b"));
    for (size_t i = 0; i < values.size(); ++i) {
      const float expected = i == bias + size_t(forced) ? 1.0f : 0.0f;
      ASSERT_EQ(orient_fp16_to_float(values[i]), expected) << "class " << forced << " value " << i;
    }
  }
}

TEST(SizedFile, HasExactlyTheAskedSize) {
  // Empty, one byte and two odd sizes.
  for (uint64_t size : {uint64_t(0), uint64_t(1), uint64_t(40211351), uint64_t(40211353)}) {
    const std::string path = "sized_" + std::to_string(size) + ".bin";
    ASSERT_TRUE(WriteSizedFile(path, size));
    EXPECT_EQ(std::filesystem::file_size(path), size);
    std::filesystem::remove(path);
  }
}

}  // namespace
