// How the save pipeline reaches the frame detector: one replaceable entry, so that tests can script detection.
#pragma once

#include <cstdint>
#include <functional>

#include "frame_detection/detection_result.h"
#include "imaging/strip_source.h"
#include "output/run_record.h"

namespace SavePipeline {

// Finds the frames of a strip for a FilmColor value; throws when detection fails.
using FrameDetector =
    std::function<Scanmeld::FrameDetection::DetectionResult(const FrameDetect::IStripSource&, int32_t filmColor)>;

// The detector a run calls with its film type: the test detector when one is set, else the program's, whose
// profile dump goes to the run's output directory and its own log to the run's log folder.
Scanmeld::FrameDetection::DetectionResult RunFrameDetector(const FrameDetect::IStripSource& source,
                                                           const RunRecord& run);
// Replaces the program's detector until called again with an empty function. Only while no run is active.
void SetFrameDetectorForTest(FrameDetector detector);

}  // namespace SavePipeline
