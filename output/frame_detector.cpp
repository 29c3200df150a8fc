/*
 * Sends frame detection through one replaceable std::function kept in a function-local static:
 * RunFrameDetector calls it when set, else the program's DetectFrames with the run's output and
 * log folders.
 */
#include "output/frame_detector.h"

#include "frame_detection/detect_frames.h"

namespace SavePipeline {

namespace {

FrameDetector& TestDetector() {
  static FrameDetector detector;
  return detector;
}

}  // namespace

Scanmeld::FrameDetection::DetectionResult RunFrameDetector(const FrameDetect::IStripSource& source,
                                                           const RunRecord& run) {
  const int32_t filmColor = static_cast<int32_t>(run.filmColor);
  const FrameDetector& detector = TestDetector();
  // An empty std::function converts to false, so only a set test detector is called.
  if (detector) return detector(source, filmColor);
  return Scanmeld::FrameDetection::DetectFrames(source, filmColor, run.outputDirectory, run.logDirectory);
}

void SetFrameDetectorForTest(FrameDetector detector) { TestDetector() = std::move(detector); }

}  // namespace SavePipeline
