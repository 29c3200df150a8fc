// One forward pass of the orientation network, single thread: milliseconds per pass, multiply-adds per second,
// the share of time in the exponential, a breakdown per kernel family, and ratios against
//   - the naive reference forward pass (tests/orientation/reference_network: plain loops, same arithmetic), and
//   - the multiply-add peak of the instruction set on this machine: a register-only loop of independent
//     multiplies and adds (no FMA, as the kernels), run here.
// With python3-torch installed it also times torchvision's EfficientNetV2-S on one thread for scale.
// Usage: orientation_forward [--smoke] [--isa sse2|avx2|avx512] [--runs N]
//   --smoke: one pass per path and no torch (CI); the full run takes about a minute.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "orientation/forward.h"
#include "orientation/kernels/avgpool.h"
#include "orientation/kernels/conv3x3.h"
#include "orientation/kernels/dwconv3x3.h"
#include "orientation/kernels/fc.h"
#include "orientation/kernels/isa.h"
#include "orientation/kernels/isa_kernels.h"
#include "orientation/kernels/pw_expand.h"
#include "orientation/kernels/se_fold.h"
#include "orientation/orient_internal.h"
#include "bench/bench_timing.h"
#include "orientation/preprocess.h"
#include "orientation/pw_project.h"
#include "orientation/squeeze_excite.h"
#include "orientation/weight_store.h"
#include "tests/orientation/reference_network.h"
#include "tests/orientation/test_images.h"
#include "tools/orient_weight_generator.h"

namespace {

using BenchTiming::Best;
using BenchTiming::Clock;
using BenchTiming::Seconds;

// ---------------------------------------------------------------------------------------------------------------
// Work per pass, from the member tables.

struct Work {
  double multiplyAdds = 0;
  double exps = 0;     // as the arithmetic rules state them: one per activated output, gate and folded weight
  double ourExps = 0;  // what these kernels evaluate (the SiLU fold's factor once per input channel)
};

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

// ---------------------------------------------------------------------------------------------------------------

struct PassResult {
  double seconds = 0;
  std::map<std::string, double> familySeconds;
  std::map<std::string, double> familyMultiplyAdds;
};

PassResult TimePasses(int runs, const float* input, const float* store) {
  PassResult result;
  float logits[4];
  result.seconds = Best(runs, [&] { orient_forward(input, logits, store, orient_scratch); });
  // Per family: the same steps one by one, timed each (best of the runs per step).
  std::vector<double> best(orient_schedule_length, 1e30);
  for (int r = 0; r < runs; ++r) {
    orient_place_input(input, orient_scratch);
    for (size_t i = 0; i < orient_schedule_length; ++i) {
      const Clock::time_point start = Clock::now();
      orient_run_step(orient_schedule[i], logits, store, orient_scratch);
      best[i] = std::min(best[i], Seconds(start));
    }
  }
  for (size_t i = 0; i < orient_schedule_length; ++i) {
    const std::string family = Family(orient_schedule[i]);
    result.familySeconds[family] += best[i];
    result.familyMultiplyAdds[family] += StepMultiplyAdds(orient_schedule[i]);
  }
  return result;
}

// Seconds of (float)exp((double)t) over `count` arguments spread like the kernels' (mostly within [-12, 12]).
double TimeExp(const orient_isa_kernels& kernels, size_t count, bool library) {
  std::vector<float> in(1 << 16), out(in.size());
  SplitMix64 random(5);
  for (float& v : in) v = float(random.Symmetric() * 12.0);
  const size_t rounds = (count + in.size() - 1) / in.size();
  return Best(3,
              [&] {
                for (size_t r = 0; r < rounds; ++r) {
                  if (library) {
                    for (size_t i = 0; i < in.size(); ++i) out[i] = float(std::exp(double(in[i])));
                  } else {
                    kernels.exp_to_float(in.data(), out.data(), in.size());
                  }
                  __asm__ volatile("" : : "r"(out.data()) : "memory");
                }
              }) *
         double(count) / double(rounds * in.size());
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

// torchvision's EfficientNetV2-S (four classes) on one thread, seconds per pass; 0 when torch is missing.
double TimeTorch() {
#ifdef _WIN32
  return 0;
#else
  const char* script =
      "import time, torch, torchvision\n"
      "torch.set_num_threads(1)\n"
      "m = torchvision.models.efficientnet_v2_s(num_classes=4).eval()\n"
      "x = torch.randn(1, 3, 384, 384)\n"
      "with torch.no_grad():\n"
      "  m(x)\n"
      "  best = 1e30\n"
      "  for _ in range(3):\n"
      "    t = time.perf_counter(); m(x); best = min(best, time.perf_counter() - t)\n"
      "print(best)\n";
  const std::string command = "/usr/bin/python3 -c '" + std::string(script) + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  double seconds = 0;
  if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0;
  pclose(pipe);
  return seconds;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  int runs = 5;
  std::vector<orient_isa> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      smoke = true;
      runs = 1;
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--isa" && i + 1 < argc) {
      const std::string name = argv[++i];
      for (int32_t p = 0; p < orient_isa_count; ++p) {
        if (name == orient_isa_name(orient_isa(p))) paths.push_back(orient_isa(p));
      }
    } else {
      std::fputs("usage: orientation_forward [--smoke] [--isa sse2|avx2|avx512] [--runs N]\n", stderr);
      return 2;
    }
  }
  const orient_isa startup = orient_isa_active();
  double fastest = 0;
  if (paths.empty()) {
    for (int32_t p = orient_isa_count - 1; p >= 0; --p) {
      if (orient_isa_supported(orient_isa(p))) paths.push_back(orient_isa(p));
    }
  }

  const std::vector<uint16_t> halves = MakeLiveWeights(20260501);
  std::vector<float> store(halves.size());
  for (size_t i = 0; i < halves.size(); ++i) store[i] = orient_fp16_to_float(halves[i]);
  const std::vector<uint8_t> image = SyntheticImage(640, 427, 7);
  std::vector<float> input(3 * 384 * 384);
  orient_preprocess(image.data(), 640, 427, input.data());

  const Work work = CountWork();
  std::printf("orientation forward pass, one thread; start-up path: %s\n", orient_isa_name(startup));
  std::printf(
      "work per pass: %.3f billion multiply-adds, %.1f million exp by the arithmetic rules (%.1f million "
      "evaluated here)\n\n",
      work.multiplyAdds / 1e9, work.exps / 1e6, work.ourExps / 1e6);

  const Clock::time_point referenceStart = Clock::now();
  const std::array<float, 4> referenceLogits = OrientReference::ForwardExact32(store.data(), input.data());
  const double reference = Seconds(referenceStart);
  std::printf("naive reference forward: %.0f ms (%.2f GMAC/s)\n\n", reference * 1e3,
              work.multiplyAdds / reference / 1e9);

  for (orient_isa isa : paths) {
    if (!orient_isa_force(isa)) {
      std::printf("%s: not supported here\n", orient_isa_name(isa));
      continue;
    }
    const PassResult pass = TimePasses(runs, input.data(), store.data());
    if (fastest == 0 || pass.seconds < fastest) fastest = pass.seconds;
    float logits[4];
    orient_forward(input.data(), logits, store.data(), orient_scratch);
    const bool same = std::memcmp(logits, referenceLogits.data(), sizeof logits) == 0;
    const double peak = Peak(isa);
    const double rate = work.multiplyAdds / pass.seconds;
    const double expSeconds = TimeExp(KernelsOf(isa), size_t(work.ourExps), false);
    const double libmSeconds = TimeExp(KernelsOf(isa), size_t(work.exps), true);
    std::printf("== path %s%s\n", orient_isa_name(isa), same ? "" : "   LOGITS DIFFER FROM THE REFERENCE");
    std::printf(
        "  %.1f ms per pass, %.2f GMAC/s; %.1fx the naive reference; %.0f%% of the measured peak "
        "(%.2f GMAC/s)\n",
        pass.seconds * 1e3, rate / 1e9, reference / pass.seconds, 100 * rate / peak, peak / 1e9);
    std::printf(
        "  exp: %.1f ms per pass, %.1f%% of the time (the C library's exp for every value by the rules "
        "would take %.1f ms)\n",
        expSeconds * 1e3, 100 * expSeconds / pass.seconds, libmSeconds * 1e3);
    std::printf("  %-12s %9s %7s %10s\n", "family", "ms", "share", "GMAC/s");
    double stepTotal = 0;
    for (const auto& [family, seconds] : pass.familySeconds) stepTotal += seconds;
    for (const auto& [family, seconds] : pass.familySeconds) {
      const double macs = pass.familyMultiplyAdds.at(family);
      std::printf("  %-12s %9.2f %6.1f%% %10s\n", family.c_str(), seconds * 1e3, 100 * seconds / stepTotal,
                  macs > 0 ? std::to_string(macs / seconds / 1e9).substr(0, 6).c_str() : "-");
    }
    std::printf("\n");
  }
  orient_isa_force(startup);

  if (!smoke) {
    const double torch = TimeTorch();
    if (torch > 0) {
      std::printf(
          "PyTorch (torchvision EfficientNetV2-S, one thread): %.0f ms per pass; %.1fx slower than the "
          "fastest path here\n",
          torch * 1e3, torch / fastest);
    } else {
      std::printf("PyTorch: not installed (python3-torch), not compared\n");
    }
  }
  return 0;
}
