// One run of high gap score between two frames, in strip columns.
#pragma once

#include <cstdint>

namespace FrameDetect {

struct GapRegion {
  int32_t Start = 0;
  int32_t End = 0;     // one past the last column
  int32_t Center = 0;  // (Start + End) / 2, toward zero
  double Peak = 0;     // largest gap score in the run
  double MeanScore = 0;

  int32_t Width() const { return End - Start; }

  // Builds the region of the run [start, end) whose scores add up to sum: Center toward zero, MeanScore = sum
  // over the width, 0 for an empty or inverted run.
  static GapRegion FromRun(int32_t start, int32_t end, double peak, double sum);
};

}  // namespace FrameDetect
