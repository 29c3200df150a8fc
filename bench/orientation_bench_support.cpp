#include "bench/orientation_bench_support.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "bench/bench_timing.h"
#include "orientation/kernels/avgpool.h"
#include "orientation/kernels/conv3x3.h"
#include "orientation/kernels/dwconv3x3.h"
#include "orientation/kernels/fc.h"
#include "orientation/kernels/pw_expand.h"
#include "orientation/kernels/se_fold.h"
#include "orientation/pw_project.h"
#include "orientation/squeeze_excite.h"

namespace OrientBench {

namespace {
bool g_wallClock = false;
}  // namespace

void UseWallClock() { g_wallClock = true; }

double PassClockSeconds() {
#if defined(__linux__)
  if (g_wallClock) return std::chrono::duration<double>(BenchTiming::Clock::now().time_since_epoch()).count();
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
#else
  return std::chrono::duration<double>(BenchTiming::Clock::now().time_since_epoch()).count();
#endif
}

const char* PassClockName() {
#if defined(__linux__)
  if (g_wallClock) return "wall-clock time";
  return "thread processor time";
#else
  return "wall-clock time";
#endif
}

Work CountWork() {
  Work w;
  for (const auto& m : orient_conv3x3_members) {
    const double out = double(m.in_size / m.stride) * (m.in_size / m.stride) * m.out_channels;
    w.multiplyAdds += out * m.in_channels * 9;
    w.exps += out;
  }
  for (const auto& m : orient_pw_expand_members) {
    const double out = double(m.size) * m.size * m.out_channels;
    w.multiplyAdds += out * m.in_channels;
    w.exps += out;
  }
  for (const auto& m : orient_dwconv3x3_members) {
    const double out = double(m.out_size()) * m.out_size() * m.channels;
    w.multiplyAdds += out * 9;
    w.exps += out;
  }
  for (const auto& m : orient_pw_project_members)
    w.multiplyAdds += double(m.size) * m.size * m.out_channels * m.in_channels;
  for (const auto& m : orient_se_reduce_members) w.multiplyAdds += double(m.expanded) * m.squeezed;
  for (const auto& m : orient_se_expand_members) {
    w.multiplyAdds += double(m.expanded) * m.squeezed;
    w.exps += m.expanded;                       // the gate
    w.exps += double(m.expanded) * m.squeezed;  // the SiLU fold, per element
    w.ourExps += m.squeezed;                    // the SiLU fold, per input channel
  }
  for (const auto& m : orient_fc_members) w.multiplyAdds += 4.0 * m.features;
  w.ourExps += w.exps;
  for (const auto& m : orient_se_expand_members) w.ourExps -= double(m.expanded) * m.squeezed;
  return w;
}

// Kernel family of a schedule step, for the breakdown.
std::string Family(const orient_step& step) {
  const std::string name = step.name;
  if (step.kind != orient_step_kind::kernel) return step.kind == orient_step_kind::pool ? "avgpool" : "se_fold";
  for (const char* prefix : {"conv3x3", "pw_expand", "pw_project", "dwconv3x3", "avgpool", "se_fold", "se_reduce",
                             "se_expand", "fc", "flatten"}) {
    if (name.rfind(prefix, 0) == 0) return prefix;
  }
  return name == "pw_conv_256to1280_head" ? "pw_expand" : name;
}

double StepMultiplyAdds(const orient_step& step) {
  const std::string name = step.name;
  for (const auto& m : orient_conv3x3_members) {
    if (name == m.name)
      return double(m.in_size / m.stride) * (m.in_size / m.stride) * m.out_channels * m.in_channels * 9;
  }
  for (const auto& m : orient_pw_expand_members) {
    if (name == m.name) return double(m.size) * m.size * m.out_channels * m.in_channels;
  }
  for (const auto& m : orient_dwconv3x3_members) {
    if (name == m.name) return double(m.out_size()) * m.out_size() * m.channels * 9;
  }
  for (const auto& m : orient_pw_project_members) {
    if (name == m.name) return double(m.size) * m.size * m.out_channels * m.in_channels;
  }
  for (const auto& m : orient_se_reduce_members) {
    if (name == m.name) return double(m.expanded) * m.squeezed;
  }
  for (const auto& m : orient_se_expand_members) {
    if (name == m.name) return double(m.expanded) * m.squeezed;
  }
  if (name == "fc_1280to4_classifier") return 5120;
  return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Register-only multiply-add peak: independent chains of a multiply and an add, as the kernels issue them.
//
// Every chain must stay in a register for the whole loop: a chain kept in memory turns each step into a load, a
// multiply, an add and a store, and the loop then measures the store port, not the arithmetic (an array of
// vectors with an asm barrier on one element did exactly that). So the chains are plain locals of a fully unrolled
// loop with no barrier inside it; the compiled loop is nothing but multiplies and adds between registers. Enough
// chains run side by side to cover the latency of a multiply followed by an add on both arithmetic ports. The
// multiplier and the addend keep every value a normal number (a chain converges to 1e-4), since subnormal
// operands are handled far more slowly. Best of several short runs: the least disturbed by the rest of the
// machine.

namespace {

constexpr long kPeakIterations = 4000000;
constexpr int kPeakRuns = 5;

// Defines a function timing N chains of `type`, each step chain = STEP(chain), `lanes` multiply-adds per step.
#define ORIENT_PEAK_FUNCTION(function, target_features, type, set1, first_lane, n, lanes, STEP) \
  __attribute__((noinline, target(target_features))) double function(float* sink) {          \
    type chains[n];                                                                           \
    for (int i = 0; i < n; ++i) chains[i] = set1(float(i));                                   \
    const type m = set1(0.999f), b = set1(1e-7f);                                             \
    double best = 1e30;                                                                       \
    for (int run = 0; run < kPeakRuns; ++run) {                                               \
      const double start = PassClockSeconds();                                                \
      for (long step = 0; step < kPeakIterations; ++step) {                                   \
        _Pragma("GCC unroll 32") for (int i = 0; i < n; ++i) chains[i] = STEP(chains[i], m, b); \
      }                                                                                       \
      best = std::min(best, PassClockSeconds() - start);                                      \
    }                                                                                         \
    for (int i = 0; i < n; ++i) *sink += first_lane(chains[i]);                               \
    return double(kPeakIterations) * n * (lanes) / best;                                      \
  }

#define ORIENT_SSE_STEP(a, m, b) _mm_add_ps(_mm_mul_ps(a, m), b)
#define ORIENT_AVX_STEP(a, m, b) _mm256_add_ps(_mm256_mul_ps(a, m), b)
#define ORIENT_AVX512_STEP(a, m, b) _mm512_add_ps(_mm512_mul_ps(a, m), b)
#define ORIENT_AVX_FUSED_STEP(a, m, b) _mm256_fmadd_ps(a, m, b)
#define ORIENT_AVX512_FUSED_STEP(a, m, b) _mm512_fmadd_ps(a, m, b)

// 16 vector registers on the SSE2 and AVX2 paths (12 chains and the two constants), 32 with AVX-512.
ORIENT_PEAK_FUNCTION(PeakSse2, "sse2", __m128, _mm_set1_ps, _mm_cvtss_f32, 12, 4, ORIENT_SSE_STEP)
ORIENT_PEAK_FUNCTION(PeakAvx2, "avx2", __m256, _mm256_set1_ps, _mm256_cvtss_f32, 12, 8, ORIENT_AVX_STEP)
ORIENT_PEAK_FUNCTION(PeakAvx512, "avx512f", __m512, _mm512_set1_ps, _mm512_cvtss_f32, 24, 16, ORIENT_AVX512_STEP)
// For scale only: the same loop with fused multiply-adds, what a runtime free to fuse can reach. The kernels never
// fuse (it would change their results).
ORIENT_PEAK_FUNCTION(PeakAvx2Fused, "avx2,fma", __m256, _mm256_set1_ps, _mm256_cvtss_f32, 12, 8,
                     ORIENT_AVX_FUSED_STEP)
ORIENT_PEAK_FUNCTION(PeakAvx512Fused, "avx512f,fma", __m512, _mm512_set1_ps, _mm512_cvtss_f32, 24, 16,
                     ORIENT_AVX512_FUSED_STEP)

}  // namespace

double Peak(orient_isa isa) {
  float sink = 0;
  double rate = 0;
  switch (isa) {
    case orient_isa::avx512:
      rate = PeakAvx512(&sink);
      break;
    case orient_isa::avx2:
      rate = PeakAvx2(&sink);
      break;
    default:
      rate = PeakSse2(&sink);
      break;
  }
  __asm__ volatile("" : : "r"(&sink) : "memory");
  return rate;
}

double FusedPeak(orient_isa isa) {
  float sink = 0;
  double rate = 0;
  if (isa == orient_isa::avx512) rate = PeakAvx512Fused(&sink);
  if (isa == orient_isa::avx2) rate = PeakAvx2Fused(&sink);
  __asm__ volatile("" : : "r"(&sink) : "memory");
  return rate;
}

const orient_isa_kernels& KernelsOf(orient_isa isa) {
  switch (isa) {
    case orient_isa::avx512:
      return orient_kernels_avx512;
    case orient_isa::avx2:
      return orient_kernels_avx2;
    default:
      return orient_kernels_sse2;
  }
}

bool AddPath(const std::string& name, std::vector<orient_isa>* paths) {
  for (int32_t p = 0; p < orient_isa_count; ++p) {
    if (name == orient_isa_name(orient_isa(p))) {
      paths->push_back(orient_isa(p));
      return true;
    }
  }
  return false;
}

std::vector<orient_isa> SupportedPaths(bool widestOnly) {
  std::vector<orient_isa> paths;
  for (int32_t p = orient_isa_count - 1; p >= 0; --p) {
    if (!orient_isa_supported(orient_isa(p))) continue;
    paths.push_back(orient_isa(p));
    if (widestOnly) break;
  }
  return paths;
}

}  // namespace OrientBench
