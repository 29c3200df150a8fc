// The synthesiser's own exponential, logarithm and random numbers: accurate against the C library, and fixed in
// their bits, since every corpus roll and its truth depend on them.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/synth_roll/synth_math.h"
#include "tools/synth_roll/synth_random.h"

namespace {

TEST(SynthMath, ExpAndLogAgreeWithTheCLibrary) {
  for (double x : {-700.0, -30.5, -2.302585, -1.0, -1e-9, 0.0, 1e-12, 0.34657, 0.5, 1.0, 7.25, 88.0, 300.0}) {
    // Comparing the ratio makes the tolerance relative, so tiny results near -700 and huge ones at
    // 300 are judged alike.
    EXPECT_NEAR(SynthExp(x) / std::exp(x), 1.0, 2e-15) << x;
  }
  for (double x : {1e-300, 1e-9, 0.01, 0.7071, 0.99999, 1.0, 1.5, 2.0, 10.0, 52000.0 / 15500.0, 65535.0, 1e300}) {
    // The bound is relative for |log x| above 1 and absolute below, since near x = 1 the logarithm
    // is near zero and a relative bound could not be met.
    EXPECT_NEAR(SynthLog(x), std::log(x), 2e-15 * std::max(1.0, std::abs(std::log(x)))) << x;
    EXPECT_NEAR(SynthLog10(x), std::log10(x), 2e-15 * std::max(1.0, std::abs(std::log10(x)))) << x;
  }
  EXPECT_NEAR(SynthPow10(-1.0), 0.1, 1e-16);
  // Exact identities: SynthExp(0) must be 1 and SynthLog(1) must be 0 bit for bit.
  EXPECT_EQ(SynthExp(0.0), 1.0);
  EXPECT_EQ(SynthLog(1.0), 0.0);
}

TEST(SynthRandom, SequencesAndHashesAreFixed) {
  SynthRandom random(1);
  // Fixed bit values: changing the generator or the hashes changes these and every roll generated
  // from them.
  EXPECT_EQ(random.Next(), 0xB3F2AF6D0FC710C5ull);
  EXPECT_EQ(random.Next(), 0x853B559647364CEAull);
  EXPECT_EQ(SynthHash(1, 2, 3, 4), 0x6A64B92EF11771DEull);
  // Negative coordinates are hashed too.
  EXPECT_EQ(PixelBits(5, -3, 7), 0xB73376C1175A51FFull);
  SynthRandom a(42), b(42), c(43);
  for (int i = 0; i < 100; ++i) {
    const uint64_t va = a.Next();
    EXPECT_EQ(va, b.Next());
    EXPECT_NE(va, c.Next());
  }
  SynthRandom range(7);
  for (int i = 0; i < 1000; ++i) {
    // Both ends are inclusive, as the checks allow -3 and 3.
    const int64_t v = range.Range(-3, 3);
    EXPECT_GE(v, -3);
    EXPECT_LE(v, 3);
    const double u = range.Uniform();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
}

TEST(SynthRandom, TriangularNoiseHasUnitDeviation) {
  double sum = 0, squares = 0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    // The low 32 bits of a hash of the index feed the noise, so the sequence is the same on every
    // run.
    const double v = TriangularNoise(static_cast<uint32_t>(SynthHash(9, static_cast<uint64_t>(i))));
    sum += v;
    squares += v * v;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.01);
  // With the mean near 0, the root mean square is the standard deviation.
  EXPECT_NEAR(std::sqrt(squares / n), 1.0, 0.01);
}

}  // namespace
