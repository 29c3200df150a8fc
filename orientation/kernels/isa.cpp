#include "orientation/kernels/isa.h"

#include <cpuid.h>

#include "orientation/kernels/isa_kernels.h"

namespace {

// XCR0 as the OS set it; only callable once CPUID says the OS enabled XSAVE (else xgetbv faults).
uint64_t EnabledStateComponents() {
  uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t(high) << 32) | low;
}

bool Detect(orient_isa isa) {
  if (isa == orient_isa::sse2) return true;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool osxsave = (ecx >> 27) & 1, avx = (ecx >> 28) & 1;
  if (!osxsave || !avx) return false;
  const uint64_t xcr0 = EnabledStateComponents();
  if ((xcr0 & 0x6) != 0x6) return false;  // SSE and AVX state
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool avx2 = (ebx >> 5) & 1;
  if (isa == orient_isa::avx2) return avx2;
  const bool f = (ebx >> 16) & 1, dq = (ebx >> 17) & 1, bw = (ebx >> 30) & 1, vl = (ebx >> 31) & 1;
  return avx2 && f && dq && bw && vl && (xcr0 & 0xE6) == 0xE6;  // plus opmask and both halves of the ZMM state
}

orient_isa Best() {
  if (Detect(orient_isa::avx512)) return orient_isa::avx512;
  if (Detect(orient_isa::avx2)) return orient_isa::avx2;
  return orient_isa::sse2;
}

const orient_isa_kernels* TableOf(orient_isa isa) {
  switch (isa) {
    case orient_isa::avx512:
      return &orient_kernels_avx512;
    case orient_isa::avx2:
      return &orient_kernels_avx2;
    default:
      return &orient_kernels_sse2;
  }
}

// Constant-initialised to the baseline, so a kernel called from another static initialiser still works; the
// best path is chosen once while the program starts, and only the test switch changes it afterwards.
orient_isa g_active = orient_isa::sse2;

}  // namespace

const orient_isa_kernels* orient_active_kernels = &orient_kernels_sse2;

namespace {
struct StartupChoice {
  StartupChoice() {
    g_active = Best();
    orient_active_kernels = TableOf(g_active);
  }
} g_startupChoice;
}  // namespace

const char* orient_isa_name(orient_isa isa) {
  switch (isa) {
    case orient_isa::avx512:
      return "avx512";
    case orient_isa::avx2:
      return "avx2";
    default:
      return "sse2";
  }
}

bool orient_isa_supported(orient_isa isa) { return Detect(isa); }

orient_isa orient_isa_active(void) { return g_active; }

bool orient_isa_force(orient_isa isa) {
  if (!Detect(isa)) return false;
  g_active = isa;
  orient_active_kernels = TableOf(isa);
  return true;
}
