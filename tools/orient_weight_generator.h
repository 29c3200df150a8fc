// Weights files for testing the orientation classifier, made at test time (40 MB; never committed). Values are
// IEEE half-precision bit patterns in store order; all targets are little-endian, so the vector's bytes are the
// file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// SplitMix64: small, fast and fully specified, so a seed means the same values on every machine.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [-1, 1), 24 random bits.
  double Symmetric() { return double(Next() >> 40) * (2.0 / 16777216.0) - 1.0; }

 private:
  uint64_t state_;
};

// Seeded random weights that keep a signal alive through the whole network: uniform values of standard deviation
// gain / sqrt(fan-in) per tensor, residual projections scaled down so the long residual chains neither die nor
// explode, small biases. The same seed gives the same file on every machine (own generator, own rounding).
std::vector<uint16_t> MakeLiveWeights(uint64_t seed);

// Every value zero except the four classifier biases: the logits are the biases, 1.0 for forcedClass and 0.0 for
// the others, so the classifier answers forcedClass whatever the image.
std::vector<uint16_t> MakeForcedClassWeights(int forcedClass);

// Round to nearest, ties to even; overflow gives infinity, NaN stays NaN.
uint16_t FloatToHalf(float value);

// Writes the values as a weights file; false when the file cannot be written.
bool WriteWeightsFile(const std::string& path, const std::vector<uint16_t>& values);

// A file of exactly byteCount bytes of a fixed pattern, for size checks (odd, short, long, empty).
bool WriteSizedFile(const std::string& path, uint64_t byteCount);
