// What the classifier's benchmarks share: the work of a pass and of each step from the member tables, the kernel
// family of a step, the multiply-add peak of an instruction-set path measured on this machine, and the paths'
// kernel tables.
#pragma once

#include <string>
#include <vector>

#include "orientation/forward.h"
#include "orientation/kernels/isa.h"
#include "orientation/kernels/isa_kernels.h"

namespace OrientBench {

// Seconds on the clock the classifier's benchmarks time with: the calling thread's processor time where the system
// keeps it finely (Linux), so that time spent descheduled on a busy machine does not count; wall-clock time
// elsewhere. Only differences are meaningful.
double PassClockSeconds();
const char* PassClockName();
// From now on wall-clock time everywhere (to compare with a build that has no finer clock, such as under Wine).
void UseWallClock();

struct Work {
  double multiplyAdds = 0;
  double exps = 0;     // as the arithmetic rules state them: one per activated output, gate and folded weight
  double ourExps = 0;  // what these kernels evaluate (the SiLU fold's factor once per input channel)
};

// Per pass, from the member tables.
Work CountWork();

// Kernel family of a schedule step ("conv3x3", "pw_expand" (with the head), "se_fold", ...).
std::string Family(const orient_step& step);

// Multiply-adds of one step (0 for copies, pooling and folds).
double StepMultiplyAdds(const orient_step& step);

// Register-only loop of independent multiply-then-add chains on the path's widest vectors (no FMA, as the
// kernels), multiply-adds per second. A sustained 512-bit loop may run at a lower clock than short kernels.
double Peak(orient_isa isa);

// The same loop with fused multiply-adds (AVX2 and AVX-512 paths; 0 for SSE2), for scale: what a runtime that may
// fuse can reach on this machine.
double FusedPeak(orient_isa isa);

const orient_isa_kernels& KernelsOf(orient_isa isa);

// The path named "sse2", "avx2" or "avx512" appended to paths; false for another name.
bool AddPath(const std::string& name, std::vector<orient_isa>* paths);

// The paths this machine supports, widest first (only the widest when asked).
std::vector<orient_isa> SupportedPaths(bool widestOnly);

}  // namespace OrientBench
