// One forward pass of the orientation network, single thread: milliseconds per pass (median and best of the
// runs), multiply-adds per second, the share of time in the exponential, a breakdown per kernel family, and ratios
// against
//   - the naive reference forward pass (tests/orientation/reference_network: plain loops, same arithmetic), and
//   - the multiply-add peak of the instruction set on this machine: a register-only loop of independent
//     multiplies and adds (no FMA, as the kernels), run here; the fused-multiply-add peak is printed for scale.
// With python3-torch installed it also times torchvision's EfficientNetV2-S on one thread for scale; the
// comparison with ONNX Runtime is bench/orientation_side_by_side.sh.
// Usage: orientation_forward [--smoke] [--isa sse2|avx2|avx512] [--runs N] [--steps] [--passes-only]
//   --smoke: one pass per path, no torch, no separate timing of the exponential (CI); the full run takes about a
//   minute.
//   --steps: also the time and multiply-add rate of every step.
//   --passes-only: per path one line "path NAME median MS best MS gmacs RATE peak RATE" and nothing else (for
//   scripts; rates in billions of multiply-adds per second).
//   --wall-clock: time in wall-clock time also where the thread's processor time is available (Linux), to compare
//   with the Windows build under Wine, which has only wall-clock time.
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

#include "bench/bench_timing.h"
#include "bench/orientation_bench_support.h"
#include "orientation/forward.h"
#include "orientation/kernels/isa.h"
#include "orientation/kernels/isa_kernels.h"
#include "orientation/orient_internal.h"
#include "orientation/preprocess.h"
#include "orientation/weight_store.h"
#include "tests/orientation/reference_network.h"
#include "tests/orientation/test_images.h"
#include "tools/orient_weight_generator.h"

namespace {

using namespace OrientBench;
using BenchTiming::Best;
using BenchTiming::Clock;
using BenchTiming::Seconds;

// ---------------------------------------------------------------------------------------------------------------

struct PassResult {
  double seconds = 0;  // median of the runs
  double best = 0;
  std::vector<double> stepSeconds;
  std::map<std::string, double> familySeconds;
  std::map<std::string, double> familyMultiplyAdds;
};

PassResult TimePasses(int runs, const float* input, const float* store, bool perStep) {
  PassResult result;
  float logits[4];
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const double start = PassClockSeconds();
    orient_forward(input, logits, store, orient_scratch);
    times.push_back(PassClockSeconds() - start);
  }
  std::sort(times.begin(), times.end());
  result.seconds = times[times.size() / 2];
  result.best = times.front();
  if (!perStep) return result;
  // Per family: the same steps one by one, timed each (best of the runs per step).
  std::vector<double> best(orient_schedule_length, 1e30);
  for (int r = 0; r < runs; ++r) {
    orient_place_input(input, orient_scratch);
    for (size_t i = 0; i < orient_schedule_length; ++i) {
      const double start = PassClockSeconds();
      orient_run_step(orient_schedule[i], logits, store, orient_scratch);
      best[i] = std::min(best[i], PassClockSeconds() - start);
    }
  }
  result.stepSeconds = best;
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
  bool steps = false;
  bool passesOnly = false;
  int runs = 11;
  std::vector<orient_isa> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      smoke = true;
      runs = 1;
    } else if (arg == "--steps") {
      steps = true;
    } else if (arg == "--passes-only") {
      passesOnly = true;
    } else if (arg == "--wall-clock") {
      UseWallClock();
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (!(arg == "--isa" && i + 1 < argc && AddPath(argv[++i], &paths))) {
      std::fputs(
          "usage: orientation_forward [--smoke] [--isa sse2|avx2|avx512] [--runs N] [--steps] [--passes-only]\n"
          "       [--wall-clock]\n",
          stderr);
      return 2;
    }
  }
  const orient_isa startup = orient_isa_active();
  double fastest = 0;
  if (paths.empty()) paths = SupportedPaths(false);

  const std::vector<uint16_t> halves = MakeLiveWeights(20260501);
  std::vector<float> store(halves.size());
  for (size_t i = 0; i < halves.size(); ++i) store[i] = orient_fp16_to_float(halves[i]);
  const std::vector<uint8_t> image = SyntheticImage(640, 427, 7);
  std::vector<float> input(3 * 384 * 384);
  orient_preprocess(image.data(), 640, 427, input.data());

  if (passesOnly) {
    for (orient_isa isa : paths) {
      if (!orient_isa_force(isa)) continue;
      const PassResult pass = TimePasses(runs, input.data(), store.data(), false);
      std::printf("path %s median %.2f best %.2f gmacs %.2f peak %.2f\n", orient_isa_name(isa), pass.seconds * 1e3,
                  pass.best * 1e3, CountWork().multiplyAdds / pass.seconds / 1e9, Peak(isa) / 1e9);
    }
    orient_isa_force(startup);
    return 0;
  }

  const Work work = CountWork();
  std::printf("orientation forward pass, one thread; start-up path: %s; timed in %s\n", orient_isa_name(startup),
              PassClockName());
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
    const PassResult pass = TimePasses(runs, input.data(), store.data(), true);
    if (fastest == 0 || pass.seconds < fastest) fastest = pass.seconds;
    float logits[4];
    orient_forward(input.data(), logits, store.data(), orient_scratch);
    const bool same = std::memcmp(logits, referenceLogits.data(), sizeof logits) == 0;
    const double peak = Peak(isa);
    const double fused = smoke ? 0 : FusedPeak(isa);
    const double rate = work.multiplyAdds / pass.seconds;
    // The exponential alone is timed only in full runs: with the C library's for comparison it takes seconds.
    const double expSeconds = smoke ? 0 : TimeExp(KernelsOf(isa), size_t(work.ourExps), false);
    const double libmSeconds = smoke ? 0 : TimeExp(KernelsOf(isa), size_t(work.exps), true);
    std::printf("== path %s%s\n", orient_isa_name(isa), same ? "" : "   LOGITS DIFFER FROM THE REFERENCE");
    std::printf("  peak (register-only multiply then add, no FMA): %.2f GMAC/s", peak / 1e9);
    if (fused > 0) std::printf("; with FMA, for scale: %.2f GMAC/s", fused / 1e9);
    std::printf("\n");
    std::printf(
        "  whole pass: median %.1f ms (best %.1f) of %d, %.2f GMAC/s, %.0f%% of the peak; %.1fx the naive "
        "reference\n",
        pass.seconds * 1e3, pass.best * 1e3, runs, rate / 1e9, 100 * rate / peak, reference / pass.seconds);
    if (!smoke) {
      std::printf(
          "  exp: %.1f ms per pass, %.1f%% of the time (the C library's exp for every value by the rules "
          "would take %.1f ms)\n",
          expSeconds * 1e3, 100 * expSeconds / pass.seconds, libmSeconds * 1e3);
    }
    std::printf("  %-12s %9s %7s %10s %8s   (each step alone, best of the runs)\n", "family", "ms", "share",
                "GMAC/s", "of peak");
    double stepTotal = 0;
    for (const auto& [family, seconds] : pass.familySeconds) stepTotal += seconds;
    for (const auto& [family, seconds] : pass.familySeconds) {
      const double macs = pass.familyMultiplyAdds.at(family);
      std::printf("  %-12s %9.2f %6.1f%%", family.c_str(), seconds * 1e3, 100 * seconds / stepTotal);
      if (macs > 0) {
        std::printf(" %10.2f %7.0f%%\n", macs / seconds / 1e9, 100 * macs / seconds / peak);
      } else {
        std::printf(" %10s %8s\n", "-", "-");
      }
    }
    std::printf("  %-12s %9.2f %6.1f%% %10.2f %7.0f%%\n", "all steps", stepTotal * 1e3, 100.0,
                work.multiplyAdds / stepTotal / 1e9, 100 * work.multiplyAdds / stepTotal / peak);
    if (steps) {
      for (size_t i = 0; i < orient_schedule_length; ++i) {
        const double macs = StepMultiplyAdds(orient_schedule[i]);
        std::printf("  %3d %-36s %8.3f ms %8.2f GMAC/s\n", orient_schedule[i].step, orient_schedule[i].name,
                    pass.stepSeconds[i] * 1e3, macs / pass.stepSeconds[i] / 1e9);
      }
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
