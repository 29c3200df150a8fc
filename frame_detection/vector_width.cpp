#include <algorithm>
#include <atomic>

#include "frame_detection/vector_width_internal.h"

namespace FrameDetect::VectorWidthInternal {
namespace {

std::atomic<int> g_limit{static_cast<int>(Width::kAvx512)};

Width ProcessorWidth() {
  // The processor's own check also asks the system whether it saves the wider registers.
  if (__builtin_cpu_supports("avx512f")) return Width::kAvx512;
  if (__builtin_cpu_supports("avx")) return Width::kAvx;
  return Width::kSse2;
}

}  // namespace

Width Widest() {
  static const Width processor = ProcessorWidth();
  return static_cast<Width>(std::min(static_cast<int>(processor), g_limit.load(std::memory_order_relaxed)));
}

void Limit(Width widest) { g_limit.store(static_cast<int>(widest), std::memory_order_relaxed); }

}  // namespace FrameDetect::VectorWidthInternal
