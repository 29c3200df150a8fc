// Where a frame's save spends its time: an observer the benchmark installs; without one nothing is timed.
#pragma once

#include <cstdint>

namespace SavePipeline {

enum class SaveStage {
  Read,          // the strip's columns, rearranged into planes
  Negative,      // the negative TIFF
  Colour,        // film conversion, white balance, stretch
  Orientation,   // the classifier's input, the classification and a quarter turn
  Shape,         // odd-dimension crop and width trim of both windows
  Hash,          // SHA-256 of the positive
  PositiveTiff,  // the positive TIFF
  Jpeg,          // JPEG encoding and its EXIF block
  Thumbnail,
  Count,
};

// Called on the saving thread after each stage of each frame with its wall time.
using StageObserver = void (*)(SaveStage stage, int64_t nanoseconds);
// Only while no run is active; nullptr removes it.
void SetStageObserverForBench(StageObserver observer);

}  // namespace SavePipeline
