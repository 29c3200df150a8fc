// Every kernel family of the orientation network, member by member from its table, on every instruction-set path:
// milliseconds per call and multiply-adds per second against the path's measured peak (a register-only loop of
// multiply-then-add chains, no FMA), both on the same clock (the thread's processor time where the system has it).
// Each member runs at its real arena and store positions on a seeded arena.
// Usage: orientation_kernels [--smoke] [--isa sse2|avx2|avx512] [--family NAME] [--runs N]
//   --smoke: one call per member on the widest path (CI); the full run takes about half a minute.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/orientation_bench_support.h"
#include "orientation/kernels/avgpool.h"
#include "orientation/kernels/conv3x3.h"
#include "orientation/kernels/dwconv3x3.h"
#include "orientation/kernels/fc.h"
#include "orientation/kernels/pw_expand.h"
#include "orientation/kernels/se_fold.h"
#include "orientation/orient_internal.h"
#include "orientation/pw_project.h"
#include "orientation/squeeze_excite.h"
#include "orientation/weight_store.h"
#include "tools/orient_weight_generator.h"

namespace {

using namespace OrientBench;

const orient_step& StepOf(const char* kernel) {
  for (const orient_step& step : orient_schedule) {
    if (std::string(step.name) == kernel) return step;
  }
  std::fprintf(stderr, "not in the schedule: %s\n", kernel);
  std::exit(1);
}

struct FamilyTable {
  const char* name;
  std::vector<const char*> members;
};

template <class Member, size_t N>
std::vector<const char*> Names(const Member (&members)[N]) {
  std::vector<const char*> names;
  for (const Member& m : members) names.push_back(m.name);
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  int runs = 5;
  std::string only;
  std::vector<orient_isa> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      smoke = true;
      runs = 1;
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--family" && i + 1 < argc) {
      only = argv[++i];
    } else if (!(arg == "--isa" && i + 1 < argc && AddPath(argv[++i], &paths))) {
      std::fputs("usage: orientation_kernels [--smoke] [--isa sse2|avx2|avx512] [--family NAME] [--runs N]\n", stderr);
      return 2;
    }
  }
  const orient_isa startup = orient_isa_active();
  if (paths.empty()) paths = SupportedPaths(smoke);
  const std::vector<FamilyTable> families = {
      {"conv3x3", Names(orient_conv3x3_members)},           {"pw_expand", Names(orient_pw_expand_members)},
      {"pw_project", Names(orient_pw_project_members)},     {"dwconv3x3", Names(orient_dwconv3x3_members)},
      {"avgpool", Names(orient_avgpool_members)},           {"se_fold_silu", Names(orient_se_fold_silu_members)},
      {"se_fold_gate", Names(orient_se_fold_gate_members)}, {"se_reduce", Names(orient_se_reduce_members)},
      {"se_expand", Names(orient_se_expand_members)},       {"fc", Names(orient_fc_members)},
  };

  const std::vector<uint16_t> halves = MakeLiveWeights(20260501);
  std::vector<float> store(halves.size());
  for (size_t i = 0; i < halves.size(); ++i) store[i] = orient_fp16_to_float(halves[i]);
  // Seeded activations everywhere, laid anew before every call: a depthwise kernel works in place, and its own
  // output fed back run after run would decay into subnormal numbers, which the processor handles slowly.
  std::vector<float> seeded(std::size(orient_scratch));
  SplitMix64 random(17);
  for (float& v : seeded) v = float(random.Symmetric());

  for (orient_isa isa : paths) {
    if (!orient_isa_force(isa)) continue;
    const double peak = Peak(isa);
    std::printf("== path %s, measured peak %.2f GMAC/s\n", orient_isa_name(isa), peak / 1e9);
    for (const FamilyTable& family : families) {
      if (!only.empty() && only != family.name) continue;
      double seconds = 0, macs = 0;
      std::printf("  %s\n", family.name);
      for (const char* name : family.members) {
        const orient_step& step = StepOf(name);
        float logits[4];
        double s = 1e30;
        for (int r = 0; r < runs; ++r) {
          std::copy(seeded.begin(), seeded.end(), orient_scratch);
          const double start = PassClockSeconds();
          orient_run_step(step, logits, store.data(), orient_scratch);
          s = std::min(s, PassClockSeconds() - start);
        }
        const double m = StepMultiplyAdds(step);
        seconds += s;
        macs += m;
        if (!smoke) {
          std::printf("    %-36s %8.3f ms", name, s * 1e3);
          if (m > 0) std::printf(" %7.2f GMAC/s %4.0f%% of peak", m / s / 1e9, 100 * m / s / peak);
          std::printf("\n");
        }
      }
      std::printf("    %-36s %8.3f ms", "all members", seconds * 1e3);
      if (macs > 0) std::printf(" %7.2f GMAC/s %4.0f%% of peak", macs / seconds / 1e9, 100 * macs / seconds / peak);
      std::printf("\n");
    }
  }
  orient_isa_force(startup);
  return 0;
}
