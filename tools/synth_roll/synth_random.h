// The synthesiser's own random numbers. Nothing here uses the standard library's distributions or engines, whose
// output differs between implementations: the same seed must give the same bytes on every machine.
#pragma once

#include <cstdint>

// Stateless mixing of up to four 64-bit words (SplitMix64's finaliser applied in a chain). Per-pixel noise is a
// hash of (key, column, row), so a pixel's value never depends on the order or the threads that rendered it.
uint64_t SynthHash(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0);

// Bits of one pixel of one noise stream: a single mixing round over (column, row), cheap enough for every sample.
// `streamKey` comes from SynthHash; the mixing is a bijection, so no two pixels of a stream share their bits.
uint64_t PixelBits(uint64_t streamKey, int64_t column, int64_t row);

// Triangular noise (the sum of two 16-bit uniforms) scaled to standard deviation 1, so within (-2.45, 2.45); a cheap
// stand-in for Gaussian noise without transcendental functions. `bits` supplies the 32 random bits.
double TriangularNoise(uint32_t bits);

// Sequential generator (xoshiro256**) for the plan: frame widths, classes, dust positions.
class SynthRandom {
 public:
  explicit SynthRandom(uint64_t seed);
  uint64_t Next();
  double Uniform();                      // [0, 1)
  double Uniform(double lo, double hi);  // [lo, hi)
  int64_t Range(int64_t lo, int64_t hi);  // lo..hi inclusive; lo when hi < lo
  bool Chance(double probability);
  double Noise();  // TriangularNoise of the next bits

 private:
  uint64_t state_[4];
};
