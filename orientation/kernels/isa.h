// The instruction-set paths of the classifier's kernels. Every path computes the same bits; they differ only in
// vector width. The path is chosen once at start-up from what both the CPU (cpuid) and the operating system
// (xgetbv: the OS saves the wider registers) support: Windows XP saves no AVX state, so it always runs SSE2.
#pragma once

#include <cstdint>

enum class orient_isa : int32_t {
  sse2 = 0,    // baseline of every supported Windows
  avx2 = 1,    // 256-bit (AVX2 integer operations for the exponential); never FMA
  avx512 = 2,  // 512-bit (AVX-512 F, VL, DQ, BW); never FMA
};
inline constexpr int32_t orient_isa_count = 3;

// "sse2", "avx2", "avx512".
const char* orient_isa_name(orient_isa isa);

// True when the CPU and the operating system both support the path.
bool orient_isa_supported(orient_isa isa);

// The path every kernel runs on.
orient_isa orient_isa_active(void);

// For tests and benchmarks only: makes every kernel run on `isa` from now on. False, and nothing changes, when the
// path is not supported. Not for use while a forward pass runs.
bool orient_isa_force(orient_isa isa);
