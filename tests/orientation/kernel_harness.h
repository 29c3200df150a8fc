// What the kernel and schedule tests share: a scratch arena between guard zones, poisoned so that a kernel reading
// a temporary it did not write, or writing outside its output and its declared temporaries, shows; a full weight
// store of seeded live weights; conversions between the kernels' channel-quad layout and the reference's plain
// tensors; bit-for-bit comparison; and the instruction-set paths as test parameters.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orientation/forward.h"
#include "orientation/kernels/isa.h"
#include "tests/orientation/reference_ops.h"

namespace OrientTest {

inline constexpr size_t kArenaBytes = 14239120;

// A byte range of the arena.
struct Region {
  uint32_t offset;
  uint64_t bytes;
};

class Arena {
 public:
  Arena();
  float* base() { return memory_.data() + kGuardFloats; }
  float* at(uint32_t offset) { return base() + offset / 4; }
  // Every byte of the arena and the guards set to a NaN pattern that depends on the seed.
  void Poison(uint32_t seed);
  // Uniform values in [low, high) from a seed.
  void Fill(uint32_t offset, size_t floats, uint64_t seed, float low, float high);
  void Snapshot();
  // Empty when every byte outside `allowed` (and every guard byte) is as at the last Snapshot; else the first
  // changed position.
  std::string ChangedOutside(const std::vector<Region>& allowed) const;

 private:
  static constexpr size_t kGuardFloats = 4096;
  std::vector<float> memory_;
  std::vector<float> snapshot_;
};

// The process-wide arena (14 MB, made once).
Arena& SharedArena();

// The store of orient-weights live 20260501, converted once per process (80 MB).
const float* LiveStore();

// Channel-quad [C/4][H][W][4] to and from a plain [C][H][W] tensor.
OrientReference::Tensor<float> FromBlocked(const float* blocked, int channels, int height, int width);
std::vector<float> ToBlockedVector(const OrientReference::Tensor<float>& tensor);
// A plain vector of `count` floats as a count x 1 x 1 tensor.
OrientReference::Tensor<float> VectorTensor(const float* values, int count);

// Empty when the floats agree bit for bit (any NaN equals any NaN); else the first difference.
std::string CompareBits(const float* actual, const float* expected, size_t count);

uint64_t Hash(const float* values, size_t count);

// The schedule's call of the named kernel (its first one for a shared pooling kernel).
const orient_step& StepOf(const std::string& kernel);

// An input a kernel test fills with seeded uniform values.
struct Input {
  uint32_t offset;
  size_t floats;
  float low;
  float high;
};

// Poisons the arena, fills the inputs (the same values on every path), runs the kernel, and checks that the
// `count` floats at `output` equal `expected` bit for bit and that nothing outside `allowed` (output and declared
// temporaries) changed. `expected` is computed from the filled arena once per kernel and reused on every path.
void CheckKernel(const std::string& kernel, const std::vector<Input>& inputs, const std::function<int(Arena&)>& run,
                 uint32_t output, size_t count, const std::function<std::vector<float>(Arena&)>& expected,
                 const std::vector<Region>& allowed);

// Under the sanitizers the kernel tests keep one member per distinct shape (a full-size reference convolution is
// slow there); the plain builds run every member.
bool SanitizerBuild();

// Test parameter: a member of a family on an instruction-set path.
struct PathCase {
  size_t member;
  orient_isa isa;
};

// Every member on every path; `shape` names a member's shape, and under the sanitizers only the first member of
// each shape is kept.
std::vector<PathCase> AllPaths(size_t members, const std::function<std::string(size_t)>& shape = {});

// "<member>_<path>" for test names.
std::string CaseName(const char* member, orient_isa isa);

// Runs the kernels on `isa` while it lives, then goes back to the start-up choice. Skips the test (visibly, with
// the reason) when the CPU or the operating system lacks the path.
class PathScope {
 public:
  explicit PathScope(orient_isa isa);
  ~PathScope();
  bool ok() const { return ok_; }

 private:
  orient_isa previous_;
  bool ok_;
};

#define ORIENT_USE_PATH(isa)              \
  ::OrientTest::PathScope pathScope{isa}; \
  if (!pathScope.ok()) GTEST_SKIP() << "this CPU or operating system lacks the " << orient_isa_name(isa) << " path"

}  // namespace OrientTest
