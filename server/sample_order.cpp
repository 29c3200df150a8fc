#include "server/sample_order.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void CopyLe16ToBe16(uint8_t* out, const uint8_t* in, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  // Eight samples per unaligned 16-byte load: each 16-bit lane shifted both ways and merged. SSE2 is in every
  // build of the program (x86-64, and the XP build's -msse2).
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
  }
#endif
  // Four samples per 64-bit word: the bytes of each 16-bit lane trade places. memcpy keeps the loads legal at any
  // alignment.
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
