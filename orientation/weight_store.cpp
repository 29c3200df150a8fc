#include "orientation/weight_store.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "base/byte_order.h"
#include "base/console.h"
#include "base/file.h"
#include "orientation/orient_internal.h"

alignas(64) float orient_weights[orient_total_weights];
std::atomic<int32_t> orient_weights_ready{0};
alignas(64) float orient_scratch[orient_scratch_floats];

namespace {

// Held for a whole load: two threads that find no weights at the same time load them once, and a refused load
// reports once per attempt. Never held by a forward pass.
std::mutex g_loadLock;

// Bit manipulation only, never the CPU's conversion instruction: that one quiets signalling NaNs, and the store
// must hold every pattern of the file exactly.
inline uint32_t HalfToFloatBits(uint16_t h) {
  const uint32_t sign = uint32_t(h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1Fu;
  uint32_t mantissa = h & 0x3FFu;
  if (exponent == 0) {
    if (mantissa == 0) return sign;
    // Subnormal: normalise; k shifts put the leading one at bit 10, the value is exactly m * 2^-24.
    uint32_t k = 0;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      ++k;
    }
    return sign | ((113u - k) << 23) | ((mantissa & 0x3FFu) << 13);
  }
  if (exponent == 31) return sign | 0x7F800000u | (mantissa << 13);
  return sign | ((exponent + 112u) << 23) | (mantissa << 13);
}

// Standard error for the C callers, and the program's log: a windowed process's standard error goes nowhere, and
// a refused weights file would otherwise leave no trace of its reason. text ends with a line end.
void WriteError(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  Console::WriteLine(std::string_view(text).substr(0, text.size() - 1));
}

std::string CountMismatch(const char* source, uint64_t count) {
  return "orient: weight count mismatch: " + std::string(source) + " has " + std::to_string(count) + ", struct needs " +
         std::to_string(orient_total_weights) + "\n";
}

// Only called after the whole source was accepted, so a refused load never touches the store.
void StoreHalfValues(const unsigned char* bytes) {
  for (size_t i = 0; i < orient_total_weights; ++i) {
    const uint16_t h = LoadU16LE(bytes + 2 * i);
    orient_weights[i] = std::bit_cast<float>(HalfToFloatBits(h));
  }
  orient_weights_ready.store(1, std::memory_order_release);
}

}  // namespace

float orient_fp16_to_float(uint16_t h) { return std::bit_cast<float>(HalfToFloatBits(h)); }

int orient_load_weights_buffer(const uint16_t* fp16, size_t byte_count) {
  if (orient_weights_ready.load(std::memory_order_acquire) != 0) return 0;
  const std::lock_guard<std::mutex> hold(g_loadLock);
  if (orient_weights_ready.load(std::memory_order_relaxed) != 0) return 0;
  if (fp16 == nullptr || byte_count == 0) {
    WriteError("orient: NULL or empty weight buffer\n");
    return -1;
  }
  const size_t count = byte_count / 2;  // an odd trailing byte is ignored
  if (count != orient_total_weights) {
    WriteError(CountMismatch("buffer", count));
    return -1;
  }
  // Read as bytes: the values are little-endian whatever the host, and the buffer need not be 2-byte aligned.
  StoreHalfValues(reinterpret_cast<const unsigned char*>(fp16));
  return 0;
}

int orient_load_weights_file(const char* path) {
  if (orient_weights_ready.load(std::memory_order_acquire) != 0) return 0;
  const std::lock_guard<std::mutex> hold(g_loadLock);
  if (orient_weights_ready.load(std::memory_order_relaxed) != 0) return 0;
  const std::string pathText = path != nullptr ? path : "";
  // Only a regular file is read: a pipe or a folder given as the weights file is refused, never waited on.
  File file;
  int64_t size = -1;
  try {
    if (path != nullptr) file = File::Open(pathText, FileOpenMode::OpenRead);
    if (file.IsOpen()) size = static_cast<int64_t>(file.Size());
  } catch (const std::exception&) {
  }
  if (!file.IsOpen()) {
    WriteError("orient: cannot open weights file: " + pathText + "\n");
    return -1;
  }
  if (size <= 0) {
    WriteError("orient: weights file is empty: " + pathText + "\n");
    return -1;
  }
  const uint64_t count = uint64_t(size) / 2;  // an odd trailing byte is read but not converted
  if (count != orient_total_weights) {
    WriteError(CountMismatch("file", count));
    return -1;
  }
  // The whole file image, odd trailing byte included, held once next to the store and freed after conversion.
  unsigned char* block = static_cast<unsigned char*>(std::malloc(size_t(size)));
  if (block == nullptr) {
    WriteError("orient: cannot allocate " + std::to_string(size) + " bytes for FP16 weights\n");
    return -1;
  }
  size_t got = 0;
  try {
    got = file.ReadSomeAt(0, block, size_t(size));
  } catch (const std::exception&) {
  }
  if (got != size_t(size)) {
    std::free(block);
    WriteError("orient: failed to read weights file\n");
    return -1;
  }
  StoreHalfValues(block);
  std::free(block);
  return 0;
}

int orient_is_loaded(void) { return orient_weights_ready.load(std::memory_order_acquire); }

size_t orient_weight_count(void) { return orient_total_weights; }

float* orient_weight_data(void) { return orient_weights; }
