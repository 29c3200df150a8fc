#include "frame_detection/gap_region.h"

namespace FrameDetect {

GapRegion GapRegion::FromRun(int32_t start, int32_t end, double peak, double sum) {
  GapRegion gap;
  gap.Start = start;
  gap.End = end;
  // In 64 bits: two columns near INT32_MAX must not overflow the sum.
  gap.Center = static_cast<int32_t>((static_cast<int64_t>(start) + end) / 2);
  gap.Peak = peak;
  gap.MeanScore = end > start ? sum / (end - start) : 0.0;
  return gap;
}

}  // namespace FrameDetect
