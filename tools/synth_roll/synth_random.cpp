/*
 * Gives deterministic randomness in two ways: stateless hashes (SynthHash, PixelBits) for values
 * addressed by position, and a seeded xoshiro256** sequence (SynthRandom) for values drawn in
 * order. Both rest on the same Mix finaliser, and the constructor expands the seed with a
 * SplitMix64-style counter. Only integer arithmetic decides the bits, so a seed gives the same
 * values everywhere.
 */
#include "tools/synth_roll/synth_random.h"

namespace {

uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Called only with k of 7 and 45.
uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

uint64_t SynthHash(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  uint64_t h = Mix(a + 0x9E3779B97F4A7C15ull);
  h = Mix(h ^ (b + 0x632BE59BD9B4E019ull));
  h = Mix(h ^ (c + 0x8CB92BA72F3D8DD7ull));
  return Mix(h ^ (d + 0xD6E8FEB86659FD93ull));
}

uint64_t PixelBits(uint64_t streamKey, int64_t column, int64_t row) {
  // Column and row are each cut to 32 bits and packed high and low, then mixed once with the
  // stream key.
  const uint64_t position = (static_cast<uint64_t>(static_cast<uint32_t>(column)) << 32) |
                            static_cast<uint32_t>(row);
  return Mix(position ^ streamKey);
}

double TriangularNoise(uint32_t bits) {
  // Two 16-bit uniforms; their sum minus one has standard deviation sqrt(1/6).
  const double u1 = (bits & 0xFFFFu) * (1.0 / 65536.0);
  const double u2 = (bits >> 16) * (1.0 / 65536.0);
  // 2.449... is sqrt(6), which turns the standard deviation sqrt(1/6) into 1.
  return (u1 + u2 - 1.0) * 2.449489742783178;
}

SynthRandom::SynthRandom(uint64_t seed) {
  uint64_t s = seed;
  // Word i is Mix(seed + (i + 1) * golden constant), so nearby seeds still give unrelated states.
  for (uint64_t& word : state_) {
    s += 0x9E3779B97F4A7C15ull;
    word = Mix(s);
  }
}

uint64_t SynthRandom::Next() {
  const uint64_t result = Rotl(state_[1] * 5, 7) * 9;
  const uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = Rotl(state_[3], 45);
  return result;
}

// The top 53 bits times 2^-53, so the result lies in [0, 1) and never reaches 1.
double SynthRandom::Uniform() { return (Next() >> 11) * (1.0 / 9007199254740992.0); }

double SynthRandom::Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }

int64_t SynthRandom::Range(int64_t lo, int64_t hi) {
  if (hi <= lo) return lo;
  // Computed unsigned so that a span wider than int64 does not overflow; Range(1, 6) has span 6.
  const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
  return lo + static_cast<int64_t>(Next() % span);  // the modulo bias is irrelevant at these spans
}

// Chance(0) is never true, and Chance(1) is always true because Uniform() < 1.
bool SynthRandom::Chance(double probability) { return Uniform() < probability; }

// Uses the upper 32 bits of the output.
double SynthRandom::Noise() { return TriangularNoise(static_cast<uint32_t>(Next() >> 32)); }
