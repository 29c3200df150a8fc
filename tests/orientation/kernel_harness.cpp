/*
 * Provides the shared machinery for the kernel and schedule tests: a poisoned, guarded scratch
 * arena, a seeded weight store built once, layout conversions, bit comparison and hashing, and
 * instruction-set path selection. CheckKernel ties these together in a fixed order: poison, fill
 * the inputs, compute or reuse the expected output, snapshot, run the kernel, then compare the
 * output bits and scan for changes outside the allowed regions. The arena and store are
 * process-wide statics, so every test reuses and re-poisons the same memory. Expected outputs are
 * cached per kernel name, and the same fill seeds are used on every path so the cached values stay
 * valid.
 */
#include "tests/orientation/kernel_harness.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "orientation/weight_store.h"
#include "tools/orient_weight_generator.h"

namespace OrientTest {

// The guard floats sit on both sides of the arena; base() skips the leading guard, so stray writes
// before or after the arena land in the guards.
Arena::Arena() : memory_(kArenaBytes / 4 + 2 * kGuardFloats) {}

void Arena::Poison(uint32_t seed) {
  for (size_t i = 0; i < memory_.size(); ++i) {
    // The high bits stay fixed while the low 22 bits vary with index and seed, so seeds that
    // differ by less than 2^22 give a different value at every position.
    memory_[i] = std::bit_cast<float>(0x7FC00000u | ((uint32_t(i) * 2654435761u + seed) & 0x3FFFFF));
  }
}

void Arena::Fill(uint32_t offset, size_t floats, uint64_t seed, float low, float high) {
  SplitMix64 random(seed);
  float* p = at(offset);
  // Symmetric()'s value is mapped through (s+1)/2 onto low + (high-low)*t.
  for (size_t i = 0; i < floats; ++i) p[i] = low + (high - low) * float((random.Symmetric() + 1.0) * 0.5);
}

void Arena::Snapshot() { snapshot_ = memory_; }

std::string Arena::ChangedOutside(const std::vector<Region>& allowed) const {
  std::vector<bool> free(memory_.size(), false);
  for (const Region& r : allowed) {
    // Byte ranges become float indices by rounding both ends down; for example, offset 0 with 16
    // bytes frees floats 0 to 3.
    for (uint64_t f = r.offset / 4; f < (r.offset + r.bytes) / 4; ++f) free[kGuardFloats + f] = true;
  }
  for (size_t i = 0; i < memory_.size(); ++i) {
    // memcmp compares bits, so unchanged NaN poison counts as equal and a changed NaN pattern
    // shows.
    if (free[i] || std::memcmp(&memory_[i], &snapshot_[i], 4) == 0) continue;
    std::ostringstream text;
    // Positions before the arena give negative bytes and positions after it give bytes of
    // kArenaBytes or more; both are reported as guard writes.
    const int64_t byte = (int64_t(i) - int64_t(kGuardFloats)) * 4;
    if (byte < 0 || byte >= int64_t(kArenaBytes)) {
      text << "guard zone written at arena byte " << byte;
    } else {
      text << "arena byte 0x" << std::hex << std::uppercase << byte << " written outside the output and temporaries";
    }
    return text.str();
  }
  return "";
}

Arena& SharedArena() {
  static Arena arena;
  return arena;
}

const float* LiveStore() {
  static const std::vector<float> store = [] {
    const std::vector<uint16_t> halves = MakeLiveWeights(20260501);
    std::vector<float> values(halves.size());
    for (size_t i = 0; i < halves.size(); ++i) values[i] = orient_fp16_to_float(halves[i]);
    return values;
  }();
  return store.data();
}

OrientReference::Tensor<float> FromBlocked(const float* blocked, int channels, int height, int width) {
  OrientReference::Tensor<float> tensor(channels, height, width);
  for (int c = 0; c < channels; ++c) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Example: channel 5 at (y, x) is in quad 1, lane 1.
        tensor.at(c, y, x) = blocked[((size_t(c / 4) * height + y) * width + x) * 4 + size_t(c % 4)];
      }
    }
  }
  return tensor;
}

std::vector<float> ToBlockedVector(const OrientReference::Tensor<float>& tensor) {
  return OrientReference::ToBlocked(tensor);
}

OrientReference::Tensor<float> VectorTensor(const float* values, int count) {
  OrientReference::Tensor<float> tensor(count, 1, 1);
  tensor.data.assign(values, values + count);
  return tensor;
}

std::string CompareBits(const float* actual, const float* expected, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t a = std::bit_cast<uint32_t>(actual[i]), e = std::bit_cast<uint32_t>(expected[i]);
    // Two NaNs count as equal whatever their payloads, matching Hash's handling of NaN.
    if (a == e || (std::isnan(actual[i]) && std::isnan(expected[i]))) continue;
    std::ostringstream text;
    text << "element " << i << " of " << count << ": " << actual[i] << " (0x" << std::hex << a << "), expected "
         << expected[i] << " (0x" << e << ")";
    return text.str();
  }
  return "";
}

uint64_t Hash(const float* values, size_t count) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < count; ++i) {
    // Every NaN hashes as the same bits, so NaN payloads never change the hash.
    const uint32_t bits = std::isnan(values[i]) ? 0x7FC00000u : std::bit_cast<uint32_t>(values[i]);
    h = (h ^ bits) * 1099511628211ull;
  }
  return h;
}

const orient_step& StepOf(const std::string& kernel) {
  for (const orient_step& step : orient_schedule) {
    if (step.name == kernel) return step;
  }
  // A name missing from the schedule throws, which fails the test that asked for it.
  throw std::runtime_error("not in the schedule: " + kernel);
}

bool SanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

std::vector<PathCase> AllPaths(size_t members, const std::function<std::string(size_t)>& shape) {
  std::vector<PathCase> cases;
  std::vector<std::string> seen;
  for (size_t m = 0; m < members; ++m) {
    // Members are only removed under sanitizers and only when a shape function is given; otherwise
    // every member is kept.
    if (SanitizerBuild() && shape) {
      const std::string s = shape(m);
      if (std::find(seen.begin(), seen.end(), s) != seen.end()) continue;
      seen.push_back(s);
    }
    for (int32_t i = 0; i < orient_isa_count; ++i) cases.push_back({m, orient_isa(i)});
  }
  return cases;
}

std::string CaseName(const char* member, orient_isa isa) { return std::string(member) + "_" + orient_isa_name(isa); }

void CheckKernel(const std::string& kernel, const std::vector<Input>& inputs, const std::function<int(Arena&)>& run,
                 uint32_t output, size_t count, const std::function<std::vector<float>(Arena&)>& expected,
                 const std::vector<Region>& allowed) {
  // Expected outputs are keyed by kernel name and computed on the first path only; later paths
  // compare against the same values.
  static std::map<std::string, std::vector<float>> cache;
  Arena& arena = SharedArena();
  // Hash(nullptr, 0) returns the hash's starting value, so the poison seed depends only on the
  // kernel name's length.
  arena.Poison(uint32_t(Hash(nullptr, 0) ^ kernel.size()));
  uint64_t seed = 1000;
  // Seeds depend only on input order and name length, so every path gets identical inputs and the
  // cached expected output still applies.
  for (const Input& in : inputs) arena.Fill(in.offset, in.floats, seed++ + kernel.size(), in.low, in.high);
  auto found = cache.find(kernel);
  if (found == cache.end()) found = cache.emplace(kernel, expected(arena)).first;
  ASSERT_EQ(found->second.size(), count);
  // The snapshot is taken after filling and after the reference has read the inputs, so only the
  // kernel's writes are checked.
  arena.Snapshot();
  ASSERT_EQ(run(arena), 0);
  EXPECT_EQ(CompareBits(arena.at(output), found->second.data(), count), "");
  EXPECT_EQ(arena.ChangedOutside(allowed), "");
}

// The active path is saved before the forced one is applied, so the destructor can restore it.
PathScope::PathScope(orient_isa isa) : previous_(orient_isa_active()), ok_(orient_isa_force(isa)) {}

PathScope::~PathScope() { orient_isa_force(previous_); }

}  // namespace OrientTest
