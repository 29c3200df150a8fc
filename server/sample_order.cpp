#include "server/sample_order.h"

#include <cstring>

void CopyLe16ToBe16(uint8_t* out, const uint8_t* in, size_t count) {
  // Whole 64-bit words: four samples per load, their bytes swapped pairwise; the compiler turns this into vector
  // shuffles. memcpy keeps the loads legal at any alignment.
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    uint64_t word;
    std::memcpy(&word, in + 2 * i, 8);
    word = ((word & 0x00FF00FF00FF00FFull) << 8) | ((word >> 8) & 0x00FF00FF00FF00FFull);
    std::memcpy(out + 2 * i, &word, 8);
  }
  for (; i < count; ++i) {
    out[2 * i] = in[2 * i + 1];
    out[2 * i + 1] = in[2 * i];
  }
}
