// How the save pipeline reaches the frame detector: one replaceable entry, so that tests can script detection.
#pragma once

#include <cstdint>
#include <functional>

#include "frame_detection/detection_result.h"
#include "imaging/strip_source.h"

namespace SavePipeline {

// Finds the frames of a strip for a FilmColor value; throws when detection fails.
using FrameDetector =
    std::function<Scanmeld::FrameDetection::DetectionResult(const FrameDetect::IStripSource&, int32_t filmColor)>;

// The detector a run calls: the test detector when one is set, else the program's.
Scanmeld::FrameDetection::DetectionResult RunFrameDetector(const FrameDetect::IStripSource& source,
                                                           int32_t filmColor);
// Replaces the program's detector until called again with an empty function. Only while no run is active.
void SetFrameDetectorForTest(FrameDetector detector);

}  // namespace SavePipeline
