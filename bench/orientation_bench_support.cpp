#include "bench/orientation_bench_support.h"

#include <immintrin.h>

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

using BenchTiming::Clock;
using BenchTiming::Seconds;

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

namespace {

constexpr long kPeakIterations = 20000000;

__attribute__((noinline)) double PeakSse2() {
  __m128 a[12];
  const __m128 m = _mm_set1_ps(0.999f), b = _mm_set1_ps(1e-7f);
  for (int i = 0; i < 12; ++i) a[i] = _mm_set1_ps(float(i));
  const Clock::time_point start = Clock::now();
  for (long n = 0; n < kPeakIterations; ++n) {
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) a[i] = _mm_add_ps(_mm_mul_ps(a[i], m), b);
    __asm__ volatile("" : "+x"(a[0]));
  }
  const double s = Seconds(start);
  float sink = 0;
  for (int i = 0; i < 12; ++i) sink += _mm_cvtss_f32(a[i]);
  __asm__ volatile("" : : "x"(sink));
  return kPeakIterations * 12.0 * 4 / s;
}

__attribute__((noinline, target("avx2"))) double PeakAvx2() {
  __m256 a[12];
  const __m256 m = _mm256_set1_ps(0.999f), b = _mm256_set1_ps(1e-7f);
  for (int i = 0; i < 12; ++i) a[i] = _mm256_set1_ps(float(i));
  const Clock::time_point start = Clock::now();
  for (long n = 0; n < kPeakIterations; ++n) {
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) a[i] = _mm256_add_ps(_mm256_mul_ps(a[i], m), b);
    __asm__ volatile("" : "+x"(a[0]));
  }
  const double s = Seconds(start);
  float sink = 0;
  for (int i = 0; i < 12; ++i) sink += _mm256_cvtss_f32(a[i]);
  __asm__ volatile("" : : "x"(sink));
  return kPeakIterations * 12.0 * 8 / s;
}

__attribute__((noinline, target("avx512f"))) double PeakAvx512() {
  __m512 a[24];
  const __m512 m = _mm512_set1_ps(0.999f), b = _mm512_set1_ps(1e-7f);
  for (int i = 0; i < 24; ++i) a[i] = _mm512_set1_ps(float(i));
  const Clock::time_point start = Clock::now();
  for (long n = 0; n < kPeakIterations; ++n) {
#pragma GCC unroll 24
    for (int i = 0; i < 24; ++i) a[i] = _mm512_add_ps(_mm512_mul_ps(a[i], m), b);
    __asm__ volatile("" : "+v"(a[0]));
  }
  const double s = Seconds(start);
  float sink = 0;
  for (int i = 0; i < 24; ++i) sink += _mm512_cvtss_f32(a[i]);
  __asm__ volatile("" : : "x"(sink));
  return kPeakIterations * 24.0 * 16 / s;
}

}  // namespace

double Peak(orient_isa isa) {
  switch (isa) {
    case orient_isa::avx512:
      return PeakAvx512();
    case orient_isa::avx2:
      return PeakAvx2();
    default:
      return PeakSse2();
  }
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
