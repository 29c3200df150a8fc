#include "output/frame_detector.h"

#include "frame_detection/detect_frames.h"
#include "output/save_host.h"

namespace SavePipeline {

namespace {

FrameDetector& TestDetector() {
  static FrameDetector detector;
  return detector;
}

// The program's detector: its profile dump "debug_profile.csv" goes to the output directory, its own log to the
// log folder. Both are read at the moment of the call, like every other setting of a run.
Scanmeld::FrameDetection::DetectionResult ProgramDetector(const FrameDetect::IStripSource& source,
                                                          int32_t filmColor) {
  ISaveSettings& settings = Settings();
  return Scanmeld::FrameDetection::DetectFrames(source, filmColor, settings.OutputDirectory(),
                                                settings.LogDirectory());
}

}  // namespace

Scanmeld::FrameDetection::DetectionResult RunFrameDetector(const FrameDetect::IStripSource& source,
                                                           int32_t filmColor) {
  const FrameDetector& detector = TestDetector();
  return detector ? detector(source, filmColor) : ProgramDetector(source, filmColor);
}

void SetFrameDetectorForTest(FrameDetector detector) { TestDetector() = std::move(detector); }

}  // namespace SavePipeline
